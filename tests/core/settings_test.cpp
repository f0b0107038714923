/*
 * Checks the settings rules and both halves of config.json handling: small rule functions that
 * clamp or normalise single fields, settings_load taking values from a parsed JSON root onto an
 * existing Settings, record_active_account, settings_to_config_json with its fixed layout and size
 * budgets, is_complete_config, sync_root_path and add_custom_backup_folder. test_folders gives
 * fixed known-folder, sync root and data folder paths that loading, saving and the folder rule
 * compare against. load parses text and applies it onto a starting Settings, either as a normal
 * load or in seed mode, which keeps what the user chose. Several tests compare whole Settings
 * values, so any field the loader skips shows up as a difference.
 */
#include "hub/core/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace hub::core {
namespace {

// Fixed folder paths under one test profile; loads and saves use them to recognise standard
// folders in the lists, and the folder rule uses them to refuse the sync root and data folder.
FolderContext test_folders() {
    FolderContext f;
    f.desktop = "C:\\Users\\jo\\Desktop";
    f.documents = "C:\\Users\\jo\\Documents";
    f.pictures = "C:\\Users\\jo\\Pictures";
    f.videos = "C:\\Users\\jo\\Videos";
    f.music = "C:\\Users\\jo\\Music";
    f.sync_root = "C:\\Users\\jo\\Tovix Cloud";
    f.profile = "C:\\Users\\jo";
    f.data_folder = "C:\\Users\\jo\\AppData\\Roaming\\TovixCloud";
    return f;
}

// The text must parse; if it does not, the failure is reported and the starting Settings comes
// back unchanged.
Settings load(std::string_view json, bool seed = false, Settings start = {}) {
    auto doc = json_parse_document(json);
    EXPECT_TRUE(doc) << json;
    if (doc) settings_load(start, doc->root(), seed, test_folders());
    return start;
}

// A token with the "tvcl_" prefix and ten copies of one letter; only that prefix is accepted by
// the loader.
std::string token(char c) { return "tvcl_" + std::string(10, c); }

TEST(SettingsRules, DriveLetterIntervalAndServiceUrl) {
    struct Letter { std::string_view in, out; };
    // Bad or empty input falls back to "I:"; letters are upper-cased and a colon added, a trailing
    // backslash is dropped, and "c:", digits and non-ASCII text are refused.
    for (const Letter& c : {Letter{"", "I:"}, Letter{"c:", "I:"}, Letter{"z", "Z:"}, Letter{"e:\\", "E:"},
                            Letter{"D", "D:"}, Letter{"1:", "I:"}, Letter{"\xC3\xA9", "I:"}}) {
        EXPECT_EQ(drive_letter_rule(c.in), c.out) << c.in;
    }
    struct Interval { std::int64_t in; std::int32_t out; };
    // Intervals round up to the next of 5, 15, 30 or 60, with 5 or less giving 5 and anything
    // above 60, even 2^40, giving 60.
    for (const Interval& c : {Interval{-3, 5}, Interval{0, 5}, Interval{5, 5}, Interval{6, 15}, Interval{20, 30},
                              Interval{30, 30}, Interval{45, 60}, Interval{1LL << 40, 60}}) {
        EXPECT_EQ(interval_rule(c.in), c.out) << c.in;
    }
    EXPECT_EQ(trim_service_url("https://x.example//"), "https://x.example");
    EXPECT_EQ(trim_service_url("https://"), "https://");
    EXPECT_EQ(trim_service_url("https:///"), "https://");
    EXPECT_EQ(trim_service_url("http://a/"), "http://a");
}

// Default settings count as cloud enabled; with another entry focus a sync token is needed, and a
// managed device also needs the cloud module allowed.
TEST(SettingsRules, CloudEnabledTest) {
    Settings s;
    s.entry_focus = "Shield";
    EXPECT_FALSE(cloud_enabled(s));
    s.sync_token = token('a');
    EXPECT_TRUE(cloud_enabled(s));
    s.is_b2b_managed = true;
    EXPECT_FALSE(cloud_enabled(s));
    s.b2b_allow_cloud = true;
    EXPECT_TRUE(cloud_enabled(s));
    Settings plain;
    EXPECT_TRUE(cloud_enabled(plain));
}

TEST(SettingsLoad, TakesTypedValuesAndIgnoresTheRest) {
    const Settings s = load(R"({
        "server_url": "http://127.0.0.1:8470", "sync_token": "tvcl_abc", "account_uid": "acc1",
        "customer_email": "jo@example.com", "holder_name": "Jo", "drive_letter": "k:",
        "theme_mode": "DARK", "auto_mount_drive": false, "auto_update": "0", "backup_interval_min": 20,
        "entry_focus": "shield", "pinned_quick_access": 1, "ransomware_shield": "no",
        "holder_name_extra": 1, "customer_email": "second@example.com"})");
    EXPECT_EQ(s.service_url, "http://127.0.0.1:8470");
    EXPECT_EQ(s.sync_token, "tvcl_abc");
    EXPECT_EQ(s.account_uid, "acc1");
    EXPECT_EQ(s.primary_account_uid, "acc1");  // the signed-in user's own account
    // "customer_email" appears twice in the text; the first value is the one kept.
    EXPECT_EQ(s.customer_email, "jo@example.com");
    // "k:" is passed through the drive letter rule and comes out "K:".
    EXPECT_EQ(s.drive_letter, "K:");
    // The theme text is matched in any case.
    EXPECT_EQ(s.theme, Theme::Dark);
    EXPECT_FALSE(s.auto_mount_drive);
    // The string "0" is read as false, and the number 1 below as true.
    EXPECT_FALSE(s.auto_update);
    // 20 is not a step, so the interval rule raises it to 30.
    EXPECT_EQ(s.backup_interval_min, 30);
    EXPECT_EQ(s.entry_focus, "shield");
    EXPECT_TRUE(s.pinned_quick_access);
    EXPECT_TRUE(s.ransomware_shield);  // "no" is not a boolean text: the value stays
    // With no list in the text, the saved accounts start with the active token.
    ASSERT_EQ(s.saved_accounts.size(), 1u);
    EXPECT_EQ(s.saved_accounts[0].sync_token, "tvcl_abc");

    // Wrong types and empty strings leave every field alone.
    const Settings d = load(R"({"server_url": "", "sync_token": 5, "drive_letter": "", "theme_mode": 2,
                                "entry_focus": "", "auto_backup": null})");
    // Empty strings, wrong types and null leave every field at its default, so the result equals a
    // fresh Settings.
    EXPECT_EQ(d, Settings{});
    // Only "tvcl_" tokens are taken.
    EXPECT_EQ(load(R"({"sync_token": "tvp_abc"})").sync_token, "");
}

TEST(SettingsLoad, CutsTextToTheFieldAtCharacterBoundaries) {
    const std::string long_url = "https://" + std::string(300, 'a');
    const std::string name = std::string(190, 'n') + "\xC3\xA9\xC3\xA9";  // 194 bytes
    const Settings s = load("{\"server_url\":\"" + long_url + "\",\"holder_name\":\"" + name +
                            "\",\"drive_letter\":\"zzzzzzzzzz\",\"entry_focus\":\"" + std::string(40, 'f') + "\"}");
    // The 308-byte URL is cut to the field's 255 bytes.
    EXPECT_EQ(s.service_url.size(), 255u);
    EXPECT_EQ(s.holder_name, std::string(190, 'n'));  // the é that would straddle byte 191 goes whole
    // Only the first letter of the ten is used, which gives "Z:".
    EXPECT_EQ(s.drive_letter, "Z:");
    // The 40-byte entry focus is cut to 23 bytes.
    EXPECT_EQ(s.entry_focus.size(), 23u);
}

TEST(SettingsLoad, EveryTextFieldKeepsItsSize) {
    struct Case { std::string_view key; std::size_t kept; std::string Settings::*field; };
    const Case cases[] = {
        {"server_url", 255, &Settings::service_url},      {"account_uid", 95, &Settings::account_uid},
        {"primary_account_uid", 95, &Settings::primary_account_uid},
        {"customer_email", 191, &Settings::customer_email}, {"holder_name", 191, &Settings::holder_name},
        {"entry_focus", 23, &Settings::entry_focus},       {"b2b_company_name", 159, &Settings::b2b_company_name},
        {"b2b_company_enroll", 95, &Settings::b2b_company_enroll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        // Each field gets 400 bytes and must keep exactly the size in its row.
        const Settings s = load("{\"" + std::string(c.key) + "\":\"" + std::string(400, 'v') + "\"}");
        EXPECT_EQ((s.*c.field).size(), c.kept);
    }
    // The token is 405 bytes with its prefix and is cut to 255.
    const Settings t = load("{\"sync_token\":\"tvcl_" + std::string(400, 't') + "\"}");
    EXPECT_EQ(t.sync_token.size(), 255u);
    const Settings folder = load("{\"custom_backup_folders\":[\"D:\\\\" + std::string(400, 'f') + "\"]}");
    ASSERT_EQ(folder.custom_backup_folders.size(), 1u);
    // "D:\" plus 400 bytes is cut to 259.
    EXPECT_EQ(folder.custom_backup_folders[0].size(), 259u);
}

TEST(SettingsLoad, DocumentsThatAreNotSettingsChangeNothing) {
    // A root that is not an object sets nothing.
    for (std::string_view text : {"[1,2]", "\"text\"", "42", "null"}) {
        auto doc = json_parse(text);
        ASSERT_TRUE(doc);
        Settings s;
        settings_load(s, doc->root(), false, test_folders());
        EXPECT_EQ(s, Settings{}) << text;
    }
    // Bytes after a NUL are never read.
    const std::string with_nul("{\"holder_name\":\"Jo\"}\0{\"holder_name\":\"X\"}", 38);
    EXPECT_EQ(load(with_nul).holder_name, "Jo");
}

TEST(SettingsLoad, SeedModeKeepsUserChoices) {
    Settings start;
    start.theme = Theme::Light;
    start.saved_accounts = {{token('a'), "a", "a@example.com", "A"}};
    const Settings s = load(R"({"theme_mode":"dark","auto_backup":false,"backup_interval_min":60,
        "saved_accounts":[],"entry_focus":"b2b","is_b2b_managed":true,"server_url":"https://m.example",
        "sync_token":"tvcl_policy"})",
                            true, start);
    // In seed mode the stored theme, backup switch, interval and saved list win over the text;
    // entry focus, managed state, service and token are taken.
    EXPECT_EQ(s.theme, Theme::Light);
    EXPECT_TRUE(s.auto_backup);
    EXPECT_EQ(s.backup_interval_min, 15);
    EXPECT_EQ(s.entry_focus, "b2b");
    EXPECT_TRUE(s.is_b2b_managed);
    // A managed device's policy may point the hub at another service and sign it in.
    EXPECT_EQ(s.service_url, "https://m.example");
    EXPECT_EQ(s.sync_token, "tvcl_policy");
    ASSERT_EQ(s.saved_accounts.size(), 2u);  // the list is not replaced in seed mode
    // The policy token is put at the front of the saved list, ahead of the one already stored.
    EXPECT_EQ(s.saved_accounts[0].sync_token, "tvcl_policy");
}

TEST(SettingsLoad, ManagedDeviceKeysAndSynonyms) {
    struct Case { std::string_view json; bool managed; std::int32_t id; std::string_view name; };
    // "is_b2b" alone sets the managed flag, but an explicit "is_b2b_managed" wins; the plain
    // company keys are taken when no b2b_ form is present, and a b2b_ key wins even when its value
    // is empty.
    const Case cases[] = {
        {R"({"is_b2b":true})", true, 0, ""},
        {R"({"is_b2b":true,"is_b2b_managed":false})", false, 0, ""},
        {R"({"company_id":42,"company_name":"Acme"})", false, 42, "Acme"},
        {R"({"company_id":42,"b2b_company_id":7,"company_name":"Acme","b2b_company_name":"Beta"})", false, 7, "Beta"},
        {R"({"b2b_company_name":"","company_name":"Acme"})", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        const Settings s = load(c.json);
        EXPECT_EQ(s.is_b2b_managed, c.managed);
        EXPECT_EQ(s.b2b_company_id, c.id);
        EXPECT_EQ(s.b2b_company_name, c.name);
    }
    // Module switches are read from true, the string "true" and 1; a top-level allow key wins over
    // the same module, and "company_enroll" fills the enrollment field.
    const Settings m = load(R"({"modules":{"cloud":true,"fendrix":"true","vault":1,"hearthnet_dns":true,
        "pc_mover":true},"b2b_allow_dns":false,"company_enroll":"ENR-1"})");
    EXPECT_TRUE(m.b2b_allow_cloud);
    EXPECT_TRUE(m.b2b_allow_shield);
    EXPECT_TRUE(m.b2b_allow_vault);
    EXPECT_FALSE(m.b2b_allow_dns);  // the top-level key wins over "modules"
    EXPECT_TRUE(m.b2b_allow_mover);
    EXPECT_EQ(m.b2b_company_enroll, "ENR-1");
}

TEST(SettingsLoad, SavedAccountsKeepSixValidEntries) {
    std::string list;
    for (int i = 0; i < 8; ++i) {
        if (i) list += ",";
        list += i == 1 ? R"({"sync_token":"tvp_x","email":"bad"})"
                       : "{\"sync_token\":\"" + token(static_cast<char>('a' + i)) + "\",\"email\":\"u" +
                             std::to_string(i) + "@example.com\"}";
    }
    // Eight objects plus two non-objects: the second object has a non-"tvcl_" token, so objects 0
    // and 2 to 6 fill the six places, object 7 is dropped and "junk" and 5 are skipped.
    const Settings s = load("{\"saved_accounts\":[" + list + ",\"junk\",5]}");
    ASSERT_EQ(s.saved_accounts.size(), 6u);
    EXPECT_EQ(s.saved_accounts[0].email, "u0@example.com");
    EXPECT_EQ(s.saved_accounts[1].email, "u2@example.com");  // the tvp_ entry does not count
    EXPECT_EQ(s.saved_accounts[5].email, "u6@example.com");
    // An account without "account_uid" keeps an empty one.
    EXPECT_EQ(s.saved_accounts[5].account_uid, "");
}

TEST(SettingsLoad, RecordActiveAccountMovesItToTheFront) {
    Settings s;
    s.saved_accounts = {{token('a'), "A1", "a@example.com", "A"}, {token('b'), "B1", "b@example.com", "B"}};
    s.sync_token = token('z');
    s.account_uid = "b1";  // matches B1 case-insensitively
    // The active account matches a stored one by uid in any case, so that entry takes the new
    // token and moves to the front instead of a new entry being added.
    record_active_account(s);
    ASSERT_EQ(s.saved_accounts.size(), 2u);
    EXPECT_EQ(s.saved_accounts[0].sync_token, token('z'));
    EXPECT_EQ(s.saved_accounts[0].email, "b@example.com");  // kept from the stored record
    EXPECT_EQ(s.saved_accounts[1].account_uid, "A1");

    Settings full;
    // Six accounts fill the list; the new token matches no uid, so it goes in at the front and the
    // list is cut back to six.
    for (char c = 'a'; c < 'g'; ++c) full.saved_accounts.push_back({token(c), std::string(1, c), "", ""});
    full.sync_token = token('n');
    record_active_account(full);
    ASSERT_EQ(full.saved_accounts.size(), 6u);
    EXPECT_EQ(full.saved_accounts[0].sync_token, token('n'));
    EXPECT_EQ(full.saved_accounts[5].sync_token, token('e'));  // the oldest falls out
}

TEST(SettingsLoad, BackupFoldersNewAndOlderForms) {
    // The older list turns on flags only for known folders it names and resets the rest, even
    // Documents, which is on by default; other paths become custom folders without the trailing
    // backslash.
    const Settings legacy = load(R"({"backup_folders":["C:\\Users\\jo\\Pictures","D:\\Work\\Projects\\"]})");
    EXPECT_TRUE(legacy.backup_pictures);
    EXPECT_FALSE(legacy.backup_desktop);
    EXPECT_FALSE(legacy.backup_documents);
    ASSERT_EQ(legacy.custom_backup_folders.size(), 1u);
    EXPECT_EQ(legacy.custom_backup_folders[0], "D:\\Work\\Projects");

    // The older list is ignored next to the flags or the newer list.
    const Settings flags = load(R"({"backup_desktop":true,"backup_folders":["D:\\Old"]})");
    EXPECT_TRUE(flags.backup_desktop);
    // Documents stays at its default here because the older list was ignored.
    EXPECT_TRUE(flags.backup_documents);
    EXPECT_TRUE(flags.custom_backup_folders.empty());

    // Documents and the sync root are known folders, "d:\A\" repeats "D:\a" after case and
    // trailing-slash folding, and "" is empty, so only "D:\a" and then E:\f0 to E:\f14 fill the 16
    // places.
    std::string many = "\"C:\\\\Users\\\\jo\\\\Documents\",\"C:\\\\Users\\\\jo\\\\Tovix Cloud\",\"D:\\\\a\",\"d:\\\\A\\\\\",\"\"";
    for (int i = 0; i < 20; ++i) many += ",\"E:\\\\f" + std::to_string(i) + "\"";
    const Settings custom = load("{\"custom_backup_folders\":[" + many + "],\"backup_folders\":[\"X:\\\\old\"]}");
    ASSERT_EQ(custom.custom_backup_folders.size(), 16u);  // known folders and duplicates skipped
    EXPECT_EQ(custom.custom_backup_folders[0], "D:\\a");
    EXPECT_EQ(custom.custom_backup_folders[1], "E:\\f0");

    // Text that is not UTF-8 goes through the decoder.
    const Settings latin = load("{\"custom_backup_folders\":[\"D:\\\\caf\xE9\"]}");
    ASSERT_EQ(latin.custom_backup_folders.size(), 1u);
    EXPECT_EQ(latin.custom_backup_folders[0], "D:\\caf\xC3\xA9");
}

TEST(SettingsSave, WritesTheExactLayout) {
    Settings s;
    s.sync_token = token('a');
    s.account_uid = "acc";
    s.customer_email = "jo@example.com";
    s.holder_name = "Jo \"JJ\" O'Neil";
    s.saved_accounts = {{token('a'), "acc", "jo@example.com", "Jo"}, {"tvp_skip", "x", "", ""}};
    s.custom_backup_folders = {"D:\\Work"};
    s.entry_focus = "";
    s.drive_letter = "k";
    s.backup_interval_min = 7;
    s.theme = Theme::Dark;
    // CRLF lines, two-space indents and a fixed key order; "k" becomes "K:", 7 becomes 15, an
    // empty entry focus is written as "cloud", the "tvp_" account is left out, and the older
    // folder list is written from the flags plus the custom folders.
    const std::string expected =
        "{\r\n"
        "  \"server_url\": \"https://cloud.tovix.example\",\r\n"
        "  \"sync_token\": \"tvcl_aaaaaaaaaa\",\r\n"
        "  \"account_uid\": \"acc\",\r\n"
        "  \"primary_account_uid\": \"\",\r\n"
        "  \"customer_email\": \"jo@example.com\",\r\n"
        "  \"holder_name\": \"Jo \\\"JJ\\\" O'Neil\",\r\n"
        "  \"drive_letter\": \"K:\",\r\n"
        "  \"theme_mode\": \"dark\",\r\n"
        "  \"auto_mount_drive\": true,\r\n"
        "  \"auto_backup\": true,\r\n"
        "  \"backup_interval_min\": 15,\r\n"
        "  \"auto_update\": true,\r\n"
        "  \"pinned_quick_access\": false,\r\n"
        "  \"auto_dehydrate_days\": true,\r\n"
        "  \"ransomware_shield\": true,\r\n"
        "  \"backup_desktop\": false,\r\n"
        "  \"backup_documents\": true,\r\n"
        "  \"backup_pictures\": true,\r\n"
        "  \"backup_videos\": false,\r\n"
        "  \"backup_music\": false,\r\n"
        "  \"entry_focus\": \"cloud\",\r\n"
        "  \"is_b2b_managed\": false,\r\n"
        "  \"b2b_company_id\": 0,\r\n"
        "  \"b2b_company_name\": \"\",\r\n"
        "  \"b2b_company_enroll\": \"\",\r\n"
        "  \"b2b_allow_cloud\": false,\r\n"
        "  \"b2b_allow_shield\": false,\r\n"
        "  \"b2b_allow_vault\": false,\r\n"
        "  \"b2b_allow_dns\": false,\r\n"
        "  \"b2b_allow_mover\": false,\r\n"
        "  \"saved_accounts\": [{\"sync_token\":\"tvcl_aaaaaaaaaa\",\"account_uid\":\"acc\",\"email\":\"jo@example.com\","
        "\"holder_name\":\"Jo\"}],\r\n"
        "  \"custom_backup_folders\": [\"D:\\\\Work\"],\r\n"
        "  \"backup_folders\": [\"C:\\\\Users\\\\jo\\\\Documents\",\"C:\\\\Users\\\\jo\\\\Pictures\",\"D:\\\\Work\"]\r\n"
        "}\r\n";
    EXPECT_EQ(settings_to_config_json(s, test_folders()), expected);
}

TEST(SettingsSave, RoundTripsThroughLoad) {
    Settings s;
    s.service_url = "http://127.0.0.1:9/";
    s.sync_token = token('q');
    s.account_uid = "u1";
    s.primary_account_uid = "p1";
    s.customer_email = "caf\xC3\xA9@example.com";
    s.holder_name = "Tab\there \\ and \"quotes\" \x01";
    s.saved_accounts = {{token('q'), "u1", "caf\xC3\xA9@example.com", "Tab\there \\ and \"quotes\" \x01"},
                        {token('r'), "u2", "r@example.com", "R"}};
    s.drive_letter = "M:";
    s.theme = Theme::Light;
    s.backup_interval_min = 60;
    s.auto_mount_drive = false;
    s.backup_music = true;
    s.backup_documents = false;
    s.custom_backup_folders = {"D:\\Caf\xC3\xA9 \xF0\x9F\x93\x81", "E:\\x"};
    s.entry_focus = "support";
    s.is_b2b_managed = true;
    s.b2b_company_id = -5;
    s.b2b_company_name = "Acme \"Ltd\"";
    s.b2b_company_enroll = "ENR";
    s.b2b_allow_shield = true;
    s.b2b_allow_mover = true;
    // Tabs, a control byte, backslashes, quotes, UTF-8, a character outside the BMP and a negative
    // company id must all survive a save followed by a load.
    const std::string text = settings_to_config_json(s, test_folders());
    EXPECT_TRUE(is_complete_config(text));
    EXPECT_EQ(load(text), s);
}

TEST(SettingsSave, ListsStayWithinTheirBudgets) {
    Settings s;
    const std::string huge(255, 'x');
    for (int i = 0; i < 6; ++i) {
        // Every field is at its limit, and the quotes and backslashes double in size when escaped,
        // so the lists must be cut to stay in budget.
        s.saved_accounts.push_back({"tvcl_" + std::string(250, static_cast<char>('a' + i)), std::string(95, 'u'),
                                    std::string(191, '"'), std::string(191, '\\')});
    }
    for (int i = 0; i < 16; ++i) s.custom_backup_folders.push_back("D:\\" + std::string(250, static_cast<char>('a' + i)));
    s.service_url = huge;
    const std::string text = settings_to_config_json(s, test_folders());
    // The whole document stays under 36 KiB.
    EXPECT_LT(text.size(), 36'864u);
    auto doc = json_parse_document(text);
    ASSERT_TRUE(doc);
    const JsonNode* accounts = json_lookup(&doc->root(), "saved_accounts");
    ASSERT_TRUE(accounts);
    // Each record may take up to 900 bytes; the list keeps to 6 KiB.
    EXPECT_GE(accounts->count(), 5u);
    EXPECT_LE(accounts->count(), 6u);
    // The folders are short enough that all 16 are kept.
    EXPECT_EQ(json_lookup(&doc->root(), "custom_backup_folders")->count(), 16u);
    // Escaping an all-quote email stops at its budget, and the document stays valid.
    EXPECT_EQ(std::string(json_get_string(&accounts->items()[0], "email", "")).size(), 189u);
}

TEST(SettingsSave, CompletenessCheckRejectsCutFiles) {
    Settings s;
    s.saved_accounts = {{token('a'), "a", "a@example.com", "A"}};
    s.custom_backup_folders = {"D:\\x"};
    const std::string text = settings_to_config_json(s, test_folders());
    ASSERT_TRUE(is_complete_config(text));
    // Every cut shorter than the text minus its final two bytes, the closing CRLF, must be
    // refused.
    for (std::size_t n = 0; n + 2 < text.size(); ++n) {
        ASSERT_FALSE(is_complete_config(std::string_view(text).substr(0, n))) << n;
    }
    // A root that is not an object, and two objects in a row, are refused.
    EXPECT_FALSE(is_complete_config("[1]"));
    EXPECT_FALSE(is_complete_config("{} {}"));
    // A leading byte order mark is allowed, and a brace inside a string does not count as closing
    // the object.
    EXPECT_TRUE(is_complete_config("\xEF\xBB\xBF{\"a\":\"}\"}\r\n"));
}

TEST(SettingsRules, SyncRootFollowsTheActiveVault) {
    Settings s;
    EXPECT_EQ(sync_root_path("C:\\Users\\jo", s), "C:\\Users\\jo\\Tovix Cloud");
    // With no profile path the folder is placed at the root of C:.
    EXPECT_EQ(sync_root_path("", s), "C:\\Tovix Cloud");
    s.account_uid = "acc2";
    s.primary_account_uid = "ACC2";
    // The active account matches the primary in any case, so the plain folder name is used.
    EXPECT_EQ(sync_root_path("C:\\Users\\jo", s), "C:\\Users\\jo\\Tovix Cloud");
    s.primary_account_uid = "acc1";
    s.customer_email = "Team+Vault \xC3\xA9@example.com";
    // A vault other than the primary is named after its email with '+', spaces and non-ASCII
    // removed.
    EXPECT_EQ(sync_root_path("C:\\Users\\jo", s), "C:\\Users\\jo\\Tovix Cloud (TeamVault@example.com)");
    s.customer_email = "+++";
    // When nothing is left of the email, the "vault2" name is used instead.
    EXPECT_EQ(sync_root_path("C:\\Users\\jo", s), "C:\\Users\\jo\\Tovix Cloud (vault2)");
}

}  // namespace
}  // namespace hub::core

namespace hub::core {
namespace {

// Adding custom backup folders: normalised before any comparison, and refused with a reason.
TEST(SettingsRules, CustomBackupFolderAddRule) {
    using hub::core::FolderAdd;
    struct Case {
        const char* path;
        FolderAdd result;
        const char* stored;  // the last entry afterwards
    };
    // Cases run in order against one Settings, so each refusal must leave "D:\Projects" as the
    // last entry; forward slashes, a lowercase drive letter and a trailing backslash are
    // normalised before comparing.
    const Case cases[] = {
        {"D:\\Projects\\", FolderAdd::Added, "D:\\Projects"},
        {"d:/projects", FolderAdd::Duplicate, "D:\\Projects"},
        {"C:\\Users\\jo\\Documents\\", FolderAdd::Standard, "D:\\Projects"},
        {"c:/users/jo/pictures", FolderAdd::Standard, "D:\\Projects"},
        {"Projects", FolderAdd::Relative, "D:\\Projects"},
        {"D:Projects", FolderAdd::Relative, "D:\\Projects"},
        {"\\\\server", FolderAdd::Relative, "D:\\Projects"},
        {"", FolderAdd::Empty, "D:\\Projects"},
        {"C:\\Users\\jo\\Tovix Cloud\\Work", FolderAdd::SyncRoot, "D:\\Projects"},
        {"C:\\Users\\jo\\Tovix Cloud (ann)", FolderAdd::SyncRoot, "D:\\Projects"},
        {"I:\\Work", FolderAdd::DriveLetter, "D:\\Projects"},
        {"C:\\Users\\jo\\AppData\\Roaming\\TovixCloud\\thumbs", FolderAdd::DataFolder, "D:\\Projects"},
        {"C:\\Users\\jo\\Tovix Cloudy", FolderAdd::Added, "C:\\Users\\jo\\Tovix Cloudy"},
        {"C:\\Users\\jo", FolderAdd::Added, "C:\\Users\\jo"},  // holds the root: its walk leaves it out
        {"E:\\", FolderAdd::Added, "E:\\"},
        {"\\\\nas\\photos\\", FolderAdd::Added, "\\\\nas\\photos"},
    };
    Settings s;
    for (const Case& c : cases) {
        EXPECT_EQ(hub::core::add_custom_backup_folder(s, c.path, test_folders()), c.result) << c.path;
        ASSERT_FALSE(s.custom_backup_folders.empty());
        EXPECT_EQ(s.custom_backup_folders.back(), c.stored) << c.path;
    }
    // Fill the list up to its 16 places; every one must be added.
    for (int i = 0; s.custom_backup_folders.size() < 16; ++i) {
        ASSERT_EQ(hub::core::add_custom_backup_folder(s, "F:\\f" + std::to_string(i), test_folders()), FolderAdd::Added);
    }
    // A seventeenth folder is refused as Full.
    EXPECT_EQ(hub::core::add_custom_backup_folder(s, "G:\\seventeenth", test_folders()), FolderAdd::Full);
    EXPECT_EQ(hub::core::folder_add_text(FolderAdd::Added), "Added custom backup folder.");
}

}  // namespace
}  // namespace hub::core

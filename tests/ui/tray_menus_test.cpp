/*
 * Checks the menu builders for the tray icon, the account switcher, the file context menu and the
 * More menu. Each built Menu is turned into text lines or an id list and compared as a whole.
 * Settings, flags, vault lists or file info go in, and a list of MenuItem values comes out. That
 * list holds separators, a disabled header with id 0 where there is one, at most one default item,
 * and ids the tests pin exactly. Every test builds its inputs fresh, so no state passes between
 * cases.
 */
#include "hub/ui/tray_menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/ui/media_types.h"

namespace hub::ui {
namespace {

// One line per item: "-" for a separator, otherwise "id text", with "*" after the id of the
// default item and "~" after the id of a disabled one.
std::vector<std::string> lines(const Menu& menu) {
    std::vector<std::string> out;
    for (const MenuItem& i : menu) {
        if (i.separator) {
            out.push_back("-");
            continue;
        }
        out.push_back(std::to_string(i.id) + (i.is_default ? "*" : "") + (i.enabled ? "" : "~") + " " + i.text);
    }
    return out;
}

// Separators carry no meaningful id, so they are skipped; the result is the order of the commands
// alone, for tests where captions don't matter.
std::vector<std::uint32_t> ids(const Menu& menu) {
    std::vector<std::uint32_t> out;
    for (const MenuItem& i : menu) {
        if (!i.separator) out.push_back(i.id);
    }
    return out;
}

// Only non-separator items are matched, so a separator's id field can never make a command look
// present.
bool has_id(const Menu& menu, std::uint32_t id) {
    for (const MenuItem& i : menu) {
        if (!i.separator && i.id == id) return true;
    }
    return false;
}

// A signed-in baseline that tests change field by field. Its token also marks the current account
// when it matches a saved account's token in the switcher tests.
core::Settings signed_in_settings() {
    core::Settings s;
    s.sync_token = "tvcl_current";
    s.holder_name = "Ada Lovelace";
    s.customer_email = "ada@example.com";
    s.drive_letter = "K:";
    return s;
}

// --- Tray menu -------------------------------------------------------------------------------

TEST(TrayMenu, SignedInListsTheAccountItems) {
    // With a token and cloud mode, the header is disabled with id 0, and Open Local Drive is the
    // default and shows the drive letter from the settings.
    const Menu menu = build_tray_menu(tray_menu_state(signed_in_settings(), true, false, "ada"));
    const std::vector<std::string> expected = {
        "0~ \U0001F464 Ada Lovelace (ada@example.com)",
        "-",
        "2100* \U0001F4C2 Open Local Drive (K:)",
        "2101 Open Tovix Hub Hub",
        "-",
        "2110 \U0001F6DF Support & Repairs...",
        "2109 \U0001F6E1 Antivirus & Shield...",
        "2115 \U0001F4E6 Launch DO Dodad...",
        "2111 \U0001F6D1 Emergency Scareware Unlock (Ctrl+Shift+S)",
        "-",
        "2102 Files & Photos",
        "2103 Backup & Devices...",
        "2104 Plan & Billing...",
        "2105 Account & Plans...",
        "-",
        "2106 Sync & Backup Now",
        "2116 \u21C4 Switch / Add User Account...",
        "2107 Sign Out",
        "2108 Exit",
    };
    EXPECT_EQ(lines(menu), expected);
}

TEST(TrayMenu, SignedOutOffersSignInAndTheHub) {
    core::Settings s;  // no token, cloud focus: the cloud is enabled but the hub is not shown
    // With no token, the header names the PC user and marks them as not signed in. The files,
    // backup, billing, sync and sign-out items drop out, leaving sign-in, account and exit after
    // the tools block.
    const Menu menu = build_tray_menu(tray_menu_state(s, false, false, "pat"));
    const std::vector<std::string> expected = {
        "0~ \U0001F464 PC User: pat (Not Signed In)",
        "-",
        "2100* \U0001F4C2 Open Local Drive (I:)",
        "2101 Open Tovix Hub Hub",
        "-",
        "2110 \U0001F6DF Support & Repairs...",
        "2109 \U0001F6E1 Antivirus & Shield...",
        "2115 \U0001F4E6 Launch DO Dodad...",
        "2111 \U0001F6D1 Emergency Scareware Unlock (Ctrl+Shift+S)",
        "-",
        "2116 \U0001F511 Sign In / Switch Account...",
        "2105 Account & Plans...",
        "2108 Exit",
    };
    EXPECT_EQ(lines(menu), expected);
}

TEST(TrayMenu, WithoutCloudTheHubIsTheDefaultAndSignInIsOffered) {
    core::Settings s = signed_in_settings();  // a token is stored, but the hub runs without cloud
    // Without-cloud mode overrides the stored token: the header reads as signed out, and the hub
    // item is the default in the place where the drive item was.
    const Menu menu = build_tray_menu(tray_menu_state(s, true, true, "pat"));
    EXPECT_EQ(lines(menu)[0], "0~ \U0001F464 PC User: pat (Not Signed In)");
    EXPECT_EQ(lines(menu)[2], "2101* Open Tovix Hub Hub");
    EXPECT_FALSE(has_id(menu, kCmdOpenLocalDrive));
    const std::vector<std::uint32_t> all = ids(menu);
    // Only the last three ids are compared, as a slice taken from the end, so the rest of the
    // layout is left free.
    EXPECT_EQ((std::vector<std::uint32_t>(all.end() - 3, all.end())), (std::vector<std::uint32_t>{2116, 2105, 2108}));
    EXPECT_FALSE(has_id(menu, kCmdTraySignOut));
}

TEST(TrayMenu, ManagedDeviceFollowsItsAllowances) {
    struct Case {
        const char* name;
        bool allow_cloud, allow_shield, allow_mover;
        bool shield_item, mover_item, sign_in_item, billing_item;
    };
    const Case cases[] = {
        {"nothing allowed", false, false, false, false, false, false, false},
        {"shield only", false, true, false, true, false, false, false},
        {"mover only", false, false, true, false, true, false, false},
        {"cloud allowed", true, true, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Settings s = signed_in_settings();
        s.is_b2b_managed = true;
        s.b2b_allow_cloud = c.allow_cloud;
        s.b2b_allow_shield = c.allow_shield;
        s.b2b_allow_mover = c.allow_mover;
        // The third flag is the negation of allow_cloud, so a managed device without cloud access
        // is built in without-cloud mode.
        const Menu menu = build_tray_menu(tray_menu_state(s, true, !c.allow_cloud, "it"));
        EXPECT_EQ(has_id(menu, kCmdTrayShield), c.shield_item);
        EXPECT_EQ(has_id(menu, kCmdTrayMover), c.mover_item);
        // With the cloud off on a managed device there is nothing to sign in to.
        EXPECT_EQ(has_id(menu, kCmdTraySwitcher), c.allow_cloud);
        // Billing belongs to the company, never to the managed user.
        EXPECT_FALSE(has_id(menu, kCmdTrayBilling));
        EXPECT_TRUE(has_id(menu, kCmdTrayPanicUnlock));
        EXPECT_TRUE(has_id(menu, kCmdTraySupport));
    }
    // On a managed device, the header says Managed IT in place of Not Signed In.
    core::Settings s;
    s.is_b2b_managed = true;
    EXPECT_EQ(lines(build_tray_menu(tray_menu_state(s, true, true, "it")))[0],
              "0~ \U0001F464 PC User: it (Managed IT)");
}

TEST(TrayMenu, HeaderPicksNameAndEmail) {
    struct Case {
        const char* name;
        std::string holder, email, expected;
    };
    // 200 one-byte characters, so the cut to 90 can be checked by counting plain chars.
    const std::string long_name(200, 'n');
    const Case cases[] = {
        {"both", "Ada", "ada@example.com", "\U0001F464 Ada (ada@example.com)"},
        {"name is the email in another case", "ADA@Example.com", "ada@example.com", "\U0001F464 ada@example.com"},
        {"email only", "", "ada@example.com", "\U0001F464 ada@example.com"},
        {"name only", "Ada", "", "\U0001F464 Ada"},
        {"neither", "", "", "\U0001F464 Signed In"},
        {"long name cut to 90 units", long_name, "", "\U0001F464 " + std::string(90, 'n')},
    };
    // Name and email are compared case-insensitively. When they match, or only one is set, just
    // that one shows; with neither set, the header falls back to Signed In.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Settings s = signed_in_settings();
        s.holder_name = c.holder;
        s.customer_email = c.email;
        const Menu menu = build_tray_menu(tray_menu_state(s, true, false, "x"));
        EXPECT_EQ(menu[0].text, c.expected);
        EXPECT_FALSE(menu[0].enabled);
        EXPECT_EQ(menu[0].id, 0u);
    }
}

TEST(TrayMenu, UserNameFallsBackToLocalAndIsCut) {
    // An empty name becomes Local, and longer names are cut to 63 characters, so 80 in gives 63
    // out.
    EXPECT_EQ(display_user_name(""), "Local");
    EXPECT_EQ(display_user_name("pat"), "pat");
    EXPECT_EQ(display_user_name(std::string(80, 'u')), std::string(63, 'u'));
}

TEST(TrayMenu, DriveItemUsesTheFirstCharacterOfTheLetter) {
    core::Settings s = signed_in_settings();
    // An empty letter falls back to I:. Otherwise only the first character of the letter is used,
    // followed by a colon.
    s.drive_letter = "";
    EXPECT_EQ(lines(build_tray_menu(tray_menu_state(s, true, false, "x")))[2],
              "2100* \U0001F4C2 Open Local Drive (I:)");
    s.drive_letter = "Z:";
    EXPECT_EQ(lines(build_tray_menu(tray_menu_state(s, true, false, "x")))[2],
              "2100* \U0001F4C2 Open Local Drive (Z:)");
}

// --- Account switcher ------------------------------------------------------------------------

core::SavedAccount saved(std::string token, std::string email, std::string name) {
    // Every saved account gets the same uid, so the tests tell accounts apart only by token, email
    // and name.
    return {std::move(token), "uid", std::move(email), std::move(name)};
}

TEST(AccountSwitcher, SixSavedAccountsListFiveOthersWithTheirIds) {
    core::Settings s = signed_in_settings();
    // The third entry's token matches the settings' token, so it is the current account and is not
    // listed. Ids are 2120 plus the index in the saved list, which is why 2122 is missing. A name
    // equal to the email in another case shows the email alone, and neither shows Saved Vault.
    s.saved_accounts = {
        saved("tvcl_a", "a@x.com", "Ann"),     saved("tvcl_b", "b@x.com", "B@X.COM"),
        saved("tvcl_current", "ada@example.com", "Ada Lovelace"),
        saved("tvcl_d", "", "Dee"),            saved("tvcl_e", "", ""),
        saved("tvcl_f", "f@x.com", ""),
    };
    const Menu menu = build_account_switcher(switcher_state(s, false, {}, "pat"));
    const std::vector<std::string> expected = {
        "0~ \u2713 Active: Ada Lovelace (ada@example.com)",
        "-",
        "2120 \u21C4 Switch to Ann (a@x.com)",
        "2121 \u21C4 Switch to b@x.com",
        "2123 \u21C4 Switch to Dee",
        "2124 \u21C4 Switch to Saved Vault",
        "2125 \u21C4 Switch to f@x.com",
        "-",
        "2117 \u2795 Sign In / Switch to Another Account...",
        "1203 \U0001F6AA Sign Out & Forget Current Account",
    };
    EXPECT_EQ(lines(menu), expected);
}

TEST(AccountSwitcher, WithoutCloudSkipsNothingAndHasNoSignOut) {
    core::Settings s = signed_in_settings();
    s.saved_accounts = {saved("tvcl_current", "ada@example.com", "Ada Lovelace")};
    // The second flag selects without-cloud mode. The header shows the PC user, with an empty user
    // name shown as Local. The current account is listed like any other, and the sign-out line is
    // gone.
    const Menu menu = build_account_switcher(switcher_state(s, true, {}, ""));
    const std::vector<std::string> expected = {
        "0~ \U0001F464 PC User: Local (No Personal Account Linked)",
        "-",
        "2120 \u21C4 Switch to Ada Lovelace (ada@example.com)",
        "-",
        "2117 \u2795 Sign In / Switch to Another Account...",
    };
    EXPECT_EQ(lines(menu), expected);
}

TEST(AccountSwitcher, SignedOutWithNothingSavedOffersOnlySignIn) {
    // With nothing saved and no token, only the header and the sign-in item remain.
    const Menu menu = build_account_switcher(switcher_state(core::Settings{}, false, {}, "pat"));
    const std::vector<std::string> expected = {
        "0~ \U0001F464 PC User: pat (No Personal Account Linked)",
        "-",
        "2117 \u2795 Sign In / Switch to Another Account...",
    };
    EXPECT_EQ(lines(menu), expected);
}

TEST(AccountSwitcher, VaultsOfListedAccountsAreLeftOutAndIdsFollowTheVaultIndex) {
    core::Settings s = signed_in_settings();
    s.saved_accounts = {saved("tvcl_a", "a@x.com", "Ann"), saved("tvcl_n", "", "No Mail")};
    std::vector<KnownVault> vaults = {
        {"ADA@example.com", "My vault"},       // the current account's: left out
        {"team@x.com", "Team vault"},
        {"A@X.com", "Ann's vault"},            // a saved account's: left out
        {"", "Shared vault"},                  // an empty saved email matches nothing
    };
    for (int k = 4; k < 14; ++k) vaults.push_back({"v" + std::to_string(k) + "@x.com", "V" + std::to_string(k)});
    const Menu menu = build_account_switcher(switcher_state(s, false, vaults, "pat"));
    // Vault ids are 2130 plus the vault's index. Indices 0 and 2 are left out because their emails
    // match the current and a saved account's emails, ignoring case. So index 1 gives 2131 and
    // index 3 gives 2133.
    std::vector<std::uint32_t> expected = {0, 2120, 2121, 2131, 2133};
    // Indices 4 to 13 were pushed, but only ids up to 2141, index 11, appear, so the left-out
    // vaults count toward the twelve.
    for (std::uint32_t id = 2134; id <= 2141; ++id) expected.push_back(id);  // only the first twelve
    expected.insert(expected.end(), {2117, 1203});
    EXPECT_EQ(ids(menu), expected);
    // Index 4 is the first vault line, after the header, the separator and the two saved accounts.
    EXPECT_EQ(lines(menu)[4], "2131 \u21C4 Switch Vault: Team vault");
}

TEST(AccountSwitcher, HeaderFallsBackAndCutsAtItsOwnLimits) {
    struct Case {
        const char* name;
        std::string holder, email, expected;
    };
    // The switcher's header cuts at its own limits, 96 for the name and 112 for the email, while
    // the tray header cuts names at 90.
    const Case cases[] = {
        {"same in another case", "Ada@Example.com", "ada@example.com", "\u2713 Active: ada@example.com"},
        {"neither", "", "", "\u2713 Active: Signed-In Account"},
        {"long", std::string(150, 'n'), std::string(150, 'e'),
         "\u2713 Active: " + std::string(96, 'n') + " (" + std::string(112, 'e') + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Settings s = signed_in_settings();
        s.holder_name = c.holder;
        s.customer_email = c.email;
        EXPECT_EQ(build_account_switcher(switcher_state(s, false, {}, "x"))[0].text, c.expected);
    }
}

// --- File context menu -----------------------------------------------------------------------

FileItemInfo file(std::string name, std::string mime = "") {
    // Only name and mime type are set, and every other flag keeps its default, so each test turns
    // on just the flag it checks.
    FileItemInfo f;
    f.name = std::move(name);
    f.mime_type = std::move(mime);
    return f;
}

TEST(FileContextMenu, FolderOffersOpenShowAndRecycleOnly) {
    FileItemInfo folder = file("Holidays");
    folder.is_folder = true;
    const std::vector<std::string> expected = {
        "2201* Open Folder",
        "2202 Show in Local Drive (I:)",
        "-",
        "2207 Move to Recycle Bin",
    };
    // The second argument is false here, which builds the normal menu; true builds the recycle-bin
    // menu tested further down.
    EXPECT_EQ(lines(build_file_context_menu(folder, false)), expected);
}

TEST(FileContextMenu, FileOffersEveryAction) {
    const std::vector<std::string> expected = {
        "2201* Open in Built-in Viewer",
        "2210 \u24D8 View Metadata, EXIF & GPS...",
        "2211 \u25B6 Start Photo / Video Slideshow",
        "2202 Show in Local Drive (I:)",
        "-",
        "2203 Always keep on this device (Pin)",
        "2204 Free up space (Cloud-only)",
        "-",
        "2205 Copy Tovix Share Link",
        "2206 Download Copy As...",
        "1291 Lock File (Prevent Colleague Edits)",
        "-",
        "2207 Move to Recycle Bin",
    };
    // A .heic name with no mime type still counts as a photo, which brings in the metadata and
    // slideshow items. Open in Built-in Viewer is the default.
    EXPECT_EQ(lines(build_file_context_menu(file("IMG_0001.heic"), false)), expected);
}

TEST(FileContextMenu, SlideshowOnlyForPhotosAndVideos) {
    struct Case { const char* name; const char* mime; bool slideshow; };
    // Extensions and mime types both match case-insensitively, and a matching mime type is enough
    // without an extension. SVG is excluded even though its mime type starts with image.
    const Case cases[] = {
        {"photo.HEIC", "", true},
        {"clip.webm", "", true},
        {"scan", "image/png", true},
        {"movie.bin", "Video/MP4", true},
        {"diagram.svg", "image/svg+xml", false},
        {"report.pdf", "application/pdf", false},
        {"noext", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_id(build_file_context_menu(file(c.name, c.mime), false), kCmdFileSlideshow), c.slideshow);
    }
}

TEST(FileContextMenu, LockLineFollowsTheLockState) {
    struct Case { const char* name; bool by_me, by_other, read_only; const char* line; };
    const Case cases[] = {
        {"unlocked", false, false, false, "1291 Lock File (Prevent Colleague Edits)"},
        {"locked by me", true, false, false, "1291 Unlock File"},
        {"locked by a colleague", false, true, false, "1292 Request File Unlock from Colleague"},
        {"colleague wins over read-only", false, true, true, "1292 Request File Unlock from Colleague"},
        {"read-only", true, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileItemInfo f = file("budget.xlsx");
        f.locked_by_me = c.by_me;
        f.locked_by_other = c.by_other;
        f.read_only_acl = c.read_only;
        const std::vector<std::string> got = lines(build_file_context_menu(f, false));
        // The last two lines are a separator and Move to Recycle Bin, so the third line from the
        // end is the lock line whenever one is shown.
        const std::string before_recycle = got[got.size() - 3];
        // A null line means no lock item: a read-only file locked only by this user loses the
        // line, which leaves Download Copy As in that spot.
        if (c.line) {
            EXPECT_EQ(before_recycle, c.line);
        } else {
            EXPECT_EQ(before_recycle, "2206 Download Copy As...");
        }
    }
}

TEST(FileContextMenu, RecycleBinOffersRestoreAndDelete) {
    const std::vector<std::string> expected = {"2208* \u267B Restore from Recycle Bin", "-",
                                               "2209 Delete Permanently..."};
    // The recycle-bin menu is the same for files and folders: Restore is the default, then Delete
    // Permanently.
    EXPECT_EQ(lines(build_file_context_menu(file("old.txt"), true)), expected);
    FileItemInfo folder = file("Old folder");
    folder.is_folder = true;
    EXPECT_EQ(lines(build_file_context_menu(folder, true)), expected);
}

TEST(FileContextMenu, NothingWithoutASelection) {
    // With no selection the menu is empty, in both the normal and the recycle-bin form.
    EXPECT_TRUE(build_file_context_menu(std::nullopt, false).empty());
    EXPECT_TRUE(build_file_context_menu(std::nullopt, true).empty());
}

// --- More menu -------------------------------------------------------------------------------

TEST(MoreMenu, OverflowButtonsThenTheLockLine) {
    // Button 1215 has an empty caption, so it drops out of the More menu.
    const OverflowButton overflow[] = {{1216, "Share Link"}, {1215, ""}, {1217, "Delete"}};
    FileItemInfo locked = file("a.docx");
    locked.locked_by_me = true;
    FileItemInfo read_only = file("a.docx");
    read_only.read_only_acl = true;
    FileItemInfo folder = file("Docs");
    folder.is_folder = true;
    struct Case {
        const char* name;
        std::span<const OverflowButton> overflow;
        std::optional<FileItemInfo> selection;
        std::uint32_t tab;
        std::vector<std::string> expected;
    };
    // A separator and the lock line follow the buttons only for a file on tab 0 that is not
    // read-only. A folder, a read-only file or another tab leaves the buttons alone, with no
    // trailing separator.
    const Case cases[] = {
        {"buttons and a locked file", overflow, locked, 0,
         {"1216 Share Link", "1217 Delete", "-", "1291 Unlock File"}},
        {"lock line alone", {}, file("a.docx"), 0, {"1291 Lock File (Prevent Colleague Edits)"}},
        {"read-only file: no dangling separator", overflow, read_only, 0, {"1216 Share Link", "1217 Delete"}},
        {"folder", overflow, folder, 0, {"1216 Share Link", "1217 Delete"}},
        {"not the Files tab", overflow, locked, 1, {"1216 Share Link", "1217 Delete"}},
        {"nothing at all", {}, std::nullopt, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines(build_more_menu(c.overflow, c.selection, c.tab)), c.expected);
    }
    const OverflowButton long_caption[] = {{1213, std::string(130, 'x')}};
    // Captions are cut to 127 characters, so 130 in gives 127 out.
    EXPECT_EQ(build_more_menu(long_caption, std::nullopt, 0)[0].text, std::string(127, 'x'));
}


}  // namespace
}  // namespace hub::ui

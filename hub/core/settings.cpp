/*
 * Reads config.json values into a Settings block, writes the block back as config.json text, and
 * holds the rules that keep each field in range. settings_load starts from an existing block and
 * replaces only the keys that are present with the right type. Loaded text is cut with cap_field
 * and passed through drive_letter_rule, interval_rule, record_active_account and
 * add_custom_backup_folder, so loaded values meet the same rules as edited ones.
 * settings_to_config_json writes a normalised copy in a fixed member order and reuses
 * backup_folders_list for the effective folder list. Path checks ignore ASCII letter case, treat
 * "/" and "\" alike, and take the PC's known folders from FolderContext.
 */
#include "hub/core/settings.h"

#include <algorithm>

#include "hub/core/text.h"

namespace hub::core {

namespace {

// Text of a JSON string member, or nothing when the member is missing or not a string.
const JsonNode* string_member(const JsonNode& object, std::string_view name) {
    // json_lookup takes a pointer, so the object's address is passed; a missing member gives null.
    const JsonNode* v = json_lookup(&object, name);
    return (v && v->is_string()) ? v : nullptr;
}

// Only presence counts, whatever the type; callers use it to decide whether a whole group of keys
// is applied.
bool has_member(const JsonNode& object, std::string_view name) { return json_lookup(&object, name) != nullptr; }

// A non-empty string member replaces the field, cut to the field's size.
void take_text(const JsonNode& object, std::string_view name, std::string& field, std::size_t size) {
    // An empty string is ignored, so "server_url": "" keeps the current URL instead of clearing
    // it.
    if (const JsonNode* v = string_member(object, name); v && !v->text().empty()) field = cap_field(v->text(), size);
}

void take_flag(const JsonNode& object, std::string_view name, bool& flag) {
    // The current value is passed as json_get_bool's default, so the flag keeps its value when
    // that default is used.
    flag = json_get_bool(&object, name, flag ? 1 : 0) != 0;
}

// Each byte is taken as the code point of the same value, so bytes of 0x80 and above become two
// UTF-8 bytes.
std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // Example: 0xE9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Folder text from a settings file, as UTF-8 of at most 259 UTF-16 units.
std::string folder_text(std::string_view raw, const FolderContext& folders) {
    // Valid UTF-8 is kept as it is; otherwise the context's decoder is used when set, else
    // Latin-1.
    std::string text = is_valid_utf8(raw) ? std::string(raw)
                       : folders.decode_non_utf8 ? folders.decode_non_utf8(raw)
                                                 : latin1_to_utf8(raw);
    // kFolderUnits - 1 is 259 UTF-16 units, the same cut normalize_folder_path makes.
    return cap_utf16_units(text, field::kFolderUnits - 1);
}

// Only A-Z change; bytes of 0x80 and above are left alone, so UTF-8 sequences survive.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Trailing "\" and "/" go while more than 3 characters remain ("C:\" keeps its backslash).
std::string strip_trailing_separators(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

}  // namespace

// Only the prefix is checked, so "tvcl_" alone passes and an empty token fails.
bool is_sync_token(std::string_view token) { return token.starts_with(kSyncTokenPrefix); }

std::string drive_letter_rule(std::string_view letter) {
    if (letter.empty()) return std::string(kDefaultDriveLetter);
    char c = letter[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Only the first character is read: "e" gives "E:", "Drive" gives "D:", and "c", "A" or "5"
    // give "I:".
    if (c < 'D' || c > 'Z') c = 'I';
    return std::string{c, ':'};
}

// Rounds up to the next allowed step: 0 or negative gives 5, 16 gives 30, 1000 gives 60.
std::int32_t interval_rule(std::int64_t minutes) {
    if (minutes <= 5) return 5;
    if (minutes <= 15) return 15;
    if (minutes <= 30) return 30;
    return 60;
}

// A managed device is decided by b2b_allow_cloud alone. Otherwise a saved sync token enables the
// features, and only then does the entry focus count.
bool cloud_enabled(const Settings& s) {
    if (s.is_b2b_managed) return s.b2b_allow_cloud;
    if (!s.sync_token.empty()) return true;
    // Any other focus, empty or "cloud" included, leaves the features on.
    return !(equals_ascii_nocase(s.entry_focus, "support") || equals_ascii_nocase(s.entry_focus, "mover") ||
             equals_ascii_nocase(s.entry_focus, "shield"));
}

std::string_view theme_name(Theme theme) {
    switch (theme) {
        case Theme::Light: return "light";
        case Theme::Dark: return "dark";
        // Covers Theme::System and any value outside the enum.
        default: return "system";
    }
}

// On false, theme is left unchanged.
bool parse_theme_name(std::string_view text, Theme& theme) {
    if (equals_ascii_nocase(text, "light")) {
        theme = Theme::Light;
    } else if (equals_ascii_nocase(text, "dark")) {
        theme = Theme::Dark;
    } else if (equals_ascii_nocase(text, "system")) {
        theme = Theme::System;
    } else {
        return false;
    }
    return true;
}

std::string trim_service_url(std::string_view url) {
    std::string out(url);
    if (out.size() > 8) {
        while (out.size() > 8 && out.back() == '/') out.pop_back();
    }
    return out;
}

// The list is cut to 6 entries first, so the full-list check below works on at most 6.
void record_active_account(Settings& s) {
    if (!s.account_uid.empty() && s.primary_account_uid.empty()) s.primary_account_uid = s.account_uid;

    auto& list = s.saved_accounts;
    if (list.size() > kMaxSavedAccounts) list.resize(kMaxSavedAccounts);
    // The first entry matching by account uid, then by email (both ASCII case-insensitive), or by
    // an exactly equal token is taken. Empty uids and emails never match.
    auto found = std::find_if(list.begin(), list.end(), [&](const SavedAccount& r) {
        return (!s.account_uid.empty() && !r.account_uid.empty() && equals_ascii_nocase(r.account_uid, s.account_uid)) ||
               (!s.customer_email.empty() && !r.email.empty() && equals_ascii_nocase(r.email, s.customer_email)) ||
               r.sync_token == s.sync_token;
    });

    // The new front entry is built from the active fields, each cut to its field size.
    SavedAccount record{cap_field(s.sync_token, field::kSyncToken), cap_field(s.account_uid, field::kAccountUid),
                        cap_field(s.customer_email, field::kEmail), cap_field(s.holder_name, field::kHolderName)};
    if (found != list.end()) {
        // An active account with no email or holder name keeps the ones saved with its old entry.
        if (record.email.empty()) record.email = found->email;
        if (record.holder_name.empty()) record.holder_name = found->holder_name;
        list.erase(found);
    } else if (list.size() == kMaxSavedAccounts) {
        list.pop_back();
    }
    // Newest first, as the Settings field expects.
    list.insert(list.begin(), std::move(record));
}

std::string normalize_folder_path(std::string_view path) {
    // The cut comes before separators are replaced and trailing ones removed.
    std::string folder = cap_utf16_units(path, field::kFolderUnits - 1);
    for (char& c : folder) {
        if (c == '/') c = '\\';
    }
    return strip_trailing_separators(std::move(folder));
}

bool is_absolute_folder(std::string_view path) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A letter, a colon and a separator: "C:" and "C:foo" are relative and fail here.
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    // A UNC path names a server and a share.
    if (path.size() < 5 || !((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/'))) return false;
    const std::size_t share = path.find_first_of("\\/", 2);
    // share > 2 requires a server name and share + 1 < size requires a share name: "\\srv\s"
    // passes, "\\srv\" and "\\\share" fail.
    return share != std::string_view::npos && share > 2 && share + 1 < path.size();
}

bool path_within(std::string_view path, std::string_view folder) {
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
    if (folder.empty() || !starts_with_ascii_nocase(path, folder)) return false;
    if (path.size() == folder.size()) return true;
    const char next = path[folder.size()];
    // The next character must be a separator, so "C:\Data2" is not within "C:\Data"; a folder
    // ending in "\" such as "C:\" takes any path that starts with it.
    return next == '\\' || next == '/' || folder.back() == '\\';
}

bool in_any_sync_root(std::string_view path, std::string_view profile) {
    // With no profile, "C:" is the base.
    const std::string base = std::string(profile.empty() ? "C:" : profile) + "\\Tovix Cloud";
    if (path_within(path, base)) return true;
    // Roots of other accounts are "<base> (label)" siblings of the own root.
    if (!starts_with_ascii_nocase(path, base + " (")) return false;
    // "<profile>\Tovix Cloud (label)": the root ends at the first separator after the label.
    const std::string_view rest = path.substr(base.size());
    const std::size_t end = rest.find_first_of("\\/");
    return rest.substr(0, end).ends_with(')');
}

// The order of the checks decides which reason is reported: a folder that is both in the data
// folder and already listed reports DataFolder.
FolderAdd add_custom_backup_folder(Settings& s, std::string_view path, const FolderContext& folders) {
    if (path.empty()) return FolderAdd::Empty;
    std::string folder = normalize_folder_path(path);
    if (!is_absolute_folder(folder)) return FolderAdd::Relative;
    // Standard folders are normalised like the new path and compared for equality only, so a
    // subfolder of Documents is accepted.
    for (const std::string* known : {&folders.desktop, &folders.documents, &folders.pictures, &folders.videos, &folders.music}) {
        if (!known->empty() && equals_ascii_nocase(normalize_folder_path(*known), folder)) return FolderAdd::Standard;
    }
    // Both the context's current sync root and every account's root under the profile are refused.
    if ((!folders.sync_root.empty() && path_within(folder, folders.sync_root)) || in_any_sync_root(folder, folders.profile)) {
        return FolderAdd::SyncRoot;
    }
    // drive_letter_rule gives "X:" with no separator, so "I:\" and everything on that drive count
    // as within it.
    if (path_within(folder, drive_letter_rule(s.drive_letter))) return FolderAdd::DriveLetter;
    if (!folders.data_folder.empty() && path_within(folder, folders.data_folder)) return FolderAdd::DataFolder;
    for (const std::string& existing : s.custom_backup_folders) {
        if (equals_ascii_nocase(existing, folder)) return FolderAdd::Duplicate;
    }
    // The count is checked after the duplicate check, so re-adding a listed folder still reports
    // Duplicate on a full list.
    if (s.custom_backup_folders.size() >= kMaxCustomFolders) return FolderAdd::Full;
    // The normalised form is stored, which later duplicate checks compare against.
    s.custom_backup_folders.push_back(std::move(folder));
    return FolderAdd::Added;
}

std::string_view folder_add_text(FolderAdd result) {
    switch (result) {
        case FolderAdd::Added: return "Added custom backup folder.";
        case FolderAdd::Empty: return "No folder was chosen.";
        case FolderAdd::Relative: return "Choose a full folder path (such as D:\\Projects) to back up.";
        case FolderAdd::Standard: return "That folder is one of the standard folders: tick its box instead.";
        case FolderAdd::SyncRoot: return "Folders of the Tovix Cloud drive are synced already and are not backed up.";
        case FolderAdd::DriveLetter: return "Folders on the Tovix Cloud drive letter are synced already and are not backed up.";
        case FolderAdd::DataFolder: return "Tovix Hub's own data folder is not backed up.";
        case FolderAdd::Duplicate: return "That folder is already in the backup list.";
        case FolderAdd::Full: return "At most 16 custom folders can be backed up: remove one first.";
    }
    // Reached only for values outside the enum; an empty view.
    return {};
}

void settings_load(Settings& s, const JsonNode& o, bool seed_mode, const FolderContext& folders) {
    // Anything but an object changes nothing.
    if (!o.is_object()) return;

    take_text(o, "server_url", s.service_url, field::kServiceUrl);
    // A token without the prefix is ignored and the current one is kept.
    if (const JsonNode* v = string_member(o, "sync_token"); v && is_sync_token(v->text())) {
        s.sync_token = cap_field(v->text(), field::kSyncToken);
    }
    take_text(o, "account_uid", s.account_uid, field::kAccountUid);
    take_text(o, "primary_account_uid", s.primary_account_uid, field::kAccountUid);
    // A missing primary uid defaults to the active uid, as in record_active_account.
    if (!s.account_uid.empty() && s.primary_account_uid.empty()) s.primary_account_uid = s.account_uid;
    take_text(o, "customer_email", s.customer_email, field::kEmail);
    take_text(o, "holder_name", s.holder_name, field::kHolderName);

    if (!seed_mode) {
        // Not read in seed mode. When present as an array, the list is rebuilt: non-objects and
        // entries without a valid token are skipped, and reading stops at 6 entries.
        if (const JsonNode* list = json_lookup(&o, "saved_accounts"); list && list->is_array()) {
            s.saved_accounts.clear();
            for (const JsonNode& item : list->items()) {
                if (s.saved_accounts.size() == kMaxSavedAccounts) break;
                if (!item.is_object()) continue;
                const JsonNode* token = string_member(item, "sync_token");
                if (!token || !is_sync_token(token->text())) continue;
                s.saved_accounts.push_back(SavedAccount{
                    cap_field(token->text(), field::kSyncToken),
                    cap_field(json_get_string(&item, "account_uid", ""), field::kAccountUid),
                    cap_field(json_get_string(&item, "email", ""), field::kEmail),
                    cap_field(json_get_string(&item, "holder_name", ""), field::kHolderName)});
            }
        }
    }
    // Runs in seed mode too, so the active account always leads the saved list once its token is
    // valid.
    if (is_sync_token(s.sync_token)) record_active_account(s);

    if (const JsonNode* v = string_member(o, "drive_letter"); v && !v->text().empty()) {
        // Cut to 7 bytes, then reduced to "X:" by the drive letter rule.
        s.drive_letter = drive_letter_rule(cap_field(v->text(), field::kDriveLetter));
    }
    take_text(o, "entry_focus", s.entry_focus, field::kEntryFocus);

    if (has_member(o, "is_b2b_managed") || has_member(o, "is_b2b")) {
        // When both names are present, "is_b2b_managed" wins over "is_b2b", and "is_b2b" wins over
        // the current value.
        const int fallback = json_get_bool(&o, "is_b2b", s.is_b2b_managed ? 1 : 0);
        s.is_b2b_managed = json_get_bool(&o, "is_b2b_managed", fallback) != 0;
    }
    if (has_member(o, "b2b_company_id") || has_member(o, "company_id")) {
        const std::int64_t fallback = json_get_int(&o, "company_id", s.b2b_company_id);
        // Same precedence for the company id; the 64-bit value is narrowed to 32 bits by the cast.
        s.b2b_company_id = static_cast<std::int32_t>(json_get_int(&o, "b2b_company_id", fallback));
    }
    auto take_either = [&](std::string_view first, std::string_view second, std::string& field, std::size_t size) {
        // The second name is read only when the first is missing or not a string; a first key
        // holding "" hides the second and leaves the field as it was.
        const JsonNode* v = string_member(o, first);
        if (!v) v = string_member(o, second);
        if (v && !v->text().empty()) field = cap_field(v->text(), size);
    };
    take_either("b2b_company_name", "company_name", s.b2b_company_name, field::kCompanyName);
    take_either("b2b_company_enroll", "company_enroll", s.b2b_company_enroll, field::kCompanyEnroll);

    // The modules object is read first, so top-level b2b_allow_* keys read after it override its
    // values.
    if (const JsonNode* modules = json_lookup(&o, "modules"); modules && modules->is_object()) {
        take_flag(*modules, "cloud", s.b2b_allow_cloud);
        take_flag(*modules, "fendrix", s.b2b_allow_shield);
        take_flag(*modules, "vault", s.b2b_allow_vault);
        take_flag(*modules, "hearthnet_dns", s.b2b_allow_dns);
        take_flag(*modules, "pc_mover", s.b2b_allow_mover);
    }
    take_flag(o, "b2b_allow_cloud", s.b2b_allow_cloud);
    take_flag(o, "b2b_allow_shield", s.b2b_allow_shield);
    take_flag(o, "b2b_allow_vault", s.b2b_allow_vault);
    take_flag(o, "b2b_allow_dns", s.b2b_allow_dns);
    take_flag(o, "b2b_allow_mover", s.b2b_allow_mover);

    if (!seed_mode) {
        if (const JsonNode* v = string_member(o, "theme_mode"); v && !v->text().empty()) {
            Theme theme = Theme::System;
            // A non-empty but unknown name resets the theme to System instead of keeping the
            // current one.
            s.theme = parse_theme_name(v->text(), theme) ? theme : Theme::System;
        }
        take_flag(o, "auto_mount_drive", s.auto_mount_drive);
        take_flag(o, "auto_update", s.auto_update);
        take_flag(o, "auto_backup", s.auto_backup);
        take_flag(o, "pinned_quick_access", s.pinned_quick_access);
        take_flag(o, "auto_dehydrate_days", s.auto_dehydrate_days);
        take_flag(o, "ransomware_shield", s.ransomware_shield);
        if (has_member(o, "backup_interval_min")) {
            // Any stored number is rounded by interval_rule, so 20 is kept as 30.
            s.backup_interval_min = interval_rule(json_get_int(&o, "backup_interval_min", s.backup_interval_min));
        }
    }

    const bool has_desktop = has_member(o, "backup_desktop");
    const bool has_documents = has_member(o, "backup_documents");
    const bool has_pictures = has_member(o, "backup_pictures");
    // The five flags are applied only when at least one backup_* key exists. The first three keys
    // also block the older "backup_folders" form below.
    if (has_desktop || has_documents || has_pictures || has_member(o, "backup_videos") ||
        has_member(o, "backup_music")) {
        take_flag(o, "backup_desktop", s.backup_desktop);
        take_flag(o, "backup_documents", s.backup_documents);
        take_flag(o, "backup_pictures", s.backup_pictures);
        take_flag(o, "backup_videos", s.backup_videos);
        take_flag(o, "backup_music", s.backup_music);
    }

    const JsonNode* custom = json_lookup(&o, "custom_backup_folders");
    if (custom && custom->is_array()) {
        // The old list is replaced. Each entry goes through add_custom_backup_folder, so refused,
        // duplicate or extra entries are dropped without notice.
        s.custom_backup_folders.clear();
        for (const JsonNode& item : custom->items()) {
            if (item.is_string() && !item.text().empty()) {
                add_custom_backup_folder(s, folder_text(item.text(), folders), folders);
            }
        }
    } else if (const JsonNode* legacy = json_lookup(&o, "backup_folders");
               legacy && legacy->is_array() && !has_desktop && !has_documents && !has_pictures) {
        // The older form lists every backed-up folder by path: standard folders are recognised by
        // their last part, anything else is a custom folder.
        bool desktop = false, documents = false, pictures = false, videos = false, music = false;
        for (const JsonNode& item : legacy->items()) {
            if (!item.is_string()) continue;
            const std::string path = folder_text(item.text(), folders);
            const std::string lower = lower_ascii(path);
            auto has = [&lower](std::string_view part) { return lower.find(part) != std::string::npos; };
            // Matching is by substring anywhere in the lower-cased path, first match in this
            // order, so "D:\Work\Desktop Stuff" turns Desktop on instead of being added as a
            // custom folder.
            if (has("\\desktop")) {
                desktop = true;
            } else if (has("\\documents") || has("\\my documents")) {
                documents = true;
            } else if (has("\\pictures") || has("\\my pictures")) {
                pictures = true;
            } else if (has("\\videos") || has("\\my videos")) {
                videos = true;
            } else if (has("\\music") || has("\\my music")) {
                music = true;
            } else {
                add_custom_backup_folder(s, path, folders);
            }
        }
        // All five flags are overwritten: a standard folder missing from the older list is turned
        // off.
        s.backup_desktop = desktop;
        s.backup_documents = documents;
        s.backup_pictures = pictures;
        s.backup_videos = videos;
        s.backup_music = music;
    }
}

namespace {

const char* json_bool(bool flag) { return flag ? "true" : "false"; }

// Appends one quoted, escaped path to a JSON list while the list stays within its budget.
bool append_folder(std::string& list, std::string_view path_utf8, std::size_t list_limit) {
    // The path is cut to 779 bytes before escaping. An item that would take the list past
    // list_limit, counting 8 bytes of slack, is refused, and false tells the caller to stop.
    const std::string item = json_escape(cap_field(path_utf8, 780), 1040);
    if (list.size() + item.size() + 8 > list_limit) return false;
    if (!list.empty()) list += ',';
    list += '"';
    list += item;
    list += '"';
    return true;
}

}  // namespace

std::string backup_folders_list(const Settings& s, const FolderContext& folders) {
    std::string effective;
    const std::pair<bool, const std::string*> standard[] = {{s.backup_desktop, &folders.desktop},
                                                            {s.backup_documents, &folders.documents},
                                                            {s.backup_pictures, &folders.pictures},
                                                            {s.backup_videos, &folders.videos},
                                                            {s.backup_music, &folders.music}};
    bool room = true;
    for (const auto& [on, path] : standard) {
        // Once one folder does not fit, no later folder is appended, so the list never skips ahead
        // to a shorter path.
        if (on && !path->empty() && room) room = append_folder(effective, *path, 12287);
    }
    std::size_t counted = 0;
    for (const std::string& folder : s.custom_backup_folders) {
        // counted includes empty entries, so at most the first 16 entries are considered.
        if (!room || counted++ == kMaxCustomFolders) break;
        if (!folder.empty()) room = append_folder(effective, folder, 12287);
    }
    return effective;
}

std::string settings_to_config_json(Settings s, const FolderContext& folders) {
    // The copy is normalised, so the caller's block is left unchanged.
    s.drive_letter = drive_letter_rule(s.drive_letter);
    s.backup_interval_min = interval_rule(s.backup_interval_min);

    std::string accounts;
    std::size_t taken = 0;
    for (const SavedAccount& r : s.saved_accounts) {
        // taken counts every entry, skipped ones too, so at most the first 6 entries are looked
        // at.
        if (taken++ == kMaxSavedAccounts) break;
        if (!is_sync_token(r.sync_token)) continue;
        // Adding stops once fewer than 900 bytes remain under the 6143-byte budget.
        if (accounts.size() + 900 > 6143) break;
        accounts += format_text("%s{\"sync_token\":\"%s\",\"account_uid\":\"%s\",\"email\":\"%s\",\"holder_name\":\"%s\"}",
                                accounts.empty() ? "" : ",", json_escape(r.sync_token, 512).c_str(),
                                json_escape(r.account_uid, 220).c_str(), json_escape(r.email, 384).c_str(),
                                json_escape(r.holder_name, 384).c_str());
    }

    std::string custom;
    std::size_t counted = 0;
    for (const std::string& folder : s.custom_backup_folders) {
        if (counted++ == kMaxCustomFolders) break;
        if (folder.empty()) continue;
        // Stops at the first folder that does not fit the 8191-byte budget.
        if (!append_folder(custom, folder, 8191)) break;
    }

    // Built from the normalised copy, so it matches what backup_folders_list gives for the same
    // block.
    const std::string effective = backup_folders_list(s, folders);

    // Empty fields are written as the defaults, so a reload does not keep blanks.
    const std::string url = s.service_url.empty() ? std::string(kDefaultServiceUrl) : s.service_url;
    const std::string focus = s.entry_focus.empty() ? std::string(kDefaultEntryFocus) : s.entry_focus;
    std::string out;
    out.reserve(4096 + accounts.size() + custom.size() + effective.size());
    out += "{\r\n";
    // Passing last leaves out the comma after the final member.
    auto line = [&out](const char* name, const std::string& value, bool last = false) {
        out += "  \"";
        out += name;
        out += "\": ";
        out += value;
        out += last ? "\r\n" : ",\r\n";
    };
    // Takes text that is already escaped and only adds the quotes.
    auto quoted = [](const std::string& escaped) { return "\"" + escaped + "\""; };
    line("server_url", quoted(json_escape(url, 512)));
    line("sync_token", quoted(json_escape(s.sync_token, 512)));
    line("account_uid", quoted(json_escape(s.account_uid, 256)));
    line("primary_account_uid", quoted(json_escape(s.primary_account_uid, 256)));
    line("customer_email", quoted(json_escape(s.customer_email, 384)));
    line("holder_name", quoted(json_escape(s.holder_name, 384)));
    line("drive_letter", quoted(json_escape(s.drive_letter, 32)));
    // Theme names are fixed ASCII words and need no escaping.
    line("theme_mode", quoted(std::string(theme_name(s.theme))));
    line("auto_mount_drive", json_bool(s.auto_mount_drive));
    line("auto_backup", json_bool(s.auto_backup));
    line("backup_interval_min", format_text("%d", static_cast<int>(s.backup_interval_min)));
    line("auto_update", json_bool(s.auto_update));
    line("pinned_quick_access", json_bool(s.pinned_quick_access));
    line("auto_dehydrate_days", json_bool(s.auto_dehydrate_days));
    line("ransomware_shield", json_bool(s.ransomware_shield));
    line("backup_desktop", json_bool(s.backup_desktop));
    line("backup_documents", json_bool(s.backup_documents));
    line("backup_pictures", json_bool(s.backup_pictures));
    line("backup_videos", json_bool(s.backup_videos));
    line("backup_music", json_bool(s.backup_music));
    line("entry_focus", quoted(json_escape(focus, 64)));
    line("is_b2b_managed", json_bool(s.is_b2b_managed));
    line("b2b_company_id", format_text("%d", static_cast<int>(s.b2b_company_id)));
    line("b2b_company_name", quoted(json_escape(s.b2b_company_name, 320)));
    line("b2b_company_enroll", quoted(json_escape(s.b2b_company_enroll, 192)));
    line("b2b_allow_cloud", json_bool(s.b2b_allow_cloud));
    line("b2b_allow_shield", json_bool(s.b2b_allow_shield));
    line("b2b_allow_vault", json_bool(s.b2b_allow_vault));
    line("b2b_allow_dns", json_bool(s.b2b_allow_dns));
    line("b2b_allow_mover", json_bool(s.b2b_allow_mover));
    line("saved_accounts", "[" + accounts + "]");
    line("custom_backup_folders", "[" + custom + "]");
    // The last member, written without a trailing comma.
    line("backup_folders", "[" + effective + "]", true);
    out += "}\r\n";
    return out;
}

std::string sync_root_label(std::string_view source) {
    std::string label;
    for (const char c : source) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '@';
        if (keep) label.push_back(c);
        if (label.size() == 44) break;
    }
    return label.empty() ? std::string("vault2") : label;
}

std::string sync_root_path(std::string_view profile, const Settings& s) {
    const std::string base = profile.empty() ? std::string("C:") : std::string(profile);
    const std::string account = cap_field(s.account_uid, field::kAccountUid);
    const std::string primary = cap_field(s.primary_account_uid, field::kAccountUid);
    std::string path;
    // A separate root is used only when both uids are known and differ ASCII case-insensitively;
    // otherwise the own root is used.
    if (!account.empty() && !primary.empty() && !equals_ascii_nocase(account, primary)) {
        // A second account's vault: a sibling folder labelled from its email (or id).
        const std::string source = s.customer_email.empty() ? account : cap_field(s.customer_email, field::kEmail);
        path = base + "\\Tovix Cloud (" + sync_root_label(source) + ")";
    } else {
        path = base + "\\Tovix Cloud";
    }
    // The path is cut to 259 UTF-16 units, the same limit as a custom folder.
    return cap_utf16_units(path, 259);
}

// Completeness is left wholly to json_is_complete_object.
bool is_complete_config(std::string_view text) { return json_is_complete_object(text); }

}  // namespace hub::core

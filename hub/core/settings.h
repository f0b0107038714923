// The settings block: every value of config.json, the rules that normalise them, and the
// reading and writing of config.json as text. The file and registry work lives in
// settings_store_win; this file only decides.
//
// Text fields hold UTF-8 and keep the sizes of the fixed fields they were designed for: a field
// of N bytes keeps at most N - 1 bytes, cut at a character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/json.h"

namespace hub::core {

// Nothing is ever sent to a real host by accident: the default origin is a reserved name.
inline constexpr std::string_view kDefaultServiceUrl = "https://cloud.tovix.example";
inline constexpr std::string_view kSyncTokenPrefix = "tvcl_";
inline constexpr std::string_view kDefaultDriveLetter = "I:";
inline constexpr std::string_view kDefaultEntryFocus = "cloud";

// Field sizes in bytes, terminator included.
namespace field {
inline constexpr std::size_t kServiceUrl = 256;
inline constexpr std::size_t kSyncToken = 256;
inline constexpr std::size_t kAccountUid = 96;
inline constexpr std::size_t kEmail = 192;
inline constexpr std::size_t kHolderName = 192;
inline constexpr std::size_t kDriveLetter = 8;
inline constexpr std::size_t kEntryFocus = 24;
inline constexpr std::size_t kCompanyName = 160;
inline constexpr std::size_t kCompanyEnroll = 96;
// Custom backup folders are UTF-16 paths of 260 units.
inline constexpr std::size_t kFolderUnits = 260;
}  // namespace field

inline constexpr std::size_t kMaxSavedAccounts = 6;
inline constexpr std::size_t kMaxCustomFolders = 16;

enum class Theme : std::int32_t { System = 0, Light = 1, Dark = 2 };

struct SavedAccount {
    std::string sync_token;
    std::string account_uid;
    std::string email;
    std::string holder_name;
};

struct Settings {
    std::string service_url{kDefaultServiceUrl};
    std::string sync_token;
    std::string account_uid;
    std::string primary_account_uid;
    std::string customer_email;
    std::string holder_name;
    std::vector<SavedAccount> saved_accounts;  // at most 6, newest first
    std::string drive_letter{kDefaultDriveLetter};
    Theme theme = Theme::System;
    std::int32_t backup_interval_min = 15;
    bool auto_mount_drive = true;
    bool auto_backup = true;
    bool auto_update = true;
    bool backup_desktop = false;
    bool backup_documents = true;
    bool backup_pictures = true;
    bool backup_videos = false;
    bool backup_music = false;
    bool pinned_quick_access = false;
    bool auto_dehydrate_days = true;
    bool ransomware_shield = true;
    std::vector<std::string> custom_backup_folders;  // UTF-8, at most 16 of at most 259 UTF-16 units
    std::string entry_focus{kDefaultEntryFocus};
    bool is_b2b_managed = false;
    std::int32_t b2b_company_id = 0;
    std::string b2b_company_name;
    std::string b2b_company_enroll;
    bool b2b_allow_cloud = false;
    bool b2b_allow_shield = false;
    bool b2b_allow_vault = false;
    bool b2b_allow_dns = false;
    bool b2b_allow_mover = false;

    bool operator==(const Settings&) const = default;
};

inline bool operator==(const SavedAccount& a, const SavedAccount& b) {
    return a.sync_token == b.sync_token && a.account_uid == b.account_uid && a.email == b.email &&
           a.holder_name == b.holder_name;
}

// What the settings rules need to know about this PC: the user's standard folders, the sync
// root, the profile folder (every account's sync root lies in it) and the hub's data folder
// (UTF-8 full paths, empty when unknown), and how to read text that is not UTF-8 (the ANSI code
// page on Windows). Without a decoder, such text is read as Latin-1.
struct FolderContext {
    std::string desktop;
    std::string documents;
    std::string pictures;
    std::string videos;
    std::string music;
    std::string sync_root;
    std::string profile;
    std::string data_folder;
    std::function<std::string(std::string_view)> decode_non_utf8;
};

// A sync token is only ever taken when it starts with "tvcl_".
[[nodiscard]] bool is_sync_token(std::string_view token);

// Applies a parsed config.json (seed_mode false), seed-config.json or managed-device policy
// (seed_mode true) to the block: known keys of the right type replace fields, the rest stays.
void settings_load(Settings& settings, const JsonNode& object, bool seed_mode, const FolderContext& folders);

// The config.json text for a copy of the block: two-space members, CR LF line ends, every
// budget of the fixed template kept. The drive letter and interval rules are applied first.
[[nodiscard]] std::string settings_to_config_json(Settings copy, const FolderContext& folders);

// The folders a backup takes, as JSON strings joined by commas (no brackets): the standard
// folders that are on, then the custom ones, within 12,287 bytes. config.json's "backup_folders"
// and the preferences sent to the account hold this list.
[[nodiscard]] std::string backup_folders_list(const Settings& settings, const FolderContext& folders);

// Moves the active account to the front of the saved list (adding it when new).
void record_active_account(Settings& settings);

// Adding a custom backup folder: added, or why not.
enum class FolderAdd { Added, Empty, Relative, Standard, SyncRoot, DriveLetter, DataFolder, Duplicate, Full };

// Adds a custom backup folder: the path is cut to 259 units, "/" becomes "\" and trailing
// separators go (a drive root keeps its own); then it is refused when relative, equal to a
// standard folder, in any account's sync root or on the hub's drive letter, in the data folder,
// already listed (ASCII case-insensitively) or when 16 are listed.
FolderAdd add_custom_backup_folder(Settings& settings, std::string_view path, const FolderContext& folders);
// What the user is told: "Added custom backup folder." or why it was not added.
[[nodiscard]] std::string_view folder_add_text(FolderAdd result);
// A folder path as the list keeps it: "/" as "\", at most 259 units, no trailing separators.
[[nodiscard]] std::string normalize_folder_path(std::string_view path);
// "X:\..." or "\\server\share...": a path that names the same folder from anywhere.
[[nodiscard]] bool is_absolute_folder(std::string_view path);
// Whether path is folder or lies below it (ASCII case-insensitive, whole components).
[[nodiscard]] bool path_within(std::string_view path, std::string_view folder);
// Whether path is, or lies in, a sync root of any account: "<profile>\Tovix Cloud" or
// "<profile>\Tovix Cloud (...)".
[[nodiscard]] bool in_any_sync_root(std::string_view path, std::string_view profile);

// "" -> "I:"; otherwise the first letter upper-cased, anything but D..Z becomes I, then ":".
[[nodiscard]] std::string drive_letter_rule(std::string_view letter);
// 5, 15, 30 or 60 minutes.
[[nodiscard]] std::int32_t interval_rule(std::int64_t minutes);
// Whether the cloud-drive features are active.
[[nodiscard]] bool cloud_enabled(const Settings& settings);

// "light", "dark" or "system".
[[nodiscard]] std::string_view theme_name(Theme theme);
// "light"/"dark"/"system" in any letter case; false for anything else.
[[nodiscard]] bool parse_theme_name(std::string_view text, Theme& theme);

// A service base URL longer than 8 characters loses its trailing "/" characters; the first 8
// ("https://") are never touched.
[[nodiscard]] std::string trim_service_url(std::string_view url);

// The sync root under the user's profile folder: "Tovix Cloud" for the signed-in user's own
// vault, "Tovix Cloud (label)" while a second account's vault is active. UTF-8.
[[nodiscard]] std::string sync_root_path(std::string_view profile, const Settings& settings);
// A secondary root's label: the source's A-Z, a-z, 0-9, "-", ".", "_" and "@", at most 44 of
// them; "vault2" when none is left.
[[nodiscard]] std::string sync_root_label(std::string_view source);

// Whether config.json text is a whole document as the hub writes it: an object whose every
// string, array and object is closed, with nothing but whitespace after it. A file cut short by
// a crash fails this even where the lenient reader would accept its first part.
[[nodiscard]] bool is_complete_config(std::string_view text);

}  // namespace hub::core

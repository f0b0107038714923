// The process-wide settings block behind the state lock, config.json on disk, the hub's values
// under HKEY_CURRENT_USER\Software\Tovix\Cloud, and the small file and registry routines the
// other modules share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/core/locks_win.h"
#include "hub/core/settings.h"

namespace hub::core {

inline constexpr wchar_t kCloudKey[] = L"Software\\Tovix\\Cloud";
inline constexpr wchar_t kThemeModeValue[] = L"ThemeMode";
inline constexpr wchar_t kSyncTokenValue[] = L"SyncToken";
inline constexpr wchar_t kInstalledBuildValue[] = L"InstalledBuild";
inline constexpr std::uint32_t kBuildNumber = 510;

// The block itself. Outside start-up, reach it only with the state lock held.
Settings& settings_block();

// Copies taken under the state lock, for code that must not hold it (requests, file work).
[[nodiscard]] Settings settings_copy();
[[nodiscard]] std::string current_service_url();
[[nodiscard]] std::string current_sync_token();

// Where config.json lives; set once at start-up before the first load or save.
void set_config_path(std::wstring path);
[[nodiscard]] std::wstring config_path();

// A shell folder (CSIDL_*) as UTF-8; empty when the shell does not give it.
[[nodiscard]] std::string shell_folder(int csidl);

// The user's profile folder, where the sync roots live: the shell's, else USERPROFILE, else "C:".
// Tests and developers may point it at another folder.
inline constexpr wchar_t kProfileDirOverride[] = L"TOVIX_HUB_PROFILE_DIR";
[[nodiscard]] std::wstring profile_folder();

// The user's standard folders and the sync root, for the folder rules of the settings.
[[nodiscard]] FolderContext folder_context();

// Reads config.json (or, when a crash left only a complete config.json.tmp, that one) into the
// block. Start-up only. A file that is there but cannot be read, is not a settings object or is
// damaged is never lost: before any save its bytes are kept beside it ("config.json.unreadable",
// time-stamped when that name is taken) and one activity line says so. When even that fails
// (another program holds the file), saves leave config.json alone until one manages to keep it.
enum class ConfigLoad {
    Loaded,    // the settings came from a whole file
    Missing,   // no file (or an empty one): the defaults, as on a first start
    Damaged,   // what the lenient reader took from a damaged file is in use; the file is kept
    Unusable,  // unreadable or not a settings object: the defaults are in use; the file is kept
};
ConfigLoad load_config_file();
// Where the last unusable config.json was kept; empty when none was.
[[nodiscard]] std::wstring kept_config_path();
// Applies a JSON object to the block under the state lock (the managed-device policy's path).
void load_settings_object(const JsonNode& object, bool seed_mode);

// Writes config.json from a copy of the block and updates "SyncToken". Any thread. Saves are
// serialised, also between processes, so the copy taken last is the one that lands, and
// config.json is replaced only by a complete new file.
void save_settings();

// "ThemeMode": read at start-up (a missing or invalid value is written from the block);
// written when the user picks a theme.
void read_theme();
void write_theme(Theme theme);

// The whole file, at most 8 MiB; nothing for a missing, unreadable, empty or larger file.
[[nodiscard]] std::optional<std::string> read_whole_file(const std::wstring& path);
// The same, telling why there is nothing.
enum class FileRead { Ok, Missing, Empty, TooLarge, Unreadable };
struct WholeFile {
    FileRead result = FileRead::Missing;
    std::string data;  // with Ok
    DWORD error = 0;   // the system's error with Missing and Unreadable
};
[[nodiscard]] WholeFile read_file_checked(const std::wstring& path);
// Creates the folder and each missing parent; failures are ignored.
void create_folder_with_parents(std::wstring_view path);

// Registry routines; failures are silent.
void reg_write_number(const wchar_t* key, const wchar_t* name, std::uint32_t value);
void reg_write_text(const wchar_t* key, const wchar_t* name, std::wstring_view text, DWORD type = REG_SZ);
void reg_write_default_text_hklm(const wchar_t* key, std::wstring_view text);
void reg_delete_value(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view = 0);
// REG_SZ or REG_EXPAND_SZ under HKEY_CURRENT_USER, at most capacity - 1 units; empty when
// missing or of another type.
[[nodiscard]] std::wstring reg_read_text(const wchar_t* key, const wchar_t* name, std::size_t capacity = 512);
// The same under any root, converted to UTF-8 (at most 319 units read, capacity bytes kept).
[[nodiscard]] std::string reg_read_text_utf8(HKEY root, const wchar_t* key, const wchar_t* name,
                                             std::size_t capacity_bytes);
// A REG_DWORD under HKEY_CURRENT_USER; nothing for a missing value or another type.
[[nodiscard]] std::optional<std::uint32_t> reg_read_number(const wchar_t* key, const wchar_t* name);

}  // namespace hub::core

#include "hub/core/settings_store_win.h"

#include <shlobj.h>

#include <cwchar>
#include <mutex>
#include <vector>

#include "hub/core/activity_notes.h"
#include "hub/core/file_replace_win.h"
#include "hub/core/handles_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"

namespace hub::core {

namespace {

constexpr std::uint64_t kMaxWholeFile = 8u << 20;  // 8 MiB
// Saves of every hub process of this session take turns, so two processes never write
// config.json.tmp at once and the copy taken last is the one that lands.
constexpr wchar_t kSaveMutexName[] = L"Local\\TovixCloudConfigSaveV1";
constexpr DWORD kSaveWaitMs = 10'000;

Settings g_settings;
std::wstring g_config_path;

// A config.json that was there but could not be used must never be replaced by a save before
// its bytes are kept under another name. Set at load when keeping them failed (the file is held
// open by another program); every save tries again and writes config.json only once they are.
std::mutex g_unusable_mutex;
bool g_unusable_pending = false;
std::wstring g_kept_config_path;

// Another program (a backup tool, an antivirus scanner, an editor) may hold the file for a
// moment; reading waits this long for it.
constexpr int kLockedReadAttempts = 10;
constexpr DWORD kLockedReadPauseMs = 100;

std::string ansi_to_utf8(std::string_view text) {
    if (text.empty() || text.size() > 0x7FFFFFFF) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide_to_utf8(wide);
}

std::wstring temp_config_path() { return g_config_path + L".tmp"; }

// Writes the whole text to a new file that nobody else may open meanwhile, then flushes it.
bool write_new_file(const std::wstring& path, std::string_view text, DWORD disposition = CREATE_ALWAYS) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data() + done, piece, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return FlushFileBuffers(file.get()) != 0;
}

std::wstring file_name_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// "config.json.unreadable", or, when that exists, the same with the local time appended
// ("config.json.unreadable.20261212-144347", then "-2", "-3" ...).
std::vector<std::wstring> kept_config_names(const std::wstring& path) {
    std::vector<std::wstring> names{path + L".unreadable"};
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32] = {};
    std::swprintf(stamp, 32, L".%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                  now.wSecond);
    names.push_back(path + L".unreadable" + stamp);
    for (int n = 2; n <= 9; ++n) names.push_back(names[1] + L"-" + std::to_wstring(n));
    return names;
}

// Keeps the unusable file's bytes under a new name beside it, never replacing anything. With the
// bytes in hand they are written out; otherwise the file is copied, or else renamed. Returns the
// name used, or nothing when the bytes could not be kept.
std::optional<std::wstring> keep_unusable_config(const std::wstring& path, const std::optional<std::string>& bytes) {
    for (const std::wstring& name : kept_config_names(path)) {
        if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        if (bytes) {
            if (write_new_file(name, *bytes, CREATE_NEW)) return name;
            DeleteFileW(name.c_str());
        }
        if (CopyFileW(path.c_str(), name.c_str(), TRUE)) return name;
        if (MoveFileW(path.c_str(), name.c_str())) return name;
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether config.json may be replaced: true unless an unusable file still waits to be kept, in
// which case keeping it is tried again now.
bool unusable_config_kept() {
    std::lock_guard<std::mutex> guard(g_unusable_mutex);
    if (!g_unusable_pending) return true;
    const std::optional<std::wstring> kept = keep_unusable_config(g_config_path, std::nullopt);
    if (!kept) return false;
    g_unusable_pending = false;
    g_kept_config_path = *kept;
    note_activity(wide_to_utf8(L"Settings file " + file_name_of(g_config_path) + L" was kept as " +
                               file_name_of(*kept) + L"; settings are saved again."));
    return true;
}

void update_sync_token_value(const std::string& token) {
    if (is_sync_token(token)) {
        reg_write_text(kCloudKey, kSyncTokenValue, utf8_to_wide(token, 300));
    } else {
        reg_delete_value(HKEY_CURRENT_USER, kCloudKey, kSyncTokenValue);
    }
}

}  // namespace

Settings& settings_block() { return g_settings; }

Settings settings_copy() {
    Lock lock(state_lock());
    return g_settings;
}

std::string current_service_url() {
    Lock lock(state_lock());
    return cap_field(g_settings.service_url, field::kServiceUrl);
}

std::string current_sync_token() {
    Lock lock(state_lock());
    return cap_field(g_settings.sync_token, field::kSyncToken);
}

void set_config_path(std::wstring path) { g_config_path = std::move(path); }

std::wstring config_path() { return g_config_path; }

std::string shell_folder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return wide_to_utf8(path);
}

std::wstring profile_folder() {
    wchar_t override_dir[260] = {};
    const DWORD o = GetEnvironmentVariableW(kProfileDirOverride, override_dir, 260);
    if (o > 0 && o < 260) return override_dir;
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path)) && path[0]) return path;
    wchar_t env[260] = {};
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", env, 260);
    if (n > 0 && n < 260) return env;
    return L"C:";
}

FolderContext folder_context() {
    FolderContext folders;
    folders.desktop = shell_folder(CSIDL_DESKTOPDIRECTORY);
    folders.documents = shell_folder(CSIDL_PERSONAL);
    folders.pictures = shell_folder(CSIDL_MYPICTURES);
    folders.videos = shell_folder(CSIDL_MYVIDEO);
    folders.music = shell_folder(CSIDL_MYMUSIC);
    folders.profile = wide_to_utf8(profile_folder());
    folders.sync_root = sync_root_path(folders.profile, settings_copy());
    folders.data_folder = wide_to_utf8(app_context().data_folder);
    folders.decode_non_utf8 = ansi_to_utf8;
    return folders;
}

ConfigLoad load_config_file() {
    if (g_config_path.empty()) return ConfigLoad::Missing;
    WholeFile file = read_file_checked(g_config_path);
    for (int attempt = 1; attempt < kLockedReadAttempts && file.result == FileRead::Unreadable &&
                          (file.error == ERROR_SHARING_VIOLATION || file.error == ERROR_LOCK_VIOLATION);
         ++attempt) {
        Sleep(kLockedReadPauseMs);
        file = read_file_checked(g_config_path);
    }
    std::optional<std::string> text;
    switch (file.result) {
        case FileRead::Missing: {
            // A save that died between writing the new file and moving it into place leaves the
            // finished file beside a missing config.json; a cut one is ignored.
            text = read_whole_file(temp_config_path());
            if (!text || !is_complete_config(*text)) return ConfigLoad::Missing;
            break;
        }
        case FileRead::Empty:
            return ConfigLoad::Missing;  // nothing in it to lose
        case FileRead::Ok:
            text = std::move(file.data);
            break;
        case FileRead::TooLarge:
        case FileRead::Unreadable:
            break;
    }
    bool loaded = false;
    if (text) {
        if (auto doc = json_parse_document(*text); doc && doc->root().is_object()) {
            const FolderContext folders = folder_context();
            Lock lock(state_lock());
            settings_load(g_settings, doc->root(), false, folders);
            loaded = true;
        }
        // A whole document is the usual case. The lenient reader also takes the first part of a
        // damaged one (cut short, a NUL byte inside, something after it); the next save would
        // drop the rest, so that file is kept as well.
        if (loaded && is_complete_config(*text)) return ConfigLoad::Loaded;
    }

    // The file is there but unusable or damaged: its bytes are kept before any save.
    const std::wstring name = file_name_of(g_config_path);
    const std::wstring in_use = loaded ? L"what could be read from it is in use" : L"default settings are in use";
    std::lock_guard<std::mutex> guard(g_unusable_mutex);
    if (const std::optional<std::wstring> kept = keep_unusable_config(g_config_path, text)) {
        g_kept_config_path = *kept;
        note_activity(wide_to_utf8(L"Settings file " + name + L" could not be read in full; it was kept as " +
                                   file_name_of(*kept) + L" and " + in_use + L"."));
    } else {
        g_unusable_pending = true;
        note_activity(wide_to_utf8(L"Settings file " + name +
                                   L" could not be read (it may be in use by another program); " + in_use +
                                   L" and it will not be overwritten until it can be kept."));
    }
    return loaded ? ConfigLoad::Damaged : ConfigLoad::Unusable;
}

std::wstring kept_config_path() {
    std::lock_guard<std::mutex> guard(g_unusable_mutex);
    return g_kept_config_path;
}

void load_settings_object(const JsonNode& object, bool seed_mode) {
    const FolderContext folders = folder_context();
    Lock lock(state_lock());
    settings_load(g_settings, object, seed_mode, folders);
}

void save_settings() {
    UniqueKernel mutex(CreateMutexW(nullptr, FALSE, kSaveMutexName));
    bool owned = false;
    if (mutex) {
        const DWORD wait = WaitForSingleObject(mutex.get(), kSaveWaitMs);
        owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    // The copy is taken after the turn is ours, so a later change always reaches the file.
    const Settings copy = settings_copy();
    const std::string text = settings_to_config_json(copy, folder_context());
    if (!g_config_path.empty() && !text.empty() && unusable_config_kept()) {
        const std::wstring temp = temp_config_path();
        if (write_new_file(temp, text)) {
            replace_file(temp, g_config_path);
        } else {
            // Another writer holds the temporary file (only without the save mutex); it is theirs.
            if (GetLastError() != ERROR_SHARING_VIOLATION) DeleteFileW(temp.c_str());
        }
    }
    update_sync_token_value(copy.sync_token);
    if (owned) ReleaseMutex(mutex.get());
}

void read_theme() {
    std::wstring value;
    {
        UniqueKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kCloudKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
            wchar_t buffer[32] = {};
            DWORD type = 0;
            DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
            if (RegQueryValueExW(key.get(), kThemeModeValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                                 &bytes) == ERROR_SUCCESS &&
                type == REG_SZ) {
                buffer[31] = L'\0';
                value = buffer;
            }
        }
    }
    Theme theme = Theme::System;
    if (!value.empty() && parse_theme_name(wide_to_utf8(value), theme)) {
        Lock lock(state_lock());
        g_settings.theme = theme;
        return;
    }
    Theme current;
    {
        Lock lock(state_lock());
        current = g_settings.theme;
    }
    write_theme(current);
}

void write_theme(Theme theme) {
    reg_write_text(kCloudKey, kThemeModeValue, utf8_to_wide(theme_name(theme)));
}

WholeFile read_file_checked(const std::wstring& path) {
    WholeFile out;
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        out.error = GetLastError();
        out.result = (out.error == ERROR_FILE_NOT_FOUND || out.error == ERROR_PATH_NOT_FOUND) ? FileRead::Missing
                                                                                              : FileRead::Unreadable;
        return out;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        out.error = GetLastError();
        out.result = FileRead::Unreadable;
        return out;
    }
    if (size.QuadPart <= 0) {
        out.result = FileRead::Empty;
        return out;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxWholeFile) {
        out.result = FileRead::TooLarge;
        return out;
    }
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &got, nullptr)) {
            out.error = GetLastError();
            out.result = FileRead::Unreadable;
            return out;
        }
        if (got == 0) break;  // the file shrank while we read it
        done += got;
    }
    data.resize(done);
    out.result = data.empty() ? FileRead::Empty : FileRead::Ok;
    out.data = std::move(data);
    return out;
}

std::optional<std::string> read_whole_file(const std::wstring& path) {
    WholeFile file = read_file_checked(path);
    if (file.result != FileRead::Ok) return std::nullopt;
    return std::move(file.data);
}

void create_folder_with_parents(std::wstring_view path) {
    std::wstring p(path.substr(0, std::min<std::size_t>(path.size(), 259)));
    while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
    for (std::size_t i = 3; i < p.size(); ++i) {
        if (p[i] == L'\\' || p[i] == L'/') CreateDirectoryW(p.substr(0, i).c_str(), nullptr);
    }
    if (!p.empty()) CreateDirectoryW(p.c_str(), nullptr);
}

void reg_write_number(const wchar_t* key, const wchar_t* name, std::uint32_t value) {
    UniqueKey k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, k.put(), nullptr) != ERROR_SUCCESS) {
        return;
    }
    const DWORD v = value;
    RegSetValueExW(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

namespace {

void set_text_value(HKEY root, const wchar_t* key, const wchar_t* name, std::wstring_view text, DWORD type) {
    UniqueKey k;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, k.put(), nullptr) != ERROR_SUCCESS) return;
    const std::wstring value(text);
    RegSetValueExW(k.get(), name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

void reg_write_text(const wchar_t* key, const wchar_t* name, std::wstring_view text, DWORD type) {
    set_text_value(HKEY_CURRENT_USER, key, name, text, type);
}

void reg_write_default_text_hklm(const wchar_t* key, std::wstring_view text) {
    set_text_value(HKEY_LOCAL_MACHINE, key, nullptr, text, REG_SZ);
}

void reg_delete_value(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view) {
    UniqueKey k;
    if (RegOpenKeyExW(root, key, 0, KEY_SET_VALUE | view, k.put()) != ERROR_SUCCESS) return;
    RegDeleteValueW(k.get(), name);
}

namespace {

std::wstring read_text_value(HKEY root, const wchar_t* key, const wchar_t* name, std::size_t capacity) {
    if (capacity == 0) return {};
    UniqueKey k;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, k.put()) != ERROR_SUCCESS) return {};
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(k.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 2, L'\0');
    bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
        ERROR_SUCCESS) {
        return {};
    }
    // Stored strings need not be terminated; stop at the first NUL or the data's end.
    std::wstring value(buffer.data(), std::wcslen(buffer.data()));
    value.resize(wide_prefix_length(value, capacity - 1));
    return value;
}

}  // namespace

std::wstring reg_read_text(const wchar_t* key, const wchar_t* name, std::size_t capacity) {
    return read_text_value(HKEY_CURRENT_USER, key, name, capacity);
}

std::string reg_read_text_utf8(HKEY root, const wchar_t* key, const wchar_t* name, std::size_t capacity_bytes) {
    return wide_to_utf8(read_text_value(root, key, name, 320), capacity_bytes);
}

std::optional<std::uint32_t> reg_read_number(const wchar_t* key, const wchar_t* name) {
    UniqueKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, k.put()) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegQueryValueExW(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        return std::nullopt;
    }
    return value;
}

}  // namespace hub::core

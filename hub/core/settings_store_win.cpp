#include "hub/core/settings_store_win.h"

#include <shlobj.h>

#include <vector>

#include "hub/core/handles_win.h"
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

std::string ansi_to_utf8(std::string_view text) {
    if (text.empty() || text.size() > 0x7FFFFFFF) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide_to_utf8(wide);
}

std::wstring temp_config_path() { return g_config_path + L".tmp"; }

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Writes the whole text to a new file that nobody else may open meanwhile, then flushes it.
bool write_new_file(const std::wstring& path, std::string_view text) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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

// Puts the finished temporary file in place of config.json. config.json is never removed before
// its replacement is in place: when every attempt fails the old file stays and the temporary
// file goes.
void move_into_place(const std::wstring& temp, const std::wstring& target) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
        Sleep(40);
    }
    if (file_exists(target)) {
        if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) return;
    } else if (MoveFileW(temp.c_str(), target.c_str())) {
        return;
    }
    DeleteFileW(temp.c_str());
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

FolderContext folder_context() {
    FolderContext folders;
    folders.desktop = shell_folder(CSIDL_DESKTOPDIRECTORY);
    folders.documents = shell_folder(CSIDL_PERSONAL);
    folders.pictures = shell_folder(CSIDL_MYPICTURES);
    folders.videos = shell_folder(CSIDL_MYVIDEO);
    folders.music = shell_folder(CSIDL_MYMUSIC);
    std::string profile = shell_folder(CSIDL_PROFILE);
    if (profile.empty()) {
        wchar_t env[260] = {};
        const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", env, 260);
        if (n > 0 && n < 260) profile = wide_to_utf8(env);
    }
    folders.sync_root = sync_root_path(profile, settings_copy());
    folders.decode_non_utf8 = ansi_to_utf8;
    return folders;
}

bool load_config_file() {
    if (g_config_path.empty()) return false;
    std::optional<std::string> text = read_whole_file(g_config_path);
    if (!text && !file_exists(g_config_path)) {
        // A save that died between writing the new file and moving it into place leaves the
        // finished file beside a missing config.json; a cut one is ignored.
        text = read_whole_file(temp_config_path());
        if (text && !is_complete_config(*text)) text.reset();
    }
    if (!text) return false;
    auto doc = json_parse_document(*text);
    if (!doc || !doc->root().is_object()) return false;
    const FolderContext folders = folder_context();
    Lock lock(state_lock());
    settings_load(g_settings, doc->root(), false, folders);
    return true;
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
    if (!g_config_path.empty() && !text.empty()) {
        const std::wstring temp = temp_config_path();
        if (write_new_file(temp, text)) {
            move_into_place(temp, g_config_path);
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

std::optional<std::string> read_whole_file(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > kMaxWholeFile) {
        return std::nullopt;
    }
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &got, nullptr)) {
            return std::nullopt;
        }
        if (got == 0) break;  // the file shrank while we read it
        done += got;
    }
    data.resize(done);
    if (data.empty()) return std::nullopt;
    return data;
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

/*
 * Applies the Explorer integration tables to this PC: it copies the embedded icon into the data
 * folder, writes and deletes registry values under the current user or local machine, decorates
 * the sync root with desktop.ini and a read-only attribute, and runs the hidden pin command. The
 * branding functions first pass the letter through branding_letter(), so their keys only ever name
 * D to Z in upper case. register_explorer_integration() chains prepare_icon(), write_values(), one
 * shell association notice per process and the Quick Access pin, in that order. A value whose key
 * cannot be created is skipped, and the remaining values are still written.
 */
#include "hub/drive/explorer_integration_win.h"

#include <shlobj.h>

#include <atomic>
#include <cstring>

#include "hub/core/handles_win.h"
#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"

namespace hub::drive {

namespace {

using hub::core::UniqueFile;
using hub::core::UniqueKernel;
using hub::core::UniqueKey;
using hub::core::utf8_to_wide;
using hub::core::wide_to_utf8;

// Icons larger than this are not compared with the file on disk; they are rewritten on every call.
constexpr std::uint64_t kMaxIconBytes = 524'288;
// The pin waits at most this long for its process; after that the process keeps running and the
// flag is set anyway.
constexpr DWORD kPinWaitMs = 6'000;

// Set by the first register_explorer_integration() of the process, so SHChangeNotify is sent once
// per process, also across threads.
std::atomic<bool> g_announced{false};

HKEY root_of(Hive hive) { return hive == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Falls back to a folder under the local application data folder when the app context has no data
// folder; it is empty when that lookup fails too, which makes prepare_icon() use the program's own
// icon.
std::wstring icon_folder() {
    const std::wstring& data = hub::core::app_context().data_folder;
    if (!data.empty()) return data;
    wchar_t local[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local))) return {};
    return std::wstring(local) + L"\\TovixCloud";
}

// The bytes of one of the program's RCDATA resources; empty when there is none.
std::string_view resource_bytes(int id) {
    // The view points into the loaded executable image, so it stays valid while the process runs
    // and needs no freeing.
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(module, found);
    if (!data || size == 0) return {};
    return {static_cast<const char*>(data), size};
}

bool write_whole(const std::wstring& path, std::string_view bytes, DWORD share) {
    // CREATE_ALWAYS truncates an existing file, and it fails on a hidden, system or read-only
    // file, so callers reset the attributes first.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    // A short write counts as a failure, so the caller falls back rather than referring to a
    // truncated file.
    return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// ",0" selects the first icon inside the program file; the result is empty when the program path
// is unknown.
std::wstring program_reference() {
    const std::wstring& exe = hub::core::app_context().program_path;
    return exe.empty() ? std::wstring() : exe + L",0";
}

// A REG_SZ or REG_EXPAND_SZ value, at most max_units units; nothing when missing.
std::optional<std::string> read_text(HKEY root, const std::string& key, const wchar_t* name, std::size_t max_units) {
    UniqueKey k;
    if (RegOpenKeyExW(root, utf8_to_wide(key).c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return std::nullopt;
    // The query may fill one unit more than max_units, and the last unit stays zero, so
    // buffer.data() is always terminated, even when the stored text lacks a terminator. A longer
    // value fails the query and reads as missing.
    std::vector<wchar_t> buffer(max_units + 2, L'\0');
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    return wide_to_utf8(buffer.data());
}

std::wstring utf16le_with_bom(std::string_view utf8) {
    return L"\uFEFF" + utf8_to_wide(utf8);
}

void pin_to_quick_access(const std::wstring& root) {
    {
        // The flag is read under the state lock, but the lock is released before the process
        // starts, so the wait does not hold it.
        hub::core::Lock lock(hub::core::state_lock());
        if (hub::core::settings_block().pinned_quick_access) return;
    }
    std::wstring command = utf8_to_wide(quick_access_pin_command(wide_to_utf8(root)));
    command.resize(std::min<std::size_t>(command.size(), 774));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command buffer, hence the non-const data();
    // CREATE_NO_WINDOW and SW_HIDE keep any console out of sight.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &process)) {
        UniqueKernel owned_process(process.hProcess);
        UniqueKernel owned_thread(process.hThread);
        // The wait result is ignored: a pin that times out or fails is not retried.
        WaitForSingleObject(owned_process.get(), kPinWaitMs);
    }
    // Tried once per settings file, whether or not it worked.
    {
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::settings_block().pinned_quick_access = true;
    }
    // The flag persists through the settings file, so later runs skip the pin.
    hub::core::save_settings();
}

}  // namespace

// Example: with a known data folder and a usable icon resource, the result is the icon file's path
// plus ",0" once the file matches. When the folder is unknown, the resource has 63 bytes or fewer,
// or the write fails, it is the program path plus ",0", or empty when that path is unknown too.
std::wstring prepare_icon() {
    const std::wstring folder = icon_folder();
    const std::string_view bytes = resource_bytes(kIconResourceId);
    if (folder.empty() || bytes.size() <= 63) return program_reference();
    // Its result is not checked; a folder that could not be made shows up as a failed write.
    hub::core::create_folder_with_parents(folder);
    const std::wstring path = folder + L"\\" + utf8_to_wide(kIconFileName);
    bool in_place = false;
    if (bytes.size() <= kMaxIconBytes) {
        const std::optional<std::string> current = hub::core::read_whole_file(path);
        // A file that already matches is left untouched, so repeated calls do not rewrite it.
        in_place = current && *current == bytes;
    }
    if (!in_place) {
        // Clearing hidden, system and read-only lets CREATE_ALWAYS replace the file;
        // FILE_SHARE_READ lets readers open it during the write.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        in_place = write_whole(path, bytes, FILE_SHARE_READ);
    }
    return in_place ? path + L",0" : program_reference();
}

void write_values(const std::vector<RegValue>& values) {
    for (const RegValue& v : values) {
        UniqueKey key;
        // RegCreateKeyExW opens the key, or creates it together with any missing parents.
        if (RegCreateKeyExW(root_of(v.hive), utf8_to_wide(v.key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                            nullptr) != ERROR_SUCCESS) {
            continue;
        }
        const std::wstring name = utf8_to_wide(v.name);
        // A null name addresses the key's default value.
        const wchar_t* value_name = v.name.empty() ? nullptr : name.c_str();
        if (v.kind == RegKind::Dword) {
            const DWORD number = v.number;
            RegSetValueExW(key.get(), value_name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
        } else {
            const std::wstring text = utf8_to_wide(v.text);
            // The size counts the terminating zero, which REG_SZ and REG_EXPAND_SZ data carry.
            RegSetValueExW(key.get(), value_name, 0, v.kind == RegKind::ExpandSz ? REG_EXPAND_SZ : REG_SZ,
                           reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        }
    }
}

void apply_removals(const std::vector<RegRemoval>& removals) {
    for (const RegRemoval& r : removals) {
        const std::wstring key = utf8_to_wide(r.key);
        if (r.value) {
            UniqueKey k;
            // A key that cannot be opened is skipped, so a value that is already gone is not an
            // error.
            if (RegOpenKeyExW(root_of(r.hive), key.c_str(), 0, KEY_SET_VALUE, k.put()) == ERROR_SUCCESS) {
                RegDeleteValueW(k.get(), utf8_to_wide(*r.value).c_str());
            }
        } else {
            // RegDeleteKeyW then removes the key itself should it still be there; both results are
            // ignored.
            RegDeleteTreeW(root_of(r.hive), key.c_str());
            RegDeleteKeyW(root_of(r.hive), key.c_str());
        }
    }
}

void write_drive_branding(char letter, const std::wstring& icon_reference) {
    const std::optional<char> l = branding_letter(letter);
    if (!l) return;
    std::vector<RegRemoval> stale;
    // The stale values are deleted before the branding is written, and both steps use the
    // normalized letter, so a lower-case letter reaches the same key.
    for (const std::string& value : mount_point_stale_values()) stale.push_back({Hive::CurrentUser, mount_points_key(*l), value});
    apply_removals(stale);
    write_values(drive_branding_values(*l, wide_to_utf8(icon_reference)));
}

void remove_drive_branding(char letter) { apply_removals(drive_branding_removals(letter)); }

bool drive_branding_in_place(char letter, const std::wstring& icon_reference) {
    const std::optional<char> l = branding_letter(letter);
    if (!l) return false;
    // Reads under the current user only; a value longer than its cap reads as missing, so
    // branding_in_place() gets nothing for it.
    const std::string drives = std::string("Software\\Classes\\Applications\\Explorer.exe\\Drives\\") + *l;
    BrandingSeen seen;
    seen.icon = read_text(HKEY_CURRENT_USER, drives + "\\DefaultIcon", nullptr, 290);
    seen.label = read_text(HKEY_CURRENT_USER, drives + "\\DefaultLabel", nullptr, 158);
    seen.mount_label = read_text(HKEY_CURRENT_USER, mount_points_key(*l), L"_LabelFromReg", 158);
    return branding_in_place(*l, wide_to_utf8(icon_reference), seen);
}

std::uint32_t prepare_sync_root_folder(const std::wstring& root, const std::wstring& icon_reference) {
    // An empty root returns ERROR_PATH_NOT_FOUND without touching the disk.
    if (root.empty()) return ERROR_PATH_NOT_FOUND;
    // Its result is not checked; the attribute test below decides whether the folder exists.
    hub::core::create_folder_with_parents(root);
    const DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // Created again to learn why it cannot be.
        if (!CreateDirectoryW(root.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            // ERROR_ALREADY_EXISTS here means that a file, not a folder, holds the name, and it is
            // reported as ERROR_DIRECTORY.
            return error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error;
        }
    }
    // Decoration needs both the program path and an icon reference; without them the folder is
    // only created and made read-only.
    if (!hub::core::app_context().program_path.empty() && !icon_reference.empty()) {
        const std::wstring text = utf16le_with_bom(desktop_ini_text(wide_to_utf8(icon_reference)));
        const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        const std::wstring ini = root + L"\\desktop.ini";
        // Text longer than 3071 bytes is written without comparing; otherwise the file is read,
        // and it is rewritten only when its bytes differ.
        const std::optional<std::string> current = bytes.size() <= 3071 ? hub::core::read_whole_file(ini) : std::nullopt;
        if (!current || *current != bytes) {
            SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
            // Share mode 0 keeps other handles out during the write. Hidden and system are set
            // only after a successful write, so a failed write leaves the attributes cleared.
            if (write_whole(ini, bytes, 0)) SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
        }
    }
    // The read-only attribute is what makes Explorer read desktop.ini.
    const DWORD now = GetFileAttributesW(root.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && !(now & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(root.c_str(), now | FILE_ATTRIBUTE_READONLY);
    }
    // Returns 0 even when desktop.ini or the read-only attribute could not be set; only the
    // folder's existence counts.
    return 0;
}

void register_explorer_integration(const std::wstring& root) {
    const std::wstring& exe = hub::core::app_context().program_path;
    // Nothing is written without both paths, so integration_values() never gets an empty
    // executable or root.
    if (exe.empty() || root.empty()) return;
    const std::wstring icon = prepare_icon();
    write_values(integration_values(wide_to_utf8(exe), wide_to_utf8(icon), wide_to_utf8(root)));
    // SHCNE_ASSOCCHANGED makes the shell reload file associations, so the stub type and verbs show
    // without a restart; exchange lets only the first caller send it.
    if (!g_announced.exchange(true)) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    // Runs even when registry writes failed; on the first run it blocks for up to kPinWaitMs.
    pin_to_quick_access(root);
}

}  // namespace hub::drive

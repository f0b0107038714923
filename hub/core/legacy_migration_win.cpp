/*
 * Retires the older programs in a fixed order. Their processes are asked to close and then ended,
 * so their files are no longer in use. Next, their autostart is handed to the hub, and their
 * shortcuts, uninstall entries and files are removed. No step reports failure, and each later step
 * runs whatever the earlier ones did.
 */
#include "hub/core/legacy_migration_win.h"

#include <windows.h>

#include <shlobj.h>
#include <tlhelp32.h>

#include <vector>

#include "hub/core/command_line.h"
#include "hub/core/handles_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"

namespace hub::core {

namespace {

constexpr const wchar_t* kLegacyExecutables[] = {L"Tovix-Fendrix.exe", L"TovixCloudDrive.exe"};
// These names serve as the autostart value names and also as the uninstall key names.
constexpr const wchar_t* kLegacyRunValues[] = {L"TovixFendrix", L"TovixCloudDrive"};
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

struct CloseContext {
    DWORD pid;
};

// EnumWindows callback that posts WM_CLOSE to every top-level window of the process in the
// context. It returns TRUE so that every window is visited.
BOOL CALLBACK post_close(HWND window, LPARAM param) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == reinterpret_cast<CloseContext*>(param)->pid) PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// Walks a process snapshot and collects the ids whose executable name matches a legacy name,
// ignoring case. Id 0 and this process are skipped. A failed snapshot gives an empty list.
std::vector<DWORD> legacy_process_ids() {
    std::vector<DWORD> pids;
    UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return pids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
        for (const wchar_t* name : kLegacyExecutables) {
            if (lstrcmpiW(entry.szExeFile, name) == 0) pids.push_back(entry.th32ProcessID);
        }
    }
    return pids;
}

void stop_legacy_processes() {
    const std::vector<DWORD> pids = legacy_process_ids();
    if (pids.empty()) return;
    for (DWORD pid : pids) {
        CloseContext context{pid};
        EnumWindows(post_close, reinterpret_cast<LPARAM>(&context));
    }
    // The programs get 250 ms to close on their own. Any process that can still be opened with
    // terminate rights is then ended, with up to 1.5 s each to exit. One that already exited
    // cannot be opened and is skipped.
    Sleep(250);
    for (DWORD pid : pids) {
        UniqueKernel process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
        if (!process) continue;
        TerminateProcess(process.get(), 0);
        WaitForSingleObject(process.get(), 1500);
    }
}

// Autostart moves to the hub only when a legacy value was present and the hub has none of its own.
// An existing hub entry is never overwritten. The legacy values are removed in every case.
void hand_over_autostart(const std::wstring& program_path) {
    bool legacy_autostart = false;
    for (const wchar_t* value : kLegacyRunValues) {
        if (!reg_read_text_utf8(HKEY_CURRENT_USER, kRunKey, value, 512).empty()) legacy_autostart = true;
    }
    const bool has_own = !reg_read_text(kRunKey, kRunValue, 600).empty();
    if (legacy_autostart && !has_own && !program_path.empty()) {
        reg_write_text(kRunKey, kRunValue, utf8_to_wide(autostart_command(wide_to_utf8(program_path)), 291));
    }
    for (const wchar_t* value : kLegacyRunValues) remove_run_value(value);
}

void remove_shortcuts() {
    const std::vector<std::string> shell = {shell_folder(CSIDL_COMMON_DESKTOPDIRECTORY),
                                            shell_folder(CSIDL_DESKTOPDIRECTORY), shell_folder(CSIDL_COMMON_PROGRAMS),
                                            shell_folder(CSIDL_PROGRAMS)};
    std::vector<std::string> users;
    WIN32_FIND_DATAW found{};
    // Each directory name under C:\Users is a candidate profile. Together with the shell folders,
    // these names feed legacy_shortcuts, whose paths are then deleted.
    UniqueFind search(FindFirstFileW(L"C:\\Users\\*", &found));
    if (search) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) users.push_back(wide_to_utf8(found.cFileName));
        } while (FindNextFileW(search.get(), &found));
    }
    for (const std::string& path : legacy_shortcuts(shell, users, "C:\\Users")) {
        const std::wstring wide = utf8_to_wide(path);
        // Paths that do not exist are skipped. Attributes are reset first so that a read-only
        // shortcut can still be deleted.
        if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(wide.c_str());
    }
}

void remove_uninstall_entries() {
    using DeleteKeyEx = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
    // RegDeleteKeyExW is looked up at run time. With it, both the 64-bit and 32-bit views under
    // HKLM are cleared, plus HKCU. Without it, RegDeleteKeyW clears only the default views.
    const auto delete_key_ex = reinterpret_cast<DeleteKeyEx>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "RegDeleteKeyExW")));
    for (const wchar_t* name : kLegacyRunValues) {
        const std::wstring key = std::wstring(kUninstallKey) + name;
        if (delete_key_ex) {
            delete_key_ex(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
            delete_key_ex(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
            delete_key_ex(HKEY_CURRENT_USER, key.c_str(), 0, 0);
        } else {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
            RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        }
    }
    reg_write_text((std::wstring(kUninstallKey) + L"TovixCloud").c_str(), L"DisplayVersion", L"5.4.1");
}

// Removes the old executable and its .old and .ota.tmp files from the local app-data folder. The
// executable itself is spared when it is this very program, compared without regard to case.
void remove_legacy_files(const std::wstring& program_path, const std::wstring& data_folder) {
    wchar_t local[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)) && local[0]) {
        const std::wstring tovix = std::wstring(local) + L"\\Tovix";
        const std::wstring shield = tovix + L"\\Fendrix";
        CreateDirectoryW(tovix.c_str(), nullptr);
        CreateDirectoryW(shield.c_str(), nullptr);
        const std::wstring exe = shield + L"\\Tovix-Fendrix.exe";
        if (lstrcmpiW(exe.c_str(), program_path.c_str()) != 0) delete_file_patiently(exe);
        delete_file_patiently(exe + L".old");
        delete_file_patiently(exe + L".ota.tmp");
    }
    // Leftovers in the data folder are removed only when that folder is known.
    if (!data_folder.empty()) {
        delete_file_patiently(data_folder + L"\\TovixCloudDrive.exe");
        delete_file_patiently(data_folder + L"\\sync_shortcuts.ps1");
    }
}

}  // namespace

void migrate_legacy_programs(const std::wstring& program_path, const std::wstring& data_folder) {
    stop_legacy_processes();
    hand_over_autostart(program_path);
    remove_shortcuts();
    remove_uninstall_entries();
    remove_legacy_files(program_path, data_folder);
}

}  // namespace hub::core

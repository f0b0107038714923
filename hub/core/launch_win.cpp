/*
 * Starts a program as the signed-in user. running_elevated asks whether the current token is a
 * member of the Administrators group. When it is, launch_unelevated first tries to copy the
 * desktop shell's token into a primary token and start the program with it through
 * CreateProcessWithTokenW. When the process is not elevated, or any step of that fails, the start
 * falls back to ShellExecuteW "open".
 */
#include "hub/core/launch_win.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>


namespace hub::core {

namespace {

using CreateWithToken = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                      LPPROCESS_INFORMATION);

// Turns on SeIncreaseQuotaPrivilege in this process's token, if the token holds it, before the
// token-based start. Every failure here is ignored and the start goes ahead.
void enable_quota_privilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeIncreaseQuotaPrivilege", &privileges.Privileges[0].Luid)) {
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
    CloseHandle(token);
}

// The start with the desktop shell's token; false at any failed step.
bool start_with_shell_token(const std::wstring& file, const std::wstring& command_line, const std::wstring& folder) {
    // CreateProcessWithTokenW is looked up at run time. A missing module or export returns false,
    // so the caller falls back to the shell.
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    const auto create = advapi ? reinterpret_cast<CreateWithToken>(
                                     reinterpret_cast<void*>(GetProcAddress(advapi, "CreateProcessWithTokenW")))
                               : nullptr;
    if (!create) return false;
    HWND shell = GetShellWindow();
    DWORD shell_pid = 0;
    // There must be a shell window, and it must belong to another process. Borrowing this
    // process's own elevated token would not drop any rights.
    if (!shell || !GetWindowThreadProcessId(shell, &shell_pid) || shell_pid == 0 ||
        shell_pid == GetCurrentProcessId()) {
        return false;
    }
    enable_quota_privilege();
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shell_pid);
    if (!process) return false;
    HANDLE shell_token = nullptr;
    const BOOL opened = OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &shell_token);
    CloseHandle(process);
    if (!opened) return false;
    HANDLE primary = nullptr;
    // The shell's token is turned into a primary token with MAXIMUM_ALLOWED. Each handle is closed
    // as soon as the next step no longer needs it, so no failure path leaves one open.
    const BOOL duplicated =
        DuplicateTokenEx(shell_token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
    CloseHandle(shell_token);
    if (!duplicated) return false;
    // The call takes a writable, NUL-terminated buffer, not the string's own storage.
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL started = create(primary, 0, file.c_str(), line.data(), 0, nullptr,
                                folder.empty() ? nullptr : folder.c_str(), &startup, &info);
    CloseHandle(primary);
    if (!started) return false;
    // The new process's handles are not kept. The caller only learns that a start was made.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace

bool running_elevated() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    // When the membership check itself fails, the process counts as not elevated.
    if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

bool launch_unelevated(const std::wstring& file, const std::wstring& command_line, const std::wstring& folder,
                       const std::wstring& shell_parameters) {
    // The token start is tried only when elevated. The shell fallback passes shell_parameters, not
    // command_line.
    if (running_elevated() && start_with_shell_token(file, command_line, folder)) return true;
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", file.c_str(), shell_parameters.empty() ? nullptr : shell_parameters.c_str(),
                      folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL);
    // ShellExecuteW signals success with a value above 32; 32 and below are error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace hub::core

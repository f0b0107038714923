/*
 * Provides the Windows test helpers: a child process held through its process handle, polling with
 * eventually, message pumping, window lookup, whole-file reads and writes, a profile sandbox, and
 * drive-letter link requests to the test runner. The waits in answer_message_box, the link
 * requests and settle_sign_in all go through eventually, which checks its condition every 50 ms.
 * ProfileSandbox sets the profile override variable when built. When destroyed it waits for drive
 * requests, then removes drive definitions, branding and the Explorer registration, and only then
 * deletes the folder.
 */
#include "common/process_win.h"

#include <shlobj.h>

#include "hub/core/settings_store_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/explorer_integration_win.h"
#include "hub/drive/local_drive_win.h"
#include "hub/service/sign_in_win.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace hub::test {

std::wstring build_path(const std::wstring& relative) {
    wchar_t dir[1024] = {};
    const DWORD n = GetEnvironmentVariableW(L"TOVIX_BUILD_DIR", dir, 1024);
    // GetEnvironmentVariableW returns the needed size when the buffer is too small, so n >= 1024
    // means a longer value; that case and an unset variable both fall back to the current
    // directory ".".
    std::wstring base = (n > 0 && n < 1024) ? std::wstring(dir) : std::wstring(L".");
    return base + L"\\" + relative;
}

bool ChildProcess::start(const std::wstring& program, const std::wstring& arguments) {
    // The program is quoted as the first token so that a path with spaces still parses as one
    // argument zero.
    std::wstring line = L"\"" + program + L"\"";
    if (!arguments.empty()) line += L" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer,
    // not a temporary.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return false;
    }
    // Only the process handle is kept; the primary thread's handle is never used and is closed at
    // once.
    CloseHandle(pi.hThread);
    process_.reset(pi.hProcess);
    pid_ = pi.dwProcessId;
    return true;
}

std::optional<DWORD> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (!process_) return std::nullopt;
    // A timeout, a failed wait, or a limit too large for a DWORD all end in nothing here; the exit
    // code is read only after the process has signalled.
    if (WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

void ChildProcess::kill() {
    // A zero wait that times out means the child still runs; a child that already exited keeps its
    // own exit code.
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.get(), 99);
        // Waits up to 5 s so the child is gone before the handle is released.
        WaitForSingleObject(process_.get(), 5000);
    }
}

// Destruction kills a still-running child, so a failing test leaves no process behind.
ChildProcess::~ChildProcess() { kill(); }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // One last check after the deadline, so a condition that became true during the final
        // sleep still counts; with a zero limit a false condition is evaluated twice.
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::wstring answer_message_box(const wchar_t* caption) {
    std::wstring text;
    eventually([&] {
        HWND box = FindWindowW(L"#32770", caption);
        if (!box) return false;
        wchar_t buffer[512] = {};
        GetDlgItemTextW(box, 0xFFFF, buffer, 512);
        // Only the first 511 characters of the box's text are kept; IDOK is posted whatever
        // buttons the box has.
        text = buffer;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return true;
    }, std::chrono::seconds(15));
    return text;
}

HGLOBAL drop_of(const std::vector<std::wstring>& paths) {
    std::wstring list;
    // Each path ends with its own NUL and one more NUL ends the list: {"a","b"} gives "a\0b\0\0",
    // five wide characters.
    for (const std::wstring& p : paths) list += p + L'\0';
    list += L'\0';
    // GHND gives movable, zeroed memory, so the DROPFILES point and its non-client flag stay zero.
    HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* files = static_cast<DROPFILES*>(GlobalLock(block));
    // pFiles is the offset from the block's start to the list, which sits right after the header.
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::memcpy(reinterpret_cast<BYTE*>(files) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    return block;
}

void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

namespace {

struct FindContext {
    const wchar_t* window_class;
    DWORD pid;
    HWND found;
};

BOOL CALLBACK find_proc(HWND window, LPARAM param) {
    auto* c = reinterpret_cast<FindContext*>(param);
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    // Windows of any other class are skipped; returning TRUE keeps EnumWindows going.
    if (lstrcmpW(name, c->window_class) != 0) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // A pid of 0 accepts a window of any process; returning FALSE stops the enumeration at the
    // first match.
    if (c->pid && pid != c->pid) return TRUE;
    c->found = window;
    return FALSE;
}

}  // namespace

HWND find_window(const wchar_t* window_class, DWORD pid) {
    FindContext c{window_class, pid, nullptr};
    // EnumWindows visits only top-level windows; found stays null when none matched.
    EnumWindows(find_proc, reinterpret_cast<LPARAM>(&c));
    return c.found;
}

std::string read_file(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    out << in.rdbuf();
    return out.str();
}

bool write_file(const std::wstring& path, std::string_view text) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

// Any attributes at all count as existing, so a folder counts too.
bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

ProfileSandbox::ProfileSandbox() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process id and tick count keep sandboxes of concurrent test programs, and successive
    // ones in one program, apart.
    path_ = std::wstring(temp) + L"tovix-profile-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    CreateDirectoryW(path_.c_str(), nullptr);
    SetEnvironmentVariableW(hub::core::kProfileDirOverride, path_.c_str());
}

ProfileSandbox::~ProfileSandbox() {
    // Drive work still running could touch the folder, so it is given up to 30 s before anything
    // is removed.
    hub::drive::wait_for_drive_requests(30'000);
    for (wchar_t l = L'D'; l <= L'Z'; ++l) {
        const wchar_t name[] = {l, L':', L'\0'};
        wchar_t targets[1024] = {};
        if (!QueryDosDeviceW(name, targets, 1023)) continue;
        const std::wstring target = targets;
        // The first four characters of the device target come before the path; the rest is
        // compared case-insensitively against the sandbox path as a prefix, so any letter pointing
        // into the sandbox matches.
        if (target.size() > 4 && _wcsnicmp(target.c_str() + 4, path_.c_str(), path_.size()) == 0) {
            // The exact-match flag removes only this letter's definition into the sandbox.
            DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, name, target.c_str());
            hub::drive::remove_drive_branding(static_cast<char>(l));
        }
    }
    hub::drive::apply_removals(hub::drive::integration_removals());
    SetEnvironmentVariableW(hub::core::kProfileDirOverride, nullptr);
    std::error_code ignored;
    std::filesystem::path folder(path_);
    // The roots are read-only folders, as Explorer wants them.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // The error_code overload keeps a failed removal from throwing inside the destructor.
    std::filesystem::remove_all(folder, ignored);
}

namespace {

bool ask_link_runner(char letter, const char* kind, const std::wstring& folder) {
    wchar_t requests[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"TOVIX_LINK_REQUESTS", requests, MAX_PATH);
    // An unset variable or one too long for the buffer means there is no runner to ask.
    if (n == 0 || n >= MAX_PATH) return false;
    const std::wstring base = std::wstring(requests) + L"\\" + static_cast<wchar_t>(letter);
    const std::wstring done = base + L".done";
    // A stale answer from an earlier request is deleted first, so only the runner's reply to this
    // request counts.
    DeleteFileW(done.c_str());
    // The request file is "<letter>.link" or "<letter>.unlink" holding the folder in UTF-8; kind
    // is widened one char at a time, so it must be ASCII.
    if (!write_file(base + L"." + std::wstring(kind, kind + std::strlen(kind)), hub::core::wide_to_utf8(folder))) {
        return false;
    }
    // The runner answers by creating "<letter>.done"; it is deleted again so the next request for
    // the letter starts clean.
    const bool answered = eventually([&] { return file_exists(done); }, std::chrono::seconds(10));
    DeleteFileW(done.c_str());
    return answered;
}

}  // namespace

bool link_drive_letter(char letter, const std::wstring& folder) { return ask_link_runner(letter, "link", folder); }

bool unlink_drive_letter(char letter) { return ask_link_runner(letter, "unlink", L""); }

void settle_sign_in() {
    eventually([] {
        pump_messages();
        return !hub::service::auth_worker_busy();
    });
    // The worker gives its flag back just before it posts the result.
    for (int i = 0; i < 5; ++i) {
        // Five 20 ms rounds, each followed by a pump, give a result posted after the flag cleared
        // time to arrive and be dispatched.
        Sleep(20);
        pump_messages();
    }
}

}  // namespace hub::test

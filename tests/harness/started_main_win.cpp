// Stands in for a program the hub fetches and starts (the support tool, the mover, a new hub
// build): appends "<command line>\t<working folder>" to the file named by TOVIX_STARTED_LOG; as a
// new hub build, with TOVIX_STARTED_MUTEX_MS set, it then holds the hub's single-instance mutex
// that long. The build signs a copy of it (started_signed.exe) and spoils another
// (started_tampered.exe).
#include <windows.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                          nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
    }
    return out;
}

}  // namespace

int wmain() {
    wchar_t log[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"TOVIX_STARTED_LOG", log, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 0;
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    const std::string line = utf8(GetCommandLineW()) + "\t" + utf8(folder) + "\n";
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
    }
    wchar_t hold[16] = {};
    const DWORD m = GetEnvironmentVariableW(L"TOVIX_STARTED_MUTEX_MS", hold, 16);
    if (m > 0 && m < 16) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\TovixCloudDesktopAppMutex");
        Sleep(static_cast<DWORD>(_wtoi(hold)));
        if (mutex) CloseHandle(mutex);
    }
    return 0;
}

// Stands in for powershell.exe beside a test program (Windows starts the program's own folder's
// copy first): appends its command line to the file named by TOVIX_POWERSHELL_LOG, then waits
// TOVIX_POWERSHELL_SLEEP_MS and ends with TOVIX_POWERSHELL_EXIT (0 when unset).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

int number_from_environment(const wchar_t* name) {
    wchar_t text[32] = {};
    const DWORD n = GetEnvironmentVariableW(name, text, 32);
    return n == 0 || n >= 32 ? 0 : _wtoi(text);
}

int finish() {
    if (const int sleep_ms = number_from_environment(L"TOVIX_POWERSHELL_SLEEP_MS"); sleep_ms > 0) Sleep(static_cast<DWORD>(sleep_ms));
    return number_from_environment(L"TOVIX_POWERSHELL_EXIT");
}

int record() {
    wchar_t log[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"TOVIX_POWERSHELL_LOG", log, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 0;
    const wchar_t* line = GetCommandLineW();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return 0;
    char* text = new char[static_cast<std::size_t>(bytes)];
    WideCharToMultiByte(CP_UTF8, 0, line, -1, text, bytes, nullptr, nullptr);
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, text, static_cast<DWORD>(bytes - 1), &written, nullptr);
        WriteFile(file, "\n", 1, &written, nullptr);
        CloseHandle(file);
    }
    delete[] text;
    return 0;
}

}  // namespace

int wmain() {
    record();
    return finish();
}

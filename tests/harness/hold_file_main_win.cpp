// Holds a file open without sharing, as a backup tool or editor may, so that other processes get
// a sharing violation (under Wine only another process sees one).
//   hold_file PATH MILLISECONDS
// Writes PATH.held once the file is open and removes it before closing; exit code 1 when the
// file cannot be opened.
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    const std::wstring marker = std::wstring(argv[1]) + L".held";
    HANDLE mark = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    DeleteFileW(marker.c_str());
    CloseHandle(file);
    return 0;
}

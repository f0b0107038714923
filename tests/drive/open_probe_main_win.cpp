// Stands in for the program a file type opens with: records the path it was asked to open.
//   open_probe PATH   -> writes PATH.opened holding PATH
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring marker = std::wstring(argv[1]) + L".opened";
    HANDLE f = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD wrote = 0;
    WriteFile(f, argv[1], static_cast<DWORD>(wcslen(argv[1]) * sizeof(wchar_t)), &wrote, nullptr);
    CloseHandle(f);
    return 0;
}

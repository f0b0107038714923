// Where a control of the first top-level window of a class sits, for scripts that check pictures
// of the hub:   control_rect CLASS ID
// Prints "LEFT TOP RIGHT BOTTOM" in the window's client coordinates and exits 0 while the control
// is visible; exit code 1 when there is no such window or control, or it is hidden.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    HWND window = FindWindowW(argv[1], nullptr);
    if (!window) return 1;
    HWND control = GetDlgItem(window, static_cast<int>(std::wcstol(argv[2], nullptr, 0)));
    if (!control || !IsWindowVisible(control)) return 1;
    RECT r;
    if (!GetWindowRect(control, &r)) return 1;
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    return 0;
}

// Posts a message to the first top-level window of a class, for scripts that drive the hub:
//   post_message CLASS MESSAGE [WPARAM [LPARAM]]   (numbers in decimal or 0x hex)
// Exit code 0 when posted, 1 when no such window exists.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    HWND window = FindWindowW(argv[1], nullptr);
    if (!window) return 1;
    const auto number = [](const wchar_t* text) { return std::wcstoull(text, nullptr, 0); };
    const UINT message = static_cast<UINT>(number(argv[2]));
    const WPARAM wparam = argc > 3 ? static_cast<WPARAM>(number(argv[3])) : 0;
    const LPARAM lparam = argc > 4 ? static_cast<LPARAM>(number(argv[4])) : 0;
    return PostMessageW(window, message, wparam, lparam) ? 0 : 1;
}

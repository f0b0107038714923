// Posts (or, with --send, sends) a message to the first top-level window of a class, for
// scripts that drive the hub:
//   post_message [--send] CLASS MESSAGE [WPARAM [LPARAM]]   (numbers in decimal or 0x hex)
// Some system messages (WM_SETTINGCHANGE among them) can only be sent, never posted.
// Exit code 0 when delivered, 1 when no such window exists or delivery failed.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    int first = 1;
    const bool send = argc > 1 && std::wcscmp(argv[1], L"--send") == 0;
    if (send) ++first;
    if (argc < first + 2) return 2;
    HWND window = FindWindowW(argv[first], nullptr);
    if (!window) return 1;
    const auto number = [](const wchar_t* text) { return std::wcstoull(text, nullptr, 0); };
    const UINT message = static_cast<UINT>(number(argv[first + 1]));
    const WPARAM wparam = argc > first + 2 ? static_cast<WPARAM>(number(argv[first + 2])) : 0;
    const LPARAM lparam = argc > first + 3 ? static_cast<LPARAM>(number(argv[first + 3])) : 0;
    if (send) {
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 5000, &result) ? 0 : 1;
    }
    return PostMessageW(window, message, wparam, lparam) ? 0 : 1;
}

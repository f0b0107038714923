#include "hub/ui/main_window_win.h"

#include "hub/core/main_window_ref_win.h"
#include "hub/core/startup_win.h"

namespace hub::ui {

namespace {

bool g_exiting = false;

void bring_to_front(HWND window) {
    ShowWindow(window, SW_SHOW);
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

// Lets the second-start messages through when the hub runs at a higher integrity level than
// the process that sends them. The call is missing on old systems.
void allow_forwarded_messages(HWND window) {
    using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    const auto filter = reinterpret_cast<FilterEx>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx")));
    if (!filter) return;
    const auto& app = core::app_context();
    const UINT messages[] = {WM_DROPFILES, 0x0049 /* WM_COPYGLOBALDATA */, app.show_message, app.ipc_message};
    for (UINT message : messages) {
        if (message) filter(window, message, 1 /* MSGFLT_ALLOW */, nullptr);
    }
}

void paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    EndPaint(window, &ps);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto& app = core::app_context();
    if (message != 0 && message == app.show_message) {
        bring_to_front(window);
        return 0;
    }
    if (message != 0 && message == app.ipc_message) {
        // The shield level, clean-up, scan and tab requests act here once those features exist.
        return 0;
    }
    switch (message) {
        case WM_CREATE:
            core::set_main_window(window);
            allow_forwarded_messages(window);
            return 0;
        case WM_PAINT:
            paint(window);
            return 0;
        case WM_COMMAND:
            if (LOWORD(wparam) == kCmdExit) {
                g_exiting = true;
                DestroyWindow(window);
                return 0;
            }
            break;
        case WM_CLOSE:
            if (g_exiting) {
                DestroyWindow(window);
            } else {
                ShowWindow(window, SW_HIDE);  // the hub lives on in the notification area
            }
            return 0;
        case WM_DESTROY:
            core::set_main_window(nullptr);
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

HWND create_main_window(HINSTANCE instance, bool start_hidden) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = core::kMainWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

    const std::wstring title = std::wstring(core::kAppName) + L" \u2014 " + core::kVersionLine;
    HWND window = CreateWindowExW(0, core::kMainWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 1100, 720, nullptr, nullptr, instance, nullptr);
    if (!window) return nullptr;
    if (!start_hidden) {
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
        SetForegroundWindow(window);
    }
    return window;
}

int run_message_loop() {
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return got == 0 ? static_cast<int>(msg.wParam) : 0;
}

}  // namespace hub::ui

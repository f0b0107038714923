// Plays a running hub for second-start tests: owns the single-instance mutex and a window of the
// hub's class, and appends every forwarded message (and each refresh request) to a record file.
//   fake_hub RECORD_FILE
#include <windows.h>

#include <cstdio>
#include <string>

#include "hub/core/startup_win.h"

namespace {

UINT g_show = 0;
UINT g_ipc = 0;
std::wstring g_record;

void record(const char* line) {
    FILE* f = _wfopen(g_record.c_str(), L"ab");
    if (!f) return;
    std::fputs(line, f);
    std::fputs("\n", f);
    std::fclose(f);
}

LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    char line[64];
    if (message == g_show) {
        record("show");
        return 0;
    }
    if (message == g_ipc) {
        std::snprintf(line, sizeof line, "ipc %u %d", static_cast<unsigned>(wparam), static_cast<int>(lparam));
        record(line);
        return 0;
    }
    if (message == WM_APP + 27) {  // a one-shot command asks for a refresh and a sync pass
        std::snprintf(line, sizeof line, "refresh %u", static_cast<unsigned>(wparam));
        record(line);
        return 0;
    }
    if (message == WM_CLOSE || message == WM_TIMER) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    g_record = argv[1];
    HANDLE mutex = CreateMutexW(nullptr, FALSE, hub::core::kSingleInstanceMutex);
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
    g_show = RegisterWindowMessageW(hub::core::kShowMainWindowMessage);
    g_ipc = RegisterWindowMessageW(hub::core::kIpcCommandMessage);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = hub::core::kMainWindowClass;
    RegisterClassW(&wc);
    HWND window = CreateWindowW(hub::core::kMainWindowClass, L"fake hub", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, wc.hInstance, nullptr);
    if (!window) return 4;
    SetTimer(window, 1, 60'000, nullptr);  // never outlives a forgotten test
    record("ready");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    CloseHandle(mutex);
    return 0;
}

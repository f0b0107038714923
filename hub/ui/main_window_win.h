// The hub's main window: its class, creation, and the messages that reach it from other hub
// processes. Closing it hides it; the tray's Exit (command 2108) ends the hub.
#pragma once

#include <windows.h>

namespace hub::ui {

inline constexpr UINT kCmdExit = 2108;

// Registers the class and creates the window; shown unless start_hidden. Null on failure.
HWND create_main_window(HINSTANCE instance, bool start_hidden);

// GetMessage / TranslateMessage / DispatchMessage until the quit message; returns its wParam.
int run_message_loop();

}  // namespace hub::ui

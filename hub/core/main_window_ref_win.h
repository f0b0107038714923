// The main window's handle, for workers that post results to it. Null until the window exists
// and again after it is destroyed.
#pragma once

#include <windows.h>

namespace hub::core {

[[nodiscard]] HWND main_window();
void set_main_window(HWND window);

// WM_APP-based messages shared across modules.
inline constexpr UINT kMsgProgress = WM_APP + 23;  // wParam percent, lParam heap copy of the label
inline constexpr UINT kMsgRefreshAll = WM_APP + 27;
inline constexpr UINT kMsgPolicyApplied = WM_APP + 65;

}  // namespace hub::core

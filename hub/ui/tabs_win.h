// The five-tab interface on the main window: creating every control once, showing and moving
// them for the mode and tab, and painting the cards, texts and strips around them.
#pragma once

#include <windows.h>

#include "hub/ui/layout.h"
#include "hub/ui/main_window_win.h"

namespace hub::ui {

// Creates every control of the interface as a child of window, with its initial state from the
// settings (check boxes, drop-down lists, the identifier box).
void create_controls(HWND window);

// The mode the visibility and layout rules see, from the window's state and the settings.
[[nodiscard]] UiMode current_mode(const UiState& ui);

// Shows, hides and moves every control for the client size; returns the layout used.
const Layout& apply_layout(HWND window, const UiState& ui);
[[nodiscard]] const Layout& last_layout();

// Paints the whole client area for the current layout.
void paint_interface(HDC dc, const RECT& client, const UiState& ui, const TextSlots& slots);

// Resets fonts on every control after a DPI change, and dark mode after a theme change.
void refresh_control_fonts(HWND window);
void refresh_control_theme(HWND window);

}  // namespace hub::ui

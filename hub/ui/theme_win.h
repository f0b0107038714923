// Drawing the hub's look: the applied palette, its brushes and fonts, DPI, dark controls and
// title bar, anti-aliased rounded shapes, the owner-drawn buttons and the usage bar.
// User-interface thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "hub/ui/theme.h"

namespace hub::ui {

enum class ButtonKind : LONG_PTR { Primary = 1, Secondary = 2, Danger = 3, Navigation = 4, Selector = 5, CheckBox = 6 };

// The window property that marks a checked check box.
inline constexpr wchar_t kCheckedProperty[] = L"TovixChkVal";

[[nodiscard]] inline COLORREF to_colorref(Rgb c) { return RGB(c.r, c.g, c.b); }

// The applied theme: palette, the three brushes and the six fonts at the current DPI.
struct ThemeResources {
    Palette palette = palette_for(false);
    HBRUSH window_brush = nullptr;
    HBRUSH card_brush = nullptr;
    HBRUSH input_brush = nullptr;
    HFONT fonts[6] = {};
    int dpi = 96;
};
[[nodiscard]] const ThemeResources& theme();
[[nodiscard]] HFONT font(FontRole role);
[[nodiscard]] inline int scaled(int value) { return scale(value, theme().dpi); }

// "AppsUseLightTheme" of the user's personalisation settings; nothing when it cannot be read.
[[nodiscard]] std::optional<std::uint32_t> read_apps_use_light_theme();
[[nodiscard]] bool theme_is_dark(core::Theme mode);

// Chooses the palette for the mode, recreates the brushes, and with a window refreshes its
// title bar and repaints it with its children.
void apply_theme(core::Theme mode, HWND window);
// Recreates the fonts for dpi.
void set_dpi(int dpi);
// The DPI of a window (or the system's), guarded against bogus values.
[[nodiscard]] int dpi_of_window(HWND window);
// Releases brushes and fonts (shutdown).
void release_theme();

void set_dark_controls(HWND control, bool dark);
void set_title_bar(HWND window, bool dark);

// Fills a rounded rectangle (anti-aliased through GDI+ when it loads, else plain GDI).
void fill_round_rect(HDC dc, const RECT& rect, int radius, Rgb fill, Rgb border, bool with_border);
// Whether GDI+ drawing is in use (decided on first use).
[[nodiscard]] bool gdiplus_available();

// Owner-drawn buttons. The kind lives in the button's user data; selection of navigation and
// selector buttons is asked of the window that owns them.
void set_button_kind(HWND button, ButtonKind kind);
using SelectionQuery = bool (*)(int control_id);
void set_selection_query(SelectionQuery query);
void paint_button(const DRAWITEMSTRUCT& item);
// Hand cursor, hover tracking and check-box toggling for a button.
void subclass_button(HWND button);
[[nodiscard]] bool is_checked(HWND check_box);
void set_checked(HWND check_box, bool checked);

void draw_usage_bar(HDC dc, const RECT& track, double used_percent, std::int64_t bytes_used);

// The hub's icon (resource 1) at size x size pixels.
[[nodiscard]] HICON load_app_icon(int size);

}  // namespace hub::ui

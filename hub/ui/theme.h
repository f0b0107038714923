// The hub's look as numbers: both palettes, the fixed button colours, the six font styles, the
// DPI rules, the rounded-shape decision, the usage bar and the main window's placement. The
// drawing itself lives in theme_win.
#pragma once

#include <cstdint>
#include <optional>

#include "hub/core/settings.h"

namespace hub::ui {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Palette {
    bool dark = false;
    Rgb window_background, card, secondary_surface, input_background, border;
    Rgb text, muted_text, faint_text;
    Rgb accent, accent_text, accent_soft, accent_border;
    Rgb success_background, success_border, success_text;
    Rgb warning_background, warning_border, warning_text;
    Rgb danger_background, danger_border, danger_text;
};

[[nodiscard]] const Palette& palette_for(bool dark);

// Dark for the dark mode; for "follow Windows", dark exactly when AppsUseLightTheme is 0
// (a missing value counts as light).
[[nodiscard]] bool effective_dark(core::Theme mode, std::optional<std::uint32_t> apps_use_light_theme);

// Colours of the owner-drawn buttons that are not palette roles.
struct ButtonColors {
    Rgb selected_text;   // selected navigation and selector labels
    Rgb hovered_fill;    // hovered secondary buttons and selectors
    Rgb primary, primary_hovered, primary_pressed, primary_text;
    Rgb danger_border, danger_fill, danger_fill_active;
    Rgb studio_background;
};
[[nodiscard]] const ButtonColors& button_colors(bool dark);

inline constexpr Rgb kBrandColor{234, 88, 12};

enum class FontRole { Brand, Title, Section, Input, Button, Body };
struct FontStyle {
    int size_px;  // at 96 DPI
    int weight;
    bool italic;
};
[[nodiscard]] FontStyle font_style(FontRole role);
inline constexpr FontRole kAllFontRoles[] = {FontRole::Brand, FontRole::Title, FontRole::Section,
                                             FontRole::Input, FontRole::Button, FontRole::Body};

// a * b / c rounded half away from zero, as the system's MulDiv; -1 when c is 0 or the result
// does not fit.
[[nodiscard]] int mul_div(int a, int b, int c);
// A size at 96 DPI scaled to dpi.
[[nodiscard]] int scale(int value, int dpi);
// The character height of a font role at dpi (negative: character height, not cell height).
[[nodiscard]] int font_height(FontRole role, int dpi);

// Reported DPIs outside 72..480 are bogus.
[[nodiscard]] bool plausible_dpi(int dpi);
// The window's DPI when plausible, else the system's, else the screen's, else 96.
[[nodiscard]] int choose_dpi(std::optional<int> window_dpi, std::optional<int> system_dpi, std::optional<int> screen_dpi);

struct RectF {
    double left = 0, top = 0, right = 0, bottom = 0;
    [[nodiscard]] double width() const { return right - left; }
    [[nodiscard]] double height() const { return bottom - top; }
    bool operator==(const RectF&) const = default;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    [[nodiscard]] int width() const { return right - left; }
    [[nodiscard]] int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// How a rounded rectangle is drawn with anti-aliasing.
struct RoundShape {
    bool draw = false;
    bool capsule = false;  // two half circles; otherwise four corner arcs
    RectF shape;           // inset by half a pixel when a border is drawn
    double diameter = 0;   // of the arcs
};
[[nodiscard]] RoundShape round_shape(const Rect& rect, int radius, bool with_border);
// Corner size for the plain-GDI fallback: the corner diameter, at most the smaller side.
[[nodiscard]] int fallback_corner(const Rect& rect, int radius);

// The usage bar: the track is always drawn; the fill only when there is some.
struct UsageBar {
    bool fill = false;
    Rect fill_rect;
    bool danger = false;  // 90 % and above
};
[[nodiscard]] UsageBar usage_bar(const Rect& track, double used_percent, std::int64_t bytes_used);

// Placement of the main window in the work area: centred, or filling it (less 8 on each side)
// when it would not fit.
[[nodiscard]] Rect place_window(const Rect& work_area, int width, int height);
// Minimum tracking size: 780 x 600 scaled, or the work area less 16 when that is smaller.
struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
[[nodiscard]] Size min_track_size(const Rect& work_area, int dpi);

}  // namespace hub::ui

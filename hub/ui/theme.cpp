/*
 * Turns the hub's look into plain numbers and small decisions for the Windows drawing code: two
 * fixed palettes and button colour sets chosen by a dark flag, a size and weight per font role,
 * DPI scaling and validation, the geometry of rounded shapes and of the usage bar, and the main
 * window's place in the work area. None of it calls the system, so each function depends only on
 * its arguments and the constant tables.
 */
#include "hub/ui/theme.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace hub::ui {

namespace {

// Initialised by position in Palette's declaration order: the dark flag, five surface colours,
// three text colours, four accent colours, then three each for success, warning and danger. A
// member added to Palette must be added here and in kDark at the same place.
constexpr Palette kLight{
    false,
    {248, 250, 253}, {255, 255, 255}, {237, 242, 250}, {255, 255, 255}, {218, 224, 234},
    {31, 31, 31},    {68, 71, 70},    {95, 99, 104},
    {11, 87, 208},   {11, 87, 208},   {211, 227, 253}, {168, 199, 250},
    {230, 244, 234}, {196, 230, 206}, {20, 108, 46},
    {254, 247, 224}, {242, 199, 102}, {165, 86, 0},
    {252, 232, 230}, {249, 222, 220}, {179, 38, 30},
};

constexpr Palette kDark{
    true,
    {19, 19, 20},    {30, 31, 32},    {40, 42, 44},    {40, 42, 44},    {60, 64, 67},
    {227, 227, 227}, {196, 199, 197}, {142, 145, 143},
    {11, 87, 208},   {168, 199, 250}, {8, 66, 160},    {76, 141, 246},
    {20, 46, 30},    {38, 92, 56},    {129, 201, 149},
    {56, 42, 16},    {122, 90, 28},   {253, 214, 99},
    {60, 24, 24},    {140, 45, 42},   {242, 184, 181},
};

// Also positional, in ButtonColors' order; both button sets must keep the same count and order as
// the struct.
constexpr ButtonColors kLightButtons{
    {4, 30, 73}, {211, 227, 253}, {11, 87, 208}, {8, 66, 160}, {6, 46, 111}, {255, 255, 255},
    {242, 184, 181}, {252, 232, 230}, {252, 232, 230}, {18, 19, 22},
};

constexpr ButtonColors kDarkButtons{
    {211, 227, 253}, {54, 57, 60}, {11, 87, 208}, {8, 66, 160}, {6, 46, 111}, {255, 255, 255},
    {180, 72, 68}, {45, 24, 24}, {60, 24, 24}, {18, 19, 22},
};

}  // namespace

const Palette& palette_for(bool dark) { return dark ? kDark : kLight; }

const ButtonColors& button_colors(bool dark) { return dark ? kDarkButtons : kLightButtons; }

// Any mode other than Dark or Light, System included, follows the registry value, and a missing
// value counts as light.
bool effective_dark(core::Theme mode, std::optional<std::uint32_t> apps_use_light_theme) {
    switch (mode) {
        case core::Theme::Dark: return true;
        case core::Theme::Light: return false;
        default: return apps_use_light_theme.has_value() && *apps_use_light_theme == 0;
    }
}

FontStyle font_style(FontRole role) {
    switch (role) {
        case FontRole::Brand: return {20, 800, true};
        case FontRole::Title: return {18, 700, false};
        case FontRole::Section: return {14, 700, false};
        case FontRole::Input: return {13, 400, false};
        case FontRole::Button: return {13, 600, false};
        case FontRole::Body: return {12, 400, false};
    }
    // Reached only for a role value outside the enum; it falls back to the Body style.
    return {12, 400, false};
}

// Works in 64 bits so a * b cannot overflow before the division. For example mul_div(13, 144, 96)
// gives 1872 / 96 = 19 remainder 48, which is half of 96 and so rounds up to 20.
int mul_div(int a, int b, int c) {
    if (c == 0) return -1;
    const long long product = static_cast<long long>(a) * b;
    long long quotient = product / c;
    const long long remainder = product % c;
    // A remainder of at least half the divisor moves the quotient one step away from zero:
    // mul_div(-13, 144, 96) has quotient -19 and remainder -48, the signs differ, and the result
    // is -20.
    if (2 * std::llabs(remainder) >= std::llabs(static_cast<long long>(c))) {
        quotient += ((product < 0) != (c < 0)) ? -1 : 1;
    }
    if (quotient > INT_MAX || quotient < INT_MIN) return -1;
    return static_cast<int>(quotient);
}

int scale(int value, int dpi) { return mul_div(value, dpi, 96); }

// Title at 144 DPI is -scale(18, 144) = -27.
int font_height(FontRole role, int dpi) { return -scale(font_style(role).size_px, dpi); }

bool plausible_dpi(int dpi) { return dpi >= 72 && dpi <= 480; }

int choose_dpi(std::optional<int> window_dpi, std::optional<int> system_dpi, std::optional<int> screen_dpi) {
    // The first present and plausible value wins; with window 0 and system 120, the result is 120.
    for (const std::optional<int>& dpi : {window_dpi, system_dpi, screen_dpi}) {
        if (dpi && plausible_dpi(*dpi)) return *dpi;
    }
    return 96;
}

RoundShape round_shape(const Rect& rect, int radius, bool with_border) {
    RoundShape s;
    // A zero or negative side leaves draw false, so callers draw nothing.
    if (rect.width() <= 0 || rect.height() <= 0) return s;
    s.draw = true;
    s.shape = {static_cast<double>(rect.left), static_cast<double>(rect.top), static_cast<double>(rect.right),
               static_cast<double>(rect.bottom)};
    if (with_border) {
        s.shape.left += 0.5;
        s.shape.top += 0.5;
        s.shape.right -= 0.5;
        s.shape.bottom -= 0.5;
    }
    const double corner = 2.0 * radius;
    s.diameter = std::max(0.0, std::min({s.shape.width(), s.shape.height(), corner}));
    // Example: a 100 x 32 rect with radius 16 and a border is inset to 99 x 31, the diameter is
    // capped at 31, and since 31 >= 30.5 and the width is at least the height, it becomes a
    // capsule.
    s.capsule = s.diameter >= s.shape.height() - 0.5 && s.shape.width() >= s.shape.height();
    return s;
}

int fallback_corner(const Rect& rect, int radius) {
    return std::max(0, std::min({2 * radius, rect.width(), rect.height()}));
}

UsageBar usage_bar(const Rect& track, double used_percent, std::int64_t bytes_used) {
    UsageBar bar;
    // The percentage comes from the service; one that is not a number counts as nothing used.
    if (!std::isfinite(used_percent)) used_percent = 0.0;
    // Clamping before the +0.5 and the cast keeps the value inside int range; the cast then
    // truncates, which rounds halves up for positive percentages (45.5 becomes 46).
    int p = static_cast<int>(std::clamp(used_percent, -1e6, 1e6) + 0.5);
    // Below 2 %, any bytes in use give a visible 2 %; with no bytes, only a rounded 1 % still
    // draws and everything else returns no fill.
    if (p < 2) {
        if (bytes_used > 0) {
            p = 2;
        } else if (p != 1) {
            return bar;
        }
    }
    p = std::min(p, 100);
    // The fill is at least 8 px, or the whole track if that is narrower: 2 % of a 200 px track is
    // 4 px, drawn as 8.
    const int width = std::max(track.width() * p / 100, std::min(8, track.width()));
    bar.fill = true;
    bar.fill_rect = {track.left, track.top, track.left + width, track.bottom};
    bar.danger = p >= 90;
    return bar;
}

Rect place_window(const Rect& work, int width, int height) {
    Rect r;
    const int work_w = work.width();
    const int work_h = work.height();
    int x;
    // Only for work areas wider than 480: a 1910-wide window in a 1920-wide area shrinks to 1904
    // and starts 8 in; a narrower window is centred, and in a small work area it can start left of
    // it.
    if (work_w > 480 && width >= work_w - 15) {
        width = work_w - 16;
        x = work.left + 8;
    } else {
        x = work.left + (work_w - width) / 2;
    }
    int y;
    if (work_h > 400 && height >= work_h - 15) {
        height = work_h - 16;
        y = work.top + 8;
    } else {
        y = work.top + (work_h - height) / 2;
    }
    r = {x, y, x + width, y + height};
    return r;
}

// At 96 DPI the minimum is 780 x 600; a work area 580 high gives h = 564, which is above 400 and
// below 600, so the minimum height becomes 564.
Size min_track_size(const Rect& work, int dpi) {
    Size s{scale(780, dpi), scale(600, dpi)};
    const int w = work.width() - 16;
    const int h = work.height() - 16;
    if (w > 480 && w < s.width) s.width = w;
    if (h > 400 && h < s.height) s.height = h;
    return s;
}

}  // namespace hub::ui

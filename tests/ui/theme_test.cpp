/*
 * Checks the pure theme and layout helpers without drawing anything. It covers which palette a
 * mode picks, MulDiv-style scaling and font heights, DPI sanity checks, rounded-shape geometry,
 * usage-bar widths and window placement. Each case feeds fixed inputs and compares exact outputs,
 * so the expected numbers double as worked examples of each helper's rule.
 */
#include "hub/ui/theme.h"

#include <gtest/gtest.h>

#include <limits>

namespace hub::ui {
namespace {

using core::Theme;

TEST(Theme, PaletteFollowsModeAndWindowsSetting) {
    // light holds the Windows light-app setting, or nullopt when it is absent. Only System mode
    // reads it, and only 0 means dark, so 1, 7 and nullopt all give light.
    struct Case { Theme mode; std::optional<std::uint32_t> light; bool dark; };
    const Case cases[] = {
        {Theme::System, 0u, true},  {Theme::System, 1u, false}, {Theme::System, std::nullopt, false},
        {Theme::Light, 0u, false},  {Theme::Dark, 1u, true},    {Theme::System, 7u, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(effective_dark(c.mode, c.light), c.dark);
    }
    // The two palettes differ in backgrounds and card colour but share one accent colour.
    EXPECT_EQ(palette_for(false).window_background, (Rgb{248, 250, 253}));
    EXPECT_EQ(palette_for(true).window_background, (Rgb{19, 19, 20}));
    EXPECT_EQ(palette_for(true).card, (Rgb{30, 31, 32}));
    EXPECT_EQ(palette_for(false).danger_text, (Rgb{179, 38, 30}));
    EXPECT_EQ(palette_for(true).accent, palette_for(false).accent);
    EXPECT_TRUE(palette_for(true).dark);
    EXPECT_EQ(button_colors(true).hovered_fill, (Rgb{54, 57, 60}));
}

TEST(Theme, ScalingRoundsLikeMulDiv) {
    struct Case { int a, b, c, out; };
    // Halves round away from zero: 13*144/96 is 19.5 and gives 20, -1*3/2 is -1.5 and gives -2,
    // and 5*120/96 is 6.25 and gives 6. A zero divisor, or a result past int range, gives -1, as
    // MulDiv does.
    const Case cases[] = {{13, 144, 96, 20}, {1, 3, 2, 2}, {-1, 3, 2, -2}, {5, 120, 96, 6}, {7, 0, 96, 0},
                          {1, 1, 0, -1}, {2147483647, 2, 1, -1}, {780, 192, 96, 1560}};
    for (const Case& c : cases) {
        EXPECT_EQ(mul_div(c.a, c.b, c.c), c.out) << c.a << "*" << c.b << "/" << c.c;
    }
    // Heights are negative, in LOGFONT's character-height form, and scale with DPI: Title is 18 at
    // 96, and Body reaches 18 only at 144, so Body is 12 at 96.
    EXPECT_EQ(font_height(FontRole::Title, 96), -18);
    EXPECT_EQ(font_height(FontRole::Body, 144), -18);
    EXPECT_EQ(font_style(FontRole::Brand).weight, 800);
    EXPECT_TRUE(font_style(FontRole::Brand).italic);
}

TEST(Theme, BogusDpiIsIgnored) {
    // The first plausible DPI of the three, in order, wins, and 96 is used when none is. The
    // plausible range takes in 72 and 480, so 71, 600 and 20 are passed over.
    EXPECT_EQ(choose_dpi(144, 96, 96), 144);
    EXPECT_EQ(choose_dpi(600, 120, 96), 120);
    EXPECT_EQ(choose_dpi(std::nullopt, 600, 20), 96);
    EXPECT_EQ(choose_dpi(std::nullopt, std::nullopt, 480), 480);
    EXPECT_EQ(choose_dpi(71, std::nullopt, std::nullopt), 96);
    EXPECT_TRUE(plausible_dpi(72));
    EXPECT_FALSE(plausible_dpi(481));
}

TEST(Theme, RoundedShapeIsACapsuleWhenTheArcsMeet) {
    const RoundShape pill = round_shape({0, 0, 100, 30}, 16, false);
    EXPECT_TRUE(pill.draw);
    EXPECT_TRUE(pill.capsule);
    const RoundShape narrow = round_shape({0, 0, 20, 30}, 16, false);
    EXPECT_FALSE(narrow.capsule);
    EXPECT_EQ(narrow.diameter, 20);
    // The border insets each side by half a pixel, leaving 99 by 29. Radius 15 would give diameter
    // 30, which is cut to the 29 height, so the arcs meet.
    const RoundShape bordered = round_shape({10, 10, 110, 40}, 15, true);
    EXPECT_EQ(bordered.shape, (RectF{10.5, 10.5, 109.5, 39.5}));
    EXPECT_TRUE(bordered.capsule);  // 29 high, diameter 29
    EXPECT_FALSE(round_shape({0, 0, 100, 40}, 5, false).capsule);
    EXPECT_FALSE(round_shape({0, 0, 0, 30}, 5, false).draw);
    EXPECT_FALSE(round_shape({0, 0, 30, -1}, 5, false).draw);
    // The fallback corner is twice the radius, cut to the rectangle's height: 32 becomes 12, while
    // 10 fits inside 40.
    EXPECT_EQ(fallback_corner({0, 0, 100, 12}, 16), 12);
    EXPECT_EQ(fallback_corner({0, 0, 100, 40}, 5), 10);
}

TEST(Theme, UsageBarGeometry) {
    const Rect track{0, 0, 400, 10};
    struct Case { double pct; std::int64_t bytes; bool fill; int width; bool danger; };
    // The percentage is rounded to a whole number before scaling, so 89.4 draws as 89 % of 400,
    // which is 356 px. It is clamped at 100 %, and any fill is at least 8 px wide. With nothing
    // used, a fill shows only when bytes is non-zero.
    const Case cases[] = {
        {0.3, 1, true, 8, false},      // 2 % of 400 is 8
        {0.3, 0, false, 0, false},     // nothing used: empty track
        {0.0, 0, false, 0, false},
        {0.6, 0, true, 8, false},      // rounds to 1 %: drawn at the minimum width
        {50.0, 5, true, 200, false},
        {89.4, 5, true, 356, false},
        {93.0, 5, true, 372, true},
        {130.0, 5, true, 400, true},
        {-5.0, 5, true, 8, false},
        // Not a number: nothing used, so only the bytes decide whether a sliver shows.
        {std::numeric_limits<double>::quiet_NaN(), 0, false, 0, false},
        {std::numeric_limits<double>::quiet_NaN(), 5, true, 8, false},
        {std::numeric_limits<double>::infinity(), 0, false, 0, false},
        {-std::numeric_limits<double>::infinity(), 5, true, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pct);
        const UsageBar bar = usage_bar(track, c.pct, c.bytes);
        EXPECT_EQ(bar.fill, c.fill);
        if (c.fill) {
            EXPECT_EQ(bar.fill_rect, (Rect{0, 0, c.width, 10}));
            EXPECT_EQ(bar.danger, c.danger);
        }
    }
    EXPECT_EQ(usage_bar({0, 0, 100, 10}, 2.0, 1).fill_rect.width(), 8);  // at least 8 px
}

TEST(Theme, WindowPlacement) {
    const Rect work{0, 0, 1920, 1040};
    // The window is centred with halves truncated: (1920-1156)/2 is 382 and (1040-759)/2 is 140.5,
    // giving 140. On the small area, (390-759)/2 is -184.5, giving -184.
    EXPECT_EQ(place_window(work, 1156, 759), (Rect{382, 140, 1538, 899}));
    // Too big for the work area: it fills it, 8 px from each edge.
    EXPECT_EQ(place_window(work, 1910, 1100), (Rect{8, 8, 1912, 1032}));
    // A work area of 480 or less centres even an overhanging window.
    EXPECT_EQ(place_window({0, 0, 470, 390}, 1156, 759), (Rect{-343, -184, 813, 575}));
    EXPECT_EQ(place_window({100, 50, 1380, 1010}, 1156, 759).left, 162);
    // The minimum is 780 by 600 scaled by DPI, then kept 16 px inside the work area: 1200 high on
    // a 1040 area becomes 1024.
    EXPECT_EQ(min_track_size(work, 96), (Size{780, 600}));
    EXPECT_EQ(min_track_size(work, 192), (Size{1560, 1024}));
    EXPECT_EQ(min_track_size({0, 0, 1280, 1024}, 192), (Size{1264, 1008}));
}

}  // namespace
}  // namespace hub::ui

// Drawing primitives on a memory bitmap: rounded shapes (GDI+ or plain GDI), the usage bar,
// and the owner-drawn check box's toggling.
#include "hub/ui/theme_win.h"

#include <gtest/gtest.h>

namespace hub::ui {
namespace {

// A 200 x 60 memory bitmap filled with white.
class Canvas {
public:
    Canvas() {
        HDC screen = GetDC(nullptr);
        dc_ = CreateCompatibleDC(screen);
        bitmap_ = CreateCompatibleBitmap(screen, 200, 60);
        ReleaseDC(nullptr, screen);
        old_ = SelectObject(dc_, bitmap_);
        RECT all{0, 0, 200, 60};
        FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    Rgb at(int x, int y) const {
        const COLORREF c = GetPixel(dc_, x, y);
        return {GetRValue(c), GetGValue(c), GetBValue(c)};
    }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

TEST(ThemeDrawing, RoundedRectangleFillsInsideAndLeavesCorners) {
    apply_theme(core::Theme::Light, nullptr);
    Canvas canvas;
    const Rgb fill{11, 87, 208}, border{218, 224, 234};
    fill_round_rect(canvas.dc(), {10, 10, 190, 50}, 20, fill, border, true);
    EXPECT_EQ(canvas.at(100, 30), fill);                     // the middle
    EXPECT_EQ(canvas.at(10, 10), (Rgb{255, 255, 255}));      // a rounded-off corner stays
    EXPECT_EQ(canvas.at(5, 30), (Rgb{255, 255, 255}));       // outside
    fill_round_rect(canvas.dc(), {0, 0, 0, 30}, 5, fill, border, false);  // nothing to draw
}

TEST(ThemeDrawing, UsageBarShowsTrackAndFill) {
    apply_theme(core::Theme::Light, nullptr);
    Canvas canvas;
    draw_usage_bar(canvas.dc(), {0, 20, 200, 40}, 50.0, 1);
    EXPECT_EQ(canvas.at(50, 30), theme().palette.accent);        // filled half
    EXPECT_EQ(canvas.at(150, 30), theme().palette.accent_soft);  // the track
    Canvas danger;
    draw_usage_bar(danger.dc(), {0, 20, 200, 40}, 95.0, 1);
    EXPECT_EQ(danger.at(100, 30), theme().palette.danger_text);
}

TEST(ThemeDrawing, CheckBoxTogglesOnClickAndSpace) {
    HWND box = CreateWindowExW(0, L"BUTTON", L"Start automatically", WS_POPUP | BS_OWNERDRAW, 0, 0, 240, 30, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(box);
    set_button_kind(box, ButtonKind::CheckBox);
    subclass_button(box);
    EXPECT_FALSE(is_checked(box));
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    SendMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    EXPECT_TRUE(is_checked(box));
    SendMessageW(box, WM_KEYUP, VK_SPACE, 0);
    EXPECT_FALSE(is_checked(box));
    // A release outside the box does not count.
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    SendMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(500, 10));
    EXPECT_FALSE(is_checked(box));
    DestroyWindow(box);
}

TEST(ThemeDrawing, FontsFollowTheDpi) {
    set_dpi(144);
    LOGFONTW lf{};
    GetObjectW(font(FontRole::Title), sizeof lf, &lf);
    EXPECT_EQ(lf.lfHeight, -27);
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_STREQ(lf.lfFaceName, L"Segoe UI");  // the choice stays, whatever the system substitutes
    set_dpi(20);                                // bogus: back to 96
    GetObjectW(font(FontRole::Title), sizeof lf, &lf);
    EXPECT_EQ(lf.lfHeight, -18);
    set_dpi(96);
}

}  // namespace
}  // namespace hub::ui

/*
 * Checks the pure layout and mode rules of the hub window without creating a window. `fake_widths`
 * stands in for text measurement and `signed_in` builds the usual modes; both feed
 * `compute_layout`. Its result is checked for bounds and overlaps across DPIs and sizes, for
 * toolbar overflow into More and for exact frame metrics at 96 and 192 DPI. The last tests check
 * `control_visible`, `corrected_tab` and `decide_tab_switch` directly, without a layout.
 */
#include "hub/ui/layout.h"

#include <gtest/gtest.h>

#include <string>

namespace hub::ui {
namespace {

// Labels measured as about 8 px a character at 96 DPI (the button font is semibold), scaled.
TextWidth fake_widths(int dpi) {
    // The width is the number of UTF-8 code points in the control's text times 8, passed through
    // `scale` for the DPI; a six-character label gives 48 before scaling.
    return [dpi](int id) {
        // An id without a definition iterates an empty view, so its character count stays 0.
        const ControlDef* def = find_control(id);
        int chars = 0;
        for (const char c : def ? def->text : std::string_view{}) {
            // Only bytes that are not continuation bytes (top bits 10) are counted, so a two-byte
            // character such as 0xC3 0xA9 adds one, not two.
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
        }
        return scale(chars * 8, dpi);
    };
}

// Every field not set here keeps its `UiMode` default, so callers change only what differs from a
// plain signed-in hub.
UiMode signed_in(std::uint32_t tab) {
    UiMode m;
    m.hub_shown = true;
    m.cloud_enabled = true;
    m.has_token = true;
    m.tab = tab;
    return m;
}

// The comparisons are strict, so rectangles that only share an edge do not overlap: {0,0,10,10}
// and {10,0,20,10} fail at 10 < 10.
bool overlaps(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Builds the trace label, for example "842x720 @96 tab 0", with suffixes only for the sign-in,
// without-cloud and managed modes.
std::string describe(int w, int h, int dpi, const UiMode& m) {
    return std::to_string(w) + "x" + std::to_string(h) + " @" + std::to_string(dpi) + " tab " + std::to_string(m.tab) +
           (m.hub_shown ? "" : " sign-in") + (m.without_cloud ? " without-cloud" : "") + (m.managed ? " managed" : "");
}

// Eleven modes, four DPIs and four sizes give 176 layouts, each checked for bounds, width,
// visibility and pairwise overlap.
TEST(Layout, NothingOverlapsOrLeavesTheClientArea) {
    std::vector<UiMode> modes;
    for (std::uint32_t tab = 0; tab < 8; ++tab) modes.push_back(signed_in(tab));
    // A default mode with `web_setup` set; `describe` tags it " sign-in" because `hub_shown` is
    // not set.
    UiMode sign_in;
    sign_in.web_setup = true;
    modes.push_back(sign_in);
    UiMode without = signed_in(3);
    without.without_cloud = true;
    without.cloud_enabled = false;
    without.has_token = false;
    modes.push_back(without);
    // The managed case starts from the without-cloud mode, so it also has no cloud and no token.
    UiMode managed = without;
    managed.managed = true;
    managed.allow_shield = false;
    managed.tab = 4;
    modes.push_back(managed);
    UiMode ends = signed_in(6);
    ends.subscription_ends = true;
    modes.push_back(ends);

    for (const int dpi : {96, 120, 144, 192}) {
        // The smallest size tried is the minimum track size for a 3840x2160 work area at this DPI,
        // so the minimum itself must lay out cleanly.
        const Size min = min_track_size({0, 0, 3840, 2160}, dpi);
        // The sizes are the minimum, the 1140x720 reference scaled, the minimum plus uneven
        // offsets, and a full 3840x2160 client.
        for (const auto& [w, h] : {std::pair{min.width, min.height}, std::pair{scale(1140, dpi), scale(720, dpi)},
                                   std::pair{min.width + 333, min.height + 77}, std::pair{3840, 2160}}) {
            for (const UiMode& m : modes) {
                SCOPED_TRACE(describe(w, h, dpi, m));
                const Layout layout = compute_layout(w, h, dpi, m, fake_widths(dpi));
                ASSERT_TRUE(layout.laid_out);
                for (const auto& [id, r] : layout.controls) {
                    // Each control must lie wholly inside the client area, with right and bottom
                    // allowed to equal the width and height.
                    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h) << id;
                    EXPECT_GE(r.width(), 0) << id;
                    // `kMore` is exempt because it appears only when the toolbar overflows, not
                    // through the mode's visibility rules.
                    EXPECT_TRUE(control_visible(id, m) || id == id::kMore) << id;
                }
                for (auto a = layout.controls.begin(); a != layout.controls.end(); ++a) {
                    for (auto b = std::next(a); b != layout.controls.end(); ++b) {
                        // Zero-width rectangles are skipped, so a collapsed control may sit
                        // anywhere without counting as an overlap.
                        if (a->second.width() == 0 || b->second.width() == 0) continue;
                        EXPECT_FALSE(overlaps(a->second, b->second)) << a->first << " and " << b->first;
                    }
                }
            }
        }
    }
}

TEST(Layout, ToolbarMovesWhatDoesNotFitIntoMore) {
    // At 1140 px and 96 DPI all five toolbar ids fit, so there is no overflow and no More button.
    const Layout wide = compute_layout(1140, 720, 96, signed_in(0), fake_widths(96));
    EXPECT_TRUE(wide.overflow.empty());
    EXPECT_FALSE(wide.controls.count(id::kMore));
    for (int id : {1213, 1214, 1215, 1216, 1217}) EXPECT_TRUE(wide.controls.count(id)) << id;

    // A content area of about 560 px.
    const Layout narrow = compute_layout(842, 720, 96, signed_in(0), fake_widths(96));
    // Overflow is listed in toolbar order, and only the last two buttons move at this width.
    EXPECT_EQ(narrow.overflow, (std::vector<int>{id::kShareLink, id::kDelete}));
    EXPECT_TRUE(narrow.controls.count(id::kMore));
    for (int id : narrow.overflow) EXPECT_FALSE(narrow.controls.count(id)) << id;
    // Buttons are kept in order: what stays comes before what moved.
    const Rect more = narrow.controls.at(id::kMore);
    // Every toolbar id still in the map must end at or before More's left edge.
    for (const auto& [id, r] : narrow.controls) {
        if (id >= 1213 && id <= 1217) {
            EXPECT_LE(r.right, more.left) << id;
        }
    }

    // Tab 1 drops the new-folder and up buttons, and tab 5 shows restore in place of upload.
    const Layout photos = compute_layout(1140, 720, 96, signed_in(1), fake_widths(96));
    EXPECT_FALSE(photos.controls.count(id::kNewFolder));
    EXPECT_FALSE(photos.controls.count(id::kUp));
    const Layout bin = compute_layout(1140, 720, 96, signed_in(5), fake_widths(96));
    EXPECT_TRUE(bin.controls.count(id::kRestore));
    EXPECT_FALSE(bin.controls.count(id::kUpload));
}

// At 96 DPI the frame keeps a 14 px margin: the header is 72 px tall, the sidebar starts 10 px
// below it and is 214 px wide, and the content starts 12 px after the sidebar.
TEST(Layout, MetricsOfTheFrame) {
    const Layout l = compute_layout(1140, 720, 96, signed_in(0), fake_widths(96));
    EXPECT_EQ(l.header, (Rect{14, 14, 1126, 86}));
    EXPECT_EQ(l.sidebar, (Rect{14, 96, 228, 686}));
    EXPECT_EQ(l.content, (Rect{240, 96, 1126, 686}));
    // The first nav button is inset 10 px from the sidebar's sides, starts 12 px below its top and
    // is 34 px tall; the next starts 5 px after it at 147.
    EXPECT_EQ(l.controls.at(id::kNavFiles), (Rect{24, 108, 218, 142}));
    EXPECT_EQ(l.controls.at(id::kNavBackup).top, 147);
    EXPECT_EQ(l.controls.at(id::kSignOut).right, 1112);
    EXPECT_EQ(l.controls.at(id::kSignOut).top, 33);
    // Doubling both the size and the DPI doubles every coordinate: 24,108,218,142 becomes
    // 48,216,436,284.
    const Layout big = compute_layout(2280, 1440, 192, signed_in(0), fake_widths(192));
    EXPECT_EQ(big.controls.at(id::kNavFiles), (Rect{48, 216, 436, 284}));
    // A 100 px wide client is too narrow, so nothing is laid out.
    EXPECT_FALSE(compute_layout(100, 720, 96, signed_in(0), fake_widths(96)).laid_out);
}

TEST(Layout, VisibilityFollowsModeAndDevice) {
    UiMode managed;
    managed.hub_shown = true;
    managed.without_cloud = true;
    managed.managed = true;
    managed.allow_shield = true;
    managed.tab = 4;
    // Managed without cloud, shield allowed on tab 4: these ids are hidden while the next three
    // are shown.
    for (int id : {1204, 1206, 1200, 1201, 1202, 1226, 1203}) EXPECT_FALSE(control_visible(id, managed)) << id;
    for (int id : {1224, 1225, 1209}) EXPECT_TRUE(control_visible(id, managed)) << id;
    managed.allow_shield = false;
    // Control 1224 depends on `allow_shield` alone among the flags changed here.
    EXPECT_FALSE(control_visible(1224, managed));
    managed.tab = 6;
    EXPECT_EQ(corrected_tab(managed), kTabAccount);  // Plan & Billing lands on Account

    UiMode sign_in;
    // A default mode is the sign-in screen: 1109 shows, while 1105 needs `web_setup` and 1204
    // belongs to the hub.
    EXPECT_TRUE(control_visible(1109, sign_in));
    EXPECT_FALSE(control_visible(1105, sign_in));
    EXPECT_FALSE(control_visible(1204, sign_in));
    sign_in.web_setup = true;
    EXPECT_TRUE(control_visible(1105, sign_in));

    UiMode without = signed_in(3);
    without.without_cloud = true;
    without.cloud_enabled = false;
    EXPECT_TRUE(control_visible(1203, without));   // "Sign In" in this mode
    EXPECT_FALSE(control_visible(1200, without));
    // Control 1405 shows on tab 7 of a signed-in hub.
    EXPECT_TRUE(control_visible(1405, signed_in(7)));
}

TEST(Layout, TabSwitchRules) {
    using K = TabSwitch::Kind;
    UiMode without = signed_in(3);
    without.without_cloud = true;
    without.cloud_enabled = true;  // a cloud focus: the cloud is on offer, but nobody is signed in
    without.has_token = false;
    // Cloud on offer without a token: tabs 0 and 6 send the user to the sign-in screen, while tab
    // 4 switches directly.
    EXPECT_EQ(decide_tab_switch(0, without).kind, K::SignInScreen);
    EXPECT_EQ(decide_tab_switch(6, without).kind, K::SignInScreen);
    EXPECT_EQ(decide_tab_switch(4, without), (TabSwitch{K::Switched, 4}));
    UiMode managed = without;
    managed.managed = true;
    managed.cloud_enabled = false;
    managed.allow_shield = false;
    // Managed with cloud and shield off: tabs 0, 3 and 6 are refused outright rather than sent to
    // sign-in, and tab 7 still switches.
    EXPECT_EQ(decide_tab_switch(0, managed).kind, K::Refused);
    EXPECT_EQ(decide_tab_switch(3, managed).kind, K::Refused);
    EXPECT_EQ(decide_tab_switch(6, managed).kind, K::Refused);
    EXPECT_EQ(decide_tab_switch(7, managed), (TabSwitch{K::Switched, 7}));
    // Tab 9 lies outside the eight tabs the layout test covers and is refused even when signed in.
    EXPECT_EQ(decide_tab_switch(9, signed_in(0)).kind, K::Refused);
}

}  // namespace
}  // namespace hub::ui

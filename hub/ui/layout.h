// Which controls the main window shows for its mode and tab, where each one goes for a client
// size and DPI, and how a tab switch is decided. Pure: the window measures the labels, calls
// these, and moves the controls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "hub/ui/controls.h"
#include "hub/ui/theme.h"

namespace hub::ui {

inline constexpr std::uint32_t kTabFiles = 0, kTabPhotos = 1, kTabBackup = 2, kTabShieldPage = 3, kTabSupportPage = 4,
                               kTabRecycleBin = 5, kTabBilling = 6, kTabAccount = 7;

[[nodiscard]] inline bool is_cloud_tab(std::uint32_t tab) { return tab == 0 || tab == 1 || tab == 2 || tab == 5; }

// Everything visibility and layout depend on.
struct UiMode {
    bool hub_shown = false;
    bool without_cloud = false;
    bool cloud_enabled = false;  // the settings' cloud-enabled test
    bool managed = false;
    bool allow_shield = true;    // true on an unmanaged device
    bool allow_mover = true;
    bool has_token = false;
    bool web_setup = false;          // the sign-in screen's web-setup step is pending
    bool subscription_ends = false;  // the plan ends at the period end
    std::uint32_t tab = 0;
};

// The tab actually shown: cloud tabs without the cloud, the shield when a managed device may
// not use it, and billing on a managed device fall back.
[[nodiscard]] std::uint32_t corrected_tab(const UiMode& mode);
[[nodiscard]] bool control_visible(int id, const UiMode& mode);

struct TabSwitch {
    enum class Kind { Refused, SignInScreen, Switched } kind = Kind::Refused;
    std::uint32_t tab = 0;
    bool operator==(const TabSwitch&) const = default;
};
[[nodiscard]] TabSwitch decide_tab_switch(std::uint32_t tab, const UiMode& mode);

// A label's width in the button font at the layout's DPI, in pixels.
using TextWidth = std::function<int(int control_id)>;

struct Layout {
    bool laid_out = false;           // nothing is laid out for a client of 100 px or less
    std::uint32_t tab = 0;           // the tab shown, after the corrections
    std::map<int, Rect> controls;    // every visible control
    std::vector<int> overflow;       // file toolbar buttons that moved into "More"
    int toolbar_end_x = 0;           // where the listing caption may start
    int search_x = 0;                // where the search box begins
    Rect header, sidebar, content, right_card, status, sign_in_card;
    int nav_height = 34;
};

[[nodiscard]] Layout compute_layout(int width, int height, int dpi, const UiMode& mode, const TextWidth& text_width);

// Two columns of controls inside two cards side by side (12 apart, 14 inside each).
struct Columns {
    int left_x = 0, width = 0, right_x = 0;
};
[[nodiscard]] Columns two_columns(int x0, int right, int dpi);

// A button's width: its minimum, or its label plus 34 px, whichever is larger.
[[nodiscard]] int button_width(int id, int dpi, const TextWidth& text_width);

}  // namespace hub::ui

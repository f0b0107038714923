// Every child control of the main window: its id, what it is, its text and the minimum width
// the layout gives it. Created once, then moved, shown and hidden.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace hub::ui {

enum class ControlType : std::uint8_t {
    Primary = 1,
    Secondary = 2,
    Danger = 3,
    Navigation = 4,
    Selector = 5,
    CheckBox = 6,
    Edit,       // single line, client edge, auto-scroll
    MultiEdit,  // the scam text box
    ListView,
    DropDown,
    ListBox,
};

[[nodiscard]] inline bool is_button(ControlType type) { return static_cast<int>(type) <= 6; }

struct ControlDef {
    int id;
    ControlType type;
    std::string_view text;  // UTF-8: a button's label, an edit box's cue
    int min_width;          // px at 96 DPI, 0 when the layout does not use one
};

[[nodiscard]] std::span<const ControlDef> control_defs();
[[nodiscard]] const ControlDef* find_control(int id);

namespace id {
// Sign-in screen
inline constexpr int kIdentifier = 1101, kSendCode = 1102, kCode = 1103, kVerify = 1104, kWebSetup = 1105,
                     kToken = 1106, kPasteToken = 1107, kWithoutCloud = 1108, kBrowserSignIn = 1109;
// Header and sidebar
inline constexpr int kOpenDrive = 1200, kRefresh = 1201, kWebVault = 1202, kSignOut = 1203, kSwitch = 1226;
inline constexpr int kNavFiles = 1204, kNavBackup = 1206, kNavShield = 1224, kNavSupport = 1225, kNavAccount = 1209;
// Files, Photos, Recycle Bin
inline constexpr int kAllFiles = 1227, kPhotos = 1228, kRecycleBin = 1229, kList = 1218, kGrid = 1219, kUp = 1210,
                     kSearchBox = 1211, kSearch = 1212, kUpload = 1213, kNewFolder = 1214, kDownload = 1215,
                     kShareLink = 1216, kDelete = 1217, kRestore = 1221, kEmptyBin = 1222, kMore = 1223,
                     kFileList = 1220;
// Account
inline constexpr int kPreferences = 1434, kPlanBilling = 1435, kThemeSystem = 1401, kThemeLight = 1402,
                     kThemeDark = 1403, kAutostart = 1404, kActivityLog = 1245;
}  // namespace id

}  // namespace hub::ui

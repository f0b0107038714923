/*
 * Defines the main window's child controls as one static table and looks rows up by exact id. Each
 * row gives an id, a kind, a UTF-8 label or cue, and a minimum width. Rows are grouped by screen,
 * and each id appears once. The kinds numbered 1 to 6 are the button kinds that is_button accepts.
 * The other kinds are edits, lists and drop-downs, whose text is a cue or is empty.
 */
#include "hub/ui/controls.h"

namespace hub::ui {

namespace {

using T = ControlType;

// A min_width of 0 leaves the width to the layout. Header and file-page buttons carry widths at 96
// DPI, such as 166 for Open Local Drive. Edit rows hold their cue text. List views, list boxes,
// drop-downs and the multi-line box have none. Some labels repeat under different ids, for example
// Refresh at 1201 and 1316 and Restore Selected at 1221 and 1514, so a lookup must go by id and
// never by text. Labels that start with a universal-character escape are longer in bytes than in
// visible characters.
constexpr ControlDef kControls[] = {
    // Sign-in screen
    {1109, T::Primary, "\U0001F310 Sign In with Browser (1 Click)", 0},
    {1101, T::Edit, "jamie@example.com or 07700 900461", 0},
    {1102, T::Primary, "Send 6-Digit Code", 0},
    {1103, T::Edit, "6-digit code", 0},
    {1104, T::Primary, "Verify & Connect", 0},
    {1105, T::Secondary, "Complete Verification in Web Vault", 0},
    {1106, T::Edit, "tvcl_...", 0},
    {1107, T::Secondary, "Paste & Connect", 0},
    {1108, T::Secondary, "\U0001F6E1 Open Free Antivirus, Pop-Up Cleaner & 1-Click Support", 0},
    // Header
    {1200, T::Primary, "\U0001F4C2 Open Local Drive", 166},
    {1201, T::Secondary, "Refresh", 80},
    {1202, T::Secondary, "Web Vault", 100},
    {1226, T::Secondary, "\u21C4 Switch", 92},
    {1203, T::Danger, "Sign Out", 86},
    // Sidebar
    {1204, T::Navigation, "\u2601  Files & Photos", 0},
    {1206, T::Navigation, "\U0001F4BB  Backup & Devices", 0},
    {1224, T::Navigation, "\U0001F6E1  Antivirus & Shield", 0},
    {1225, T::Navigation, "\U0001F6DF  Support & Repairs", 0},
    {1209, T::Navigation, "\u2699  Account & Plans", 0},
    // Files, Photos, Recycle Bin
    {1227, T::Selector, "All Files", 84},
    {1228, T::Selector, "Photos", 76},
    {1229, T::Selector, "Recycle Bin", 98},
    {1218, T::Selector, "\u2630 List", 72},
    {1219, T::Selector, "\u229E Grid", 72},
    {1210, T::Secondary, "\u2191 Up", 58},
    {1211, T::Edit, "Search files...", 0},
    {1212, T::Secondary, "Search", 74},
    {1213, T::Primary, "+ Upload Files", 126},
    {1214, T::Secondary, "New Folder", 108},
    {1215, T::Secondary, "Download", 98},
    {1216, T::Secondary, "Share Link", 104},
    {1217, T::Danger, "Delete", 86},
    {1221, T::Primary, "\u267B Restore Selected", 168},
    {1222, T::Danger, "Empty Recycle Bin", 148},
    {1223, T::Secondary, "\u22EF More", 88},
    {1220, T::ListView, "", 0},
    // Backup & Devices
    {1231, T::Primary, "Mount Local Drive", 0},
    {1232, T::Secondary, "Disconnect", 0},
    {1233, T::Secondary, "Open Local Drive in Explorer", 0},
    {1230, T::DropDown, "", 0},
    {1243, T::Primary, "Backup Now", 0},
    {1420, T::CheckBox, "Auto-Backup", 0},
    {1422, T::CheckBox, "Desktop", 0},
    {1423, T::CheckBox, "Documents", 0},
    {1424, T::CheckBox, "Pictures", 0},
    {1428, T::CheckBox, "Videos", 0},
    {1429, T::CheckBox, "Music", 0},
    {1421, T::DropDown, "", 0},
    {1425, T::ListBox, "", 0},
    {1426, T::Secondary, "+ Add Folder...", 0},
    {1427, T::Danger, "Remove Folder", 0},
    {1432, T::CheckBox, "30-Day Space Saver (Auto-free >10 MB unused files)", 0},
    {1433, T::CheckBox, "Ransomware & Mass-Delete Canary Shield", 0},
    {1246, T::ListView, "", 0},
    {1247, T::Secondary, "\U0001F4E6 Launch DO Dodad (Direct Cable / Wi-Fi)", 0},
    // Shield
    {1501, T::Selector, "L1: Calm", 0},
    {1502, T::Selector, "L2: Guard", 0},
    {1503, T::Selector, "L3: Fortress", 0},
    {1504, T::Selector, "\u23F8 Pause", 0},
    {1505, T::Primary, "\U0001F9F9 Clean Browser Pop-Ups, Push Spam & Startup Adware", 0},
    {1506, T::MultiEdit, "", 0},
    {1507, T::Secondary, "\U0001F4CB Paste & Check", 0},
    {1508, T::Primary, "\U0001F50D Check Scam Risk", 0},
    {1510, T::Primary, "\U0001F9A0 Quick Scan", 0},
    {1511, T::Secondary, "\U0001F50D Full Scan", 0},
    {1512, T::Secondary, "\U0001F6E1 Kernel PUA", 0},
    {1513, T::ListBox, "", 0},
    {1514, T::Secondary, "\u267B Restore Selected", 0},
    {1515, T::Danger, "\U0001F5D1 Delete Forever", 0},
    // Support
    {1530, T::Primary, "\U0001F4DE Launch Live Screen Share (4-Digit Code)", 0},
    {1531, T::Secondary, "\U0001F504 Refresh Cached Beacon Helper", 0},
    {1532, T::Danger, "\U0001F6D1 Close Fake Scam Lock-Screen Now (Ctrl+Shift+S)", 0},
    {1533, T::Primary, "\U0001F6DF Request Peace-of-Mind PC Check by Tovix", 0},
    {1534, T::Secondary, "\U0001F310 Open Online Support & Booking Portal", 0},
    {1536, T::Secondary, "\U0001F527 Track Workshop Repair", 0},
    {1535, T::Secondary, "\U0001F4E6 Bought a New PC? Open Tovix DO Dodad", 0},
    // Plan & Billing
    {1301, T::Primary, "Resume Subscription", 0},
    {1302, T::Selector, "Monthly", 0},
    {1303, T::Selector, "Annual \u2014 2 Months Free", 0},
    {1310, T::Secondary, "Cloud 100 GB (\u00A31.99/mo)", 0},
    {1311, T::Primary, "Home Care + 250 GB (\u00A312.99/mo)", 0},
    {1312, T::Primary, "Cloud 500 GB (\u00A34.99/mo)", 0},
    {1313, T::Secondary, "Family Shield 4 PCs + 1 TB (\u00A319.99/mo)", 0},
    {1314, T::Secondary, "Cloud 2 TB (\u00A39.99/mo)", 0},
    {1315, T::Danger, "Turn Off Auto-Renewal (Keep Until Period End)", 0},
    {1316, T::Secondary, "Refresh", 0},
    {1317, T::ListView, "", 0},
    // Account
    {1434, T::Selector, "Preferences & Account", 0},
    {1435, T::Selector, "Plan & Billing", 0},
    {1401, T::Selector, "System", 0},
    {1402, T::Selector, "Light", 0},
    {1403, T::Selector, "Dark", 0},
    {1404, T::CheckBox, "Start Tovix Cloud automatically when Windows starts", 0},
    {1405, T::CheckBox, "Auto-mount Local Drive (I:) under Devices and drives", 0},
    {1406, T::CheckBox, "Automatic Silent App Updates", 0},
    {1407, T::Secondary, "Check Now", 0},
    {1430, T::CheckBox, "30-Day Space Saver (Auto-dehydrate unpinned >10 MB files)", 0},
    {1431, T::CheckBox, "Ransomware & Mass-Delete Canary Shield (>20 files guard)", 0},
    {1408, T::CheckBox, "Grant UK GDPR 2-Hour Engineer Restore Assist", 0},
    {1409, T::Secondary, "Open Web Account & Connected Devices", 0},
    {1410, T::DropDown, "", 0},
    {1411, T::Secondary, "Switch Vault", 0},
    {1245, T::ListBox, "", 0},
};

}  // namespace

// Returns a view of the static array in table order, valid for the program's lifetime.
std::span<const ControlDef> control_defs() { return kControls; }

// A linear scan on exact ids, unlike the command table's ranges. Because ids are unique, the first
// match is the only one. An id that is not in the table, such as 1244, gives null.
const ControlDef* find_control(int id) {
    for (const ControlDef& c : kControls) {
        // The pointer points into the static array, so it stays valid.
        if (c.id == id) return &c;
    }
    return nullptr;
}

}  // namespace hub::ui

#include "hub/ui/commands.h"

namespace hub::ui {

namespace {

constexpr CommandEntry kCommands[] = {
    {1101, 1101, "Enter in the identifier box", true, Notify::Never},  // Enter sends 1102
    {1102, 1102, "Sending a sign-in code", false},
    {1103, 1103, "Verifying a typed code", false, Notify::TextChange},
    {1104, 1104, "Verifying a sign-in code", false},
    {1105, 1105, "Completing verification in the web vault", false},
    {1106, 1106, "Enter in the token box", true, Notify::Never},
    {1107, 1107, "Connecting with a pasted token", false},
    {1108, 1108, "Opening antivirus and support without cloud", true},
    {1109, 1109, "Browser sign-in", false},
    {1200, 1200, "Opening the local drive", false},
    {1201, 1201, "Refreshing", false},
    {1202, 1202, "Opening the web vault", false},
    {1203, 1203, "Signing out", false},
    {1204, 1204, "Files & Photos", true},
    {1206, 1206, "Backup & Devices", true},
    {1209, 1209, "Account & Plans", true},
    {1210, 1210, "Going up a folder", false},
    {1211, 1211, "Filtering the file list", false, Notify::TextChange},
    {1212, 1212, "Searching the vault", false},
    {1213, 1213, "Uploading files", false},
    {1214, 1214, "Creating folders", true},  // the name prompt; the folder itself comes with file operations
    {1215, 1215, "Downloading", false},
    {1216, 1216, "Share links", false},
    {1217, 1217, "Deleting files", false},
    {1218, 1219, "List and grid view", true},
    {1221, 1221, "Restoring from the recycle bin", false},
    {1222, 1222, "Emptying the recycle bin", false},
    {1223, 1223, "The More menu", true},
    {1224, 1224, "Antivirus & Shield", true},
    {1225, 1225, "Support & Repairs", true},
    {1226, 1226, "The account switcher", true},
    {1227, 1229, "File views", true},
    {1230, 1230, "Choosing the drive letter", true, Notify::SelectionChange},
    {1231, 1231, "Mounting the local drive", false},
    {1232, 1232, "Disconnecting the local drive", false},
    {1233, 1233, "Opening the local drive", false},
    {1243, 1243, "Backing up now", false},
    {1247, 1247, "DO Dodad", false},
    {1291, 1292, "File locks", false},
    {1301, 1303, "Plans and billing", false},
    {1310, 1316, "Plans and billing", false},
    {1401, 1403, "Theme", true},
    {1404, 1404, "Automatic start", true},
    {1405, 1406, "Drive and update preferences", true},
    {1407, 1407, "Checking for updates", false},
    {1408, 1408, "Engineer restore assist", false},
    {1409, 1409, "Opening the web account", false},
    {1411, 1411, "Switching vaults", false},
    {1420, 1420, "Backup preferences", true},
    {1421, 1421, "Backup interval", true, Notify::SelectionChange},
    {1422, 1424, "Backup preferences", true},
    {1426, 1427, "Custom backup folders", false},
    {1428, 1429, "Backup preferences", true},
    {1430, 1433, "Space saver and canary preferences", true},
    {1434, 1435, "Account pages", true},
    {1501, 1504, "Protection levels", false},
    {1505, 1505, "The pop-up and adware clean", false},
    {1507, 1508, "The scam checker", false},
    {1510, 1511, "Malware scans", false},
    {1512, 1512, "Defender hardening", false},
    {1514, 1515, "The quarantine", false},
    {1530, 1531, "Live screen share", false},
    {1532, 1532, "The emergency scareware unlock", false},
    {1533, 1533, "The Peace-of-Mind check", false},
    {1534, 1534, "The support portal", true},
    {1535, 1535, "DO Dodad", false},
    {1536, 1536, "Workshop repair tracking", true},
    {2100, 2100, "Opening the local drive", false},
    {2101, 2105, "Tray pages", true},
    {2106, 2106, "Sync & backup", false},
    {2107, 2107, "Signing out", false},
    {2108, 2108, "Exit", true},
    {2109, 2110, "Tray pages", true},
    {2111, 2111, "The emergency scareware unlock", false},
    {2115, 2115, "DO Dodad", false},
    {2116, 2116, "The account switcher", true},
    {2117, 2117, "Adding an account", false},
    {2120, 2125, "Switching accounts", false},
    {2130, 2141, "Switching vaults", false},
    {2201, 2211, "File actions", false},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(int id) {
    for (const CommandEntry& c : kCommands) {
        if (id >= c.first && id <= c.last) return &c;
    }
    return nullptr;
}

std::vector<int> unwired_command_ids() {
    std::vector<int> ids;
    for (const CommandEntry& c : kCommands) {
        if (c.wired) continue;
        for (int id = c.first; id <= c.last; ++id) ids.push_back(id);
    }
    return ids;
}

bool command_fires(const CommandEntry& entry, int code) {
    switch (entry.on) {
        case Notify::Click: return code == kCodeClicked;
        case Notify::SelectionChange: return code == kCodeSelectionChange;
        case Notify::TextChange: return code == kCodeTextChange;
        case Notify::Never: return false;
    }
    return false;
}

std::string not_available_text(const CommandEntry& entry) {
    return std::string(entry.action) + " is not available in this build yet.";
}

}  // namespace hub::ui

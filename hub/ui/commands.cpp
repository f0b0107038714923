/*
 * Holds one static table that maps each WM_COMMAND id or inclusive id range to the action the log
 * names and the notification that runs it. find_command searches that table, and find_handler runs
 * the same range search over a handler list the caller supplies. command_fires decides from a
 * notification code whether an entry runs. not_available_text builds the log sentence for an
 * entry.
 */
#include "hub/ui/commands.h"

namespace hub::ui {

namespace {

// Entries are in ascending id order and their ranges do not overlap. Ids such as 1220 have no
// entry. An entry without a Notify value runs on a click.
constexpr CommandEntry kCommands[] = {
    {1101, 1101, "Enter in the identifier box", Notify::Never},  // Enter sends 1102
    {1102, 1102, "Sending a sign-in code"},
    {1103, 1103, "Verifying a typed code", Notify::TextChange},
    {1104, 1104, "Verifying a sign-in code"},
    {1105, 1105, "Completing verification in the web vault"},
    {1106, 1106, "Enter in the token box", Notify::Never},
    {1107, 1107, "Connecting with a pasted token"},
    {1108, 1108, "Opening antivirus and support without cloud"},
    {1109, 1109, "Browser sign-in"},
    {1200, 1200, "Opening the local drive"},
    {1201, 1201, "Refreshing"},
    {1202, 1202, "Opening the web vault"},
    {1203, 1203, "Signing out"},
    {1204, 1204, "Files & Photos"},
    {1206, 1206, "Backup & Devices"},
    {1209, 1209, "Account & Plans"},
    {1210, 1210, "Going up a folder"},
    {1211, 1211, "Filtering the file list", Notify::TextChange},
    {1212, 1212, "Searching the vault"},
    {1213, 1213, "Uploading files"},
    {1214, 1214, "Creating folders"},
    {1215, 1215, "Downloading"},
    {1216, 1216, "Share links"},
    {1217, 1217, "Deleting files"},
    {1218, 1219, "List and grid view"},
    {1221, 1221, "Restoring from the recycle bin"},
    {1222, 1222, "Emptying the recycle bin"},
    {1223, 1223, "The More menu"},
    {1224, 1224, "Antivirus & Shield"},
    {1225, 1225, "Support & Repairs"},
    {1226, 1226, "The account switcher"},
    {1227, 1229, "File views"},
    {1230, 1230, "Choosing the drive letter", Notify::SelectionChange},
    {1231, 1231, "Mounting the local drive"},
    {1232, 1232, "Disconnecting the local drive"},
    {1233, 1233, "Opening the local drive"},
    {1243, 1243, "Backing up now"},
    {1247, 1247, "DO Dodad"},
    {1291, 1292, "File locks"},
    {1301, 1303, "Plans and billing"},
    {1310, 1316, "Plans and billing"},
    {1401, 1403, "Theme"},
    {1404, 1404, "Automatic start"},
    {1405, 1406, "Drive and update preferences"},
    {1407, 1407, "Checking for updates"},
    {1408, 1408, "Engineer restore assist"},
    {1409, 1409, "Opening the web account"},
    {1411, 1411, "Switching vaults"},
    {1420, 1420, "Backup preferences"},
    {1421, 1421, "Backup interval", Notify::SelectionChange},
    {1422, 1424, "Backup preferences"},
    {1426, 1427, "Custom backup folders"},
    {1428, 1429, "Backup preferences"},
    {1430, 1433, "Space saver and canary preferences"},
    {1434, 1435, "Account pages"},
    {1501, 1504, "Protection levels"},
    {1505, 1505, "The pop-up and adware clean"},
    {1507, 1508, "The scam checker"},
    {1510, 1511, "Malware scans"},
    {1512, 1512, "Defender hardening"},
    {1514, 1515, "The quarantine"},
    {1530, 1531, "Live screen share"},
    {1532, 1532, "The emergency scareware unlock"},
    {1533, 1533, "The Peace-of-Mind check"},
    {1534, 1534, "The support portal"},
    {1535, 1535, "DO Dodad"},
    {1536, 1536, "Workshop repair tracking"},
    {2100, 2100, "Opening the local drive"},
    {2101, 2105, "Tray pages"},
    {2106, 2106, "Sync & backup"},
    {2107, 2107, "Signing out"},
    {2108, 2108, "Exit"},
    {2109, 2110, "Tray pages"},
    {2111, 2111, "The emergency scareware unlock"},
    {2115, 2115, "DO Dodad"},
    {2116, 2116, "The account switcher"},
    {2117, 2117, "Adding an account"},
    {2120, 2125, "Switching accounts"},
    {2130, 2141, "Switching vaults"},
    {2201, 2211, "File actions"},
};

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const CommandEntry> command_table() { return kCommands; }

// Scans in order and returns the first entry whose inclusive range holds id. For example, 1228
// falls in 1227-1229, File views. An id outside every range gives null.
const CommandEntry* find_command(int id) {
    for (const CommandEntry& c : kCommands) {
        if (id >= c.first && id <= c.last) return &c;
    }
    return nullptr;
}

// The same inclusive-range scan over the caller's list; where ranges overlap, the earlier handler
// wins.
const CommandHandler* find_handler(std::span<const CommandHandler> handlers, int id) {
    for (const CommandHandler& h : handlers) {
        if (id >= h.first && id <= h.last) return &h;
    }
    return nullptr;
}

// Only the one code the entry names fires it. The drive letter box, 1230, runs on code 1 and
// ignores a code of 0.
bool command_fires(const CommandEntry& entry, int code) {
    switch (entry.on) {
        case Notify::Click: return code == kCodeClicked;
        case Notify::SelectionChange: return code == kCodeSelectionChange;
        case Notify::TextChange: return code == kCodeTextChange;
        case Notify::Never: return false;
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

std::string not_available_text(const CommandEntry& entry) {
    // For 1201 this gives "Refreshing is not available in this build yet."
    return std::string(entry.action) + " is not available in this build yet.";
}

}  // namespace hub::ui

/*
 * Builds, as plain data, the registry values and removals that brand the hub's drive letter in
 * Explorer, add its navigation-pane entry, add its file and folder context menus and register the
 * on-demand stub file type. It also produces the desktop.ini text, a PowerShell command that pins
 * the sync root to Quick Access, and a test of whether a remote connection name belongs to the
 * service. Nothing here writes the registry or runs a command; callers apply the RegValue and
 * RegRemoval lists. Every branding function first passes the letter through branding_letter, so A
 * to C get no entries, while integration_removals covers every letter from D to Z.
 */
#include "hub/drive/explorer_integration.h"

#include "hub/core/text.h"

namespace hub::drive {

namespace {

using hub::core::cap_utf16_units;

constexpr std::string_view kDrivesKey = "Software\\Classes\\Applications\\Explorer.exe\\Drives\\";
constexpr std::string_view kMountPointsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2\\";
constexpr std::string_view kDriveIconsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons\\";
constexpr std::string_view kClsidKey = "Software\\Classes\\CLSID\\";
constexpr std::string_view kNameSpaceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\";
constexpr std::string_view kHideDesktopIconsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel";
constexpr std::string_view kMenuKeys[] = {"Software\\Classes\\*\\shell\\TovixCloud",
                                          "Software\\Classes\\Directory\\shell\\TovixCloud"};
constexpr std::string_view kStubExtensionKey = "Software\\Classes\\.tovixcloud";
constexpr std::string_view kStubProgIdKey = "Software\\Classes\\TovixCloudStub";

// The hive is the caller's, and the kind defaults to Sz.
RegValue text_value(Hive hive, std::string key, std::string name, std::string_view text, RegKind kind = RegKind::Sz) {
    RegValue v;
    v.hive = hive;
    v.key = std::move(key);
    v.name = std::move(name);
    v.kind = kind;
    v.text = std::string(text);
    return v;
}

// No hive is set here, so RegValue's own default stays; used for every DWORD value.
RegValue number_value(std::string key, std::string name, std::uint32_t number) {
    RegValue v;
    v.key = std::move(key);
    v.name = std::move(name);
    v.kind = RegKind::Dword;
    v.number = number;
    return v;
}

// The letter is appended directly: kDrivesKey with 'E' ends in "\Drives\E".
std::string letter_key(std::string_view base, char letter) { return std::string(base) + letter; }

// Double quotes keep a path with spaces as one argument in the command lines built below.
std::string quoted(std::string_view path) { return "\"" + std::string(path) + "\""; }

}  // namespace

std::optional<char> branding_letter(char letter) {
    // Only ASCII letters are folded: 'e' becomes 'E'.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    // 'c', 'A' and any character outside D to Z give nothing.
    if (letter < 'D' || letter > 'Z') return std::nullopt;
    return letter;
}

std::string mount_points_key(char letter) { return letter_key(kMountPointsKey, letter); }

std::vector<std::string> mount_point_stale_values() {
    // These are value names under mount_points_key; _AutorunStatus is not among those
    // drive_branding_removals lists.
    return {"_LabelFromDesktopINI", "_CommentFromDesktopINI", "_AutorunStatus"};
}

std::vector<RegValue> drive_branding_values(char letter, std::string_view icon) {
    const std::optional<char> l = branding_letter(letter);
    // A refused letter gives an empty list, so callers write nothing.
    if (!l) return {};
    const std::string drives = letter_key(kDrivesKey, *l);
    const std::string mount = letter_key(kMountPointsKey, *l);
    const std::string icons = letter_key(kDriveIconsKey, *l);
    // The icon and label go under Drives, MountPoints2 and DriveIcons, with DriveIcons in both
    // hives. The mount key also gets _LabelFromReg. An empty name stands for the key's default
    // value.
    return {
        text_value(Hive::CurrentUser, drives + "\\DefaultIcon", "", icon),
        text_value(Hive::CurrentUser, drives + "\\DefaultLabel", "", kDriveLabel),
        text_value(Hive::CurrentUser, mount, "_LabelFromReg", kDriveLabel),
        text_value(Hive::CurrentUser, mount + "\\DefaultIcon", "", icon),
        text_value(Hive::CurrentUser, mount + "\\DefaultLabel", "", kDriveLabel),
        text_value(Hive::CurrentUser, icons + "\\DefaultIcon", "", icon),
        text_value(Hive::CurrentUser, icons + "\\DefaultLabel", "", kDriveLabel),
        text_value(Hive::LocalMachine, icons + "\\DefaultIcon", "", icon),
        text_value(Hive::LocalMachine, icons + "\\DefaultLabel", "", kDriveLabel),
    };
}

std::vector<RegRemoval> drive_branding_removals(char letter) {
    const std::optional<char> l = branding_letter(letter);
    if (!l) return {};
    const std::string mount = letter_key(kMountPointsKey, *l);
    // The Drives key and both DriveIcons keys appear without a value name. The mount key appears
    // with three named values, and its DefaultIcon and DefaultLabel subkeys appear without one.
    return {
        {Hive::CurrentUser, letter_key(kDrivesKey, *l), std::nullopt},
        {Hive::CurrentUser, letter_key(kDriveIconsKey, *l), std::nullopt},
        {Hive::LocalMachine, letter_key(kDriveIconsKey, *l), std::nullopt},
        {Hive::CurrentUser, mount, "_LabelFromReg"},
        {Hive::CurrentUser, mount, "_LabelFromDesktopINI"},
        {Hive::CurrentUser, mount, "_CommentFromDesktopINI"},
        {Hive::CurrentUser, mount + "\\DefaultIcon", std::nullopt},
        {Hive::CurrentUser, mount + "\\DefaultLabel", std::nullopt},
    };
}

bool branding_in_place(char letter, std::string_view icon, const BrandingSeen& seen) {
    if (!branding_letter(letter) || icon.empty()) return false;
    // The icon is compared ASCII case-insensitively, while both labels must match exactly; an
    // unseen icon gives false.
    return seen.icon && hub::core::equals_ascii_nocase(*seen.icon, icon) && seen.label == kDriveLabel &&
           seen.mount_label == kDriveLabel;
}

std::vector<RegValue> integration_values(std::string_view exe, std::string_view icon, std::string_view sync_root) {
    // The navigation entries all live under the CLSID key named by kNavigationClsid.
    const std::string k = std::string(kClsidKey) + std::string(kNavigationClsid);
    std::vector<RegValue> v = {
        text_value(Hive::CurrentUser, k, "", kDriveLabel),
        number_value(k, "System.IsPinnedToNameSpaceTree", 1),
        number_value(k, "SortOrderIndex", 0x42),
        text_value(Hive::CurrentUser, k + "\\DefaultIcon", "", icon),
        text_value(Hive::CurrentUser, k + "\\InProcServer32", "", "%SystemRoot%\\system32\\shell32.dll", RegKind::ExpandSz),
        text_value(Hive::CurrentUser, k + "\\InProcServer32", "ThreadingModel", "Apartment"),
        text_value(Hive::CurrentUser, k + "\\Instance", "CLSID", "{0E5AAE11-A475-4c5b-AB00-C66DE400274E}"),
        number_value(k + "\\Instance\\InitPropertyBag", "Attributes", 0x11),
        text_value(Hive::CurrentUser, k + "\\Instance\\InitPropertyBag", "TargetFolderPath", sync_root),
        number_value(k + "\\ShellFolder", "FolderValueFlags", 0x28),
        number_value(k + "\\ShellFolder", "Attributes", 0xF080004Du),
        text_value(Hive::CurrentUser, std::string(kNameSpaceKey) + std::string(kNavigationClsid), "", kDriveLabel),
        number_value(std::string(kHideDesktopIconsKey), std::string(kNavigationClsid), 1),
    };
    // Each verb holds a subkey name, its menu text and a finished command line.
    struct Verb { std::string_view key, text; std::string command; };
    const Verb verbs[] = {
        {"01_pin", "Always keep on this device", cap_utf16_units(quoted(exe) + " --pin \"%1\"", 305)},
        {"02_dehydrate", "Free up space (Cloud-only)", cap_utf16_units(quoted(exe) + " --dehydrate \"%1\"", 305)},
        {"03_share", "Copy Tovix Share Link", cap_utf16_units(quoted(exe) + " --share \"%1\"", 305)},
        {"04_open", "Open Tovix Cloud Workspace", cap_utf16_units(quoted(exe), 289)},
    };
    // Both the all-files key and the Directory key get the same cascading menu; SubCommands is
    // left empty.
    for (const std::string_view menu : kMenuKeys) {
        const std::string key(menu);
        v.push_back(text_value(Hive::CurrentUser, key, "MUIVerb", kDriveLabel));
        v.push_back(text_value(Hive::CurrentUser, key, "Icon", icon));
        v.push_back(text_value(Hive::CurrentUser, key, "SubCommands", ""));
        for (const Verb& verb : verbs) {
            // The 01_ to 04_ prefixes make the subkey names sort in the listed order.
            const std::string verb_key = key + "\\shell\\" + std::string(verb.key);
            v.push_back(text_value(Hive::CurrentUser, verb_key, "MUIVerb", verb.text));
            v.push_back(text_value(Hive::CurrentUser, verb_key, "Icon", icon));
            v.push_back(text_value(Hive::CurrentUser, verb_key + "\\command", "", verb.command));
        }
    }
    const std::string prog(kStubProgIdKey);
    // The extension's default value names the ProgId, whose key then supplies the type name, icon
    // and open command.
    v.push_back(text_value(Hive::CurrentUser, std::string(kStubExtensionKey), "", kStubProgId));
    v.push_back(text_value(Hive::CurrentUser, prog, "", "Tovix Hub On-Demand File"));
    v.push_back(text_value(Hive::CurrentUser, prog + "\\DefaultIcon", "", icon));
    v.push_back(text_value(Hive::CurrentUser, prog + "\\shell\\open\\command", "",
                           cap_utf16_units(quoted(exe) + " --hydrate-open \"%1\"", 321)));
    return v;
}

std::vector<RegRemoval> integration_removals() {
    std::vector<RegRemoval> out = {
        {Hive::CurrentUser, std::string(kClsidKey) + std::string(kNavigationClsid), std::nullopt},
        {Hive::CurrentUser, std::string(kNameSpaceKey) + std::string(kNavigationClsid), std::nullopt},
        {Hive::CurrentUser, std::string(kHideDesktopIconsKey), std::string(kNavigationClsid)},
        {Hive::CurrentUser, std::string(kMenuKeys[0]), std::nullopt},
        {Hive::CurrentUser, std::string(kMenuKeys[1]), std::nullopt},
        {Hive::CurrentUser, std::string(kStubExtensionKey), std::nullopt},
        {Hive::CurrentUser, std::string(kStubProgIdKey), std::nullopt},
    };
    // 23 letters with 8 entries each add 184 removals to the 7 fixed ones, 191 in all.
    for (char l = 'D'; l <= 'Z'; ++l) {
        for (RegRemoval& r : drive_branding_removals(l)) out.push_back(std::move(r));
    }
    return out;
}

std::string desktop_ini_text(std::string_view icon) {
    // Lines end in CRLF. The cap applies to the whole text, so a long icon path can cut off the
    // lines after it.
    return cap_utf16_units("[.ShellClassInfo]\r\nIconResource=" + std::string(icon) + "\r\nLocalizedResourceName=" +
                               std::string(kDriveLabel) + "\r\nInfoTip=" + std::string(kDriveLabel) +
                               " \u2014 Encrypted UK Cloud Drive\r\n",
                           642);
}

// The path goes into a single-quoted PowerShell string, where a quote is written twice.
std::string quick_access_pin_command(std::string_view sync_root) {
    std::string escaped;
    std::size_t units = 0;
    for (std::size_t i = 0; i < sync_root.size();) {
        // One character (of however many UTF-8 bytes), doubled when it is a quote.
        const auto lead = static_cast<unsigned char>(sync_root[i]);
        // A character's byte length is read from its lead byte: under 0x80 one byte, 0xE0 and up
        // three, 0xF0 and up four, and otherwise two.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string_view ch = sync_root.substr(i, length);
        // adds counts UTF-16 units. A four-byte character takes two, as a surrogate pair, and a
        // quote takes two because it is doubled.
        const std::size_t adds = (ch == "'" ? 2 : 1) * (length == 4 ? 2 : 1);
        // The loop stops before a character that would pass 516 units, so no character is split.
        // "C:\It's" becomes "C:\It''s", which is 8 units.
        if (units + adds > 516) break;
        escaped.append(ch);
        if (ch == "'") escaped.append("'");
        units += adds;
        i += length;
    }
    return "powershell.exe -NoProfile -WindowStyle Hidden -Command \"(New-Object -ComObject "
           "Shell.Application).Namespace('" +
           escaped + "').Self.InvokeVerb('pintohome')\"";
}

bool is_legacy_service_connection(std::string_view remote_name, std::string_view service_host) {
    std::string lower(remote_name);
    for (char& c : lower) {
        // Only ASCII letters are lowered, the same way for both strings.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string host(service_host);
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Only the service's own names: "\dav" alone would also match \\nas\david.
    return lower.find("tovix") != std::string::npos || lower.find("cloud_drive_api") != std::string::npos ||
           (!host.empty() && lower.find(host) != std::string::npos);
}

}  // namespace hub::drive

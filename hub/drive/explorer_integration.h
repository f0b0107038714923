// What makes the local drive and the sync root look like the hub's in Explorer, as tables of
// registry values: the drive letter's branding, the navigation-pane entry, the context-menu verbs
// and the stub file type. The hub writes and checks them; the uninstaller removes the same keys.
// Also the folder's desktop.ini text and the Quick Access pin command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub::drive {

inline constexpr std::string_view kDriveLabel = "Tovix Hub";
inline constexpr std::string_view kNavigationClsid = "{7B9E49D2-5C3A-4F81-9E2B-1A4D8C6F2026}";
inline constexpr std::string_view kStubProgId = "TovixCloudStub";
inline constexpr std::string_view kIconFileName = "TovixCloud.ico";
inline constexpr int kIconResourceId = 105;

enum class Hive { CurrentUser, LocalMachine };
enum class RegKind { Sz, ExpandSz, Dword };

// One registry value (UTF-8 texts; an empty name is the key's default value).
struct RegValue {
    Hive hive = Hive::CurrentUser;
    std::string key;
    std::string name;
    RegKind kind = RegKind::Sz;
    std::string text;
    std::uint32_t number = 0;
    bool operator==(const RegValue&) const = default;
};

// Something to delete: a whole key tree, or one value of a key.
struct RegRemoval {
    Hive hive = Hive::CurrentUser;
    std::string key;
    std::optional<std::string> value;  // nothing: the key and everything below it
    bool operator==(const RegRemoval&) const = default;
};

// The drive letter as the branding uses it: upper-case D to Z, nothing otherwise.
[[nodiscard]] std::optional<char> branding_letter(char letter);

// The branding of a drive letter (icon and label). Writing also deletes mount_point_stale_values()
// from the letter's MountPoints2 key. Empty outside D to Z.
[[nodiscard]] std::vector<RegValue> drive_branding_values(char letter, std::string_view icon_reference);
[[nodiscard]] std::string mount_points_key(char letter);
[[nodiscard]] std::vector<std::string> mount_point_stale_values();
[[nodiscard]] std::vector<RegRemoval> drive_branding_removals(char letter);

// The three values the branding check reads, as read (nothing when missing or not text).
struct BrandingSeen {
    std::optional<std::string> icon;         // ...\Drives\<l>\DefaultIcon (default)
    std::optional<std::string> label;        // ...\Drives\<l>\DefaultLabel (default)
    std::optional<std::string> mount_label;  // MountPoints2\<l> "_LabelFromReg"
};
[[nodiscard]] bool branding_in_place(char letter, std::string_view icon_reference, const BrandingSeen& seen);

// The navigation-pane entry, the context menu of files and folders and the stub file type.
[[nodiscard]] std::vector<RegValue> integration_values(std::string_view exe_path, std::string_view icon_reference,
                                                       std::string_view sync_root);
// Everything integration_values() and the branding of every letter create, for the uninstaller.
[[nodiscard]] std::vector<RegRemoval> integration_removals();

// The sync root's desktop.ini text (written as UTF-16LE after a byte-order mark).
[[nodiscard]] std::string desktop_ini_text(std::string_view icon_reference);

// The command line that pins the sync root to Quick Access: the path inside a single-quoted
// PowerShell string, each "'" doubled, cut before the escaped path passes 516 characters.
[[nodiscard]] std::string quick_access_pin_command(std::string_view sync_root);

// An older WebDAV mapping of the service: its remote name (any case) names the service.
[[nodiscard]] bool is_legacy_service_connection(std::string_view remote_name, std::string_view service_host);

}  // namespace hub::drive

// The hub's four pop-up menus as plain item lists: the tray menu, the account switcher, the file
// context menu and the file list's "⋯ More" menu. Each is built afresh from a copy of the state
// it depends on; tray_win turns a list into a Win32 menu whose items send WM_COMMAND with their
// ids to the main window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/settings.h"

namespace hub::ui {

// Command ids of the menus.
inline constexpr std::uint32_t kCmdOpenLocalDrive = 2100;
inline constexpr std::uint32_t kCmdOpenHub = 2101;
inline constexpr std::uint32_t kCmdTrayFiles = 2102;
inline constexpr std::uint32_t kCmdTrayBackup = 2103;
inline constexpr std::uint32_t kCmdTrayBilling = 2104;
inline constexpr std::uint32_t kCmdTrayAccount = 2105;
inline constexpr std::uint32_t kCmdTraySyncNow = 2106;
inline constexpr std::uint32_t kCmdTraySignOut = 2107;
inline constexpr std::uint32_t kCmdTrayExit = 2108;
inline constexpr std::uint32_t kCmdTrayShield = 2109;
inline constexpr std::uint32_t kCmdTraySupport = 2110;
inline constexpr std::uint32_t kCmdTrayPanicUnlock = 2111;
inline constexpr std::uint32_t kCmdTrayMover = 2115;
inline constexpr std::uint32_t kCmdTraySwitcher = 2116;
inline constexpr std::uint32_t kCmdSwitcherAddAccount = 2117;
inline constexpr std::uint32_t kCmdSwitcherSavedFirst = 2120;  // 2120..2125: saved account 0..5
inline constexpr std::uint32_t kCmdSwitcherVaultFirst = 2130;  // 2130..2141: known vault 0..11
inline constexpr std::uint32_t kCmdSignOutForget = 1203;
inline constexpr std::uint32_t kCmdMoreMenu = 1223;
inline constexpr std::uint32_t kCmdSwitchButton = 1226;
inline constexpr std::uint32_t kCmdLockFile = 1291;        // lock, or unlock when locked by me
inline constexpr std::uint32_t kCmdRequestUnlock = 1292;
inline constexpr std::uint32_t kCmdFileOpen = 2201;
inline constexpr std::uint32_t kCmdFileShowLocal = 2202;
inline constexpr std::uint32_t kCmdFilePin = 2203;
inline constexpr std::uint32_t kCmdFileFreeUp = 2204;
inline constexpr std::uint32_t kCmdFileShareLink = 2205;
inline constexpr std::uint32_t kCmdFileDownload = 2206;
inline constexpr std::uint32_t kCmdFileRecycle = 2207;
inline constexpr std::uint32_t kCmdFileRestore = 2208;
inline constexpr std::uint32_t kCmdFileDeleteForever = 2209;
inline constexpr std::uint32_t kCmdFileMetadata = 2210;
inline constexpr std::uint32_t kCmdFileSlideshow = 2211;

inline constexpr std::size_t kSwitcherMaxSaved = 6;
inline constexpr std::size_t kSwitcherMaxVaults = 12;

// One menu line: a command (text, id, enabled, default) or a separator.
struct MenuItem {
    bool separator = false;
    std::string text;  // UTF-8
    std::uint32_t id = 0;
    bool enabled = true;
    bool is_default = false;  // drawn in bold; at most one per menu
    bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

// The account fields a header or label is made from, as copied under the state lock.
struct AccountNames {
    std::string sync_token;
    std::string holder_name;
    std::string customer_email;
};

// What the tray menu depends on.
struct TrayMenuState {
    bool cloud_enabled = false;
    bool managed = false;
    bool allow_shield = true;  // always on for a device that is not managed
    bool allow_mover = true;
    bool hub_shown = false;
    bool without_cloud = false;
    AccountNames account;       // holder_name and customer_email at most 191 bytes, token 63
    std::string windows_user;   // the Windows user name, UTF-8; empty when unknown
    std::string drive_letter;   // "I:" and the like; empty counts as I
};

// The tray menu's inputs from a copy of the settings block and the window's mode.
[[nodiscard]] TrayMenuState tray_menu_state(const core::Settings& settings, bool hub_shown, bool without_cloud,
                                            std::string windows_user);
[[nodiscard]] Menu build_tray_menu(const TrayMenuState& state);

// A vault the account overview knows: its owner's email and the label the vault box shows.
struct KnownVault {
    std::string owner_email;
    std::string label;
};

struct SwitcherState {
    bool without_cloud = false;
    AccountNames account;                    // token at most 255 bytes, names 191
    std::vector<core::SavedAccount> saved;   // the first six saved accounts, in stored order
    std::vector<KnownVault> vaults;          // only the first twelve are listed
    std::string windows_user;
};

[[nodiscard]] SwitcherState switcher_state(const core::Settings& settings, bool without_cloud,
                                           std::span<const KnownVault> vaults, std::string windows_user);
[[nodiscard]] Menu build_account_switcher(const SwitcherState& state);

// The fields of a file-list item that the file menus look at.
struct FileItemInfo {
    bool is_folder = false;
    std::string name;
    std::string mime_type;
    bool locked_by_me = false;
    bool locked_by_other = false;
    bool read_only_acl = false;
};

// The right-click menu of the file list; empty when nothing is selected.
[[nodiscard]] Menu build_file_context_menu(const std::optional<FileItemInfo>& selection, bool recycle_bin_tab);

// A file action button that the layout moved into the "⋯ More" overflow.
struct OverflowButton {
    std::uint32_t id = 0;
    std::string text;  // the button's caption, UTF-8
};

// The "⋯ More" menu: the overflowed buttons in order (captionless ones left out), then on the
// Files tab (tab 0) the lock item of a selected file. Empty means the menu is not opened.
[[nodiscard]] Menu build_more_menu(std::span<const OverflowButton> overflow, const std::optional<FileItemInfo>& selection,
                                   std::uint32_t tab);

// The Windows user name as the headers show it: at most 63 UTF-16 units, "Local" when unknown.
[[nodiscard]] std::string display_user_name(std::string_view windows_user);

}  // namespace hub::ui

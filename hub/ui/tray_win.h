// The notification-area icon, its balloons, the user notice (a balloon, or a message box when the
// hub has no window), and showing the hub's pop-up menus. Menu items send WM_COMMAND with their
// ids to the window that owns the menu, the main window.
//
// The icon record is shared with workers that raise balloons, so it sits behind its own lock;
// menus are shown on the user-interface thread only.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hub/core/handles_win.h"
#include "hub/ui/tray_menus.h"

namespace hub::ui {

// The icon's callback to its owner: lParam is the plain mouse message (no NIM_SETVERSION).
inline constexpr UINT kMsgTrayCallback = WM_APP + 10;
inline constexpr UINT kTrayIconId = 1;

enum class BalloonIcon : DWORD { Info = NIIF_INFO, Warning = NIIF_WARNING, Error = NIIF_ERROR };

// Adds the icon with the version tooltip, owned by owner. Called when the main window is created
// and again for "TaskbarCreated"; when the icon survived (the taskbar was only rebuilt), the
// tooltip is reset instead. Returns whether the shell took it.
bool add_tray_icon(HWND owner);
// "Tovix Hub — <text>" as the tooltip (at most 127 units).
bool set_tray_tooltip(std::wstring_view text);
// Deletes the icon (the main window's WM_DESTROY). Slow under Wine: about two seconds.
bool remove_tray_icon();
// The record's current tooltip.
[[nodiscard]] std::wstring tray_tooltip();

// A balloon on the icon (title at most 63 units, text 255). Nothing happens, and false comes
// back, when the main window does not exist.
bool show_balloon(std::wstring_view title, std::wstring_view text, BalloonIcon icon);
// Tells the user about a background event: a balloon when the main window exists, otherwise a
// message box without owner (it waits for the user). An empty title means "Tovix Hub".
void user_notice(std::wstring_view title, std::wstring_view text, BalloonIcon icon);

// What a mouse message from the icon asks for.
enum class TrayClick { None, Open, Menu };
[[nodiscard]] TrayClick tray_click(LPARAM lparam);

struct MenuTraits {
    using Handle = HMENU;
    static Handle invalid() { return nullptr; }
    static void close(Handle h) { DestroyMenu(h); }
};
using UniqueMenu = core::UniqueHandle<MenuTraits>;

// A pop-up menu with the items in order; empty when the menu cannot be created.
[[nodiscard]] UniqueMenu create_popup_menu(const Menu& items);

struct PopupPlacement {
    POINT at{};
    UINT flags = TPM_RIGHTBUTTON;
    bool bring_to_front = true;  // SetForegroundWindow first, so the menu closes on a click elsewhere
    bool post_null = true;       // WM_NULL afterwards, for the same reason
};
// Shows the items until the user picks one or dismisses the menu; false when there was nothing
// to show or no menu could be created.
bool show_popup_menu(HWND owner, const Menu& items, const PopupPlacement& placement);

// The Windows user name in UTF-8; empty when neither the system nor USERNAME knows it.
[[nodiscard]] std::string windows_user_name();

// The four menus of the hub, built from fresh copies of the settings.
void open_tray_menu(HWND owner, bool hub_shown, bool without_cloud);
// Anchored under the switch button when it is given and visible, else at the cursor.
void open_account_switcher(HWND owner, bool without_cloud, std::span<const KnownVault> vaults,
                           HWND anchor_button = nullptr);
void open_file_context_menu(HWND owner, const std::optional<FileItemInfo>& selection, bool recycle_bin_tab);
// Below the "⋯ More" button, with the overflowed buttons' captions; nothing without the button.
void open_more_menu(HWND owner, HWND more_button, std::span<const HWND> overflow_buttons,
                    const std::optional<FileItemInfo>& selection, std::uint32_t tab);

}  // namespace hub::ui

/*
 * Keeps one notification-area icon record behind a mutex and drives it through the shell. Add,
 * tooltip, remove and balloon calls all read or change that record under its lock. add_tray_icon
 * fills it, remove_tray_icon clears its owner so later tooltip calls stop at the record, and
 * balloons go to the main window's icon even when no record exists. The second half builds pop-up
 * menus from the hub's item lists and tracks them at the cursor or under a button, with settings
 * copied and text fields normalised to UTF-8 first.
 */
#include "hub/ui/tray_win.h"

#include <shellapi.h>

#include <mutex>
#include <vector>

#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/ui/theme_win.h"

namespace hub::ui {
namespace {

#if defined(_WIN64)
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full record, so the shell reads every field");
#endif

// The full set the record keeps between calls; a call that changes one part swaps in a narrower
// set and then restores this one.
constexpr UINT kIconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
constexpr std::wstring_view kTitleSeparator = L" \u2014 ";

// One process-wide record: the shell identifies the icon by hWnd plus uID, so every call must use
// the same pair.
struct TrayRecord {
    std::mutex lock;
    NOTIFYICONDATAW data{};
};

TrayRecord& tray() {
    // Built on first use, so any thread may reach it before the window exists.
    static TrayRecord record;
    return record;
}

std::wstring version_tooltip() {
    return std::wstring(core::kAppName) + L" (" + core::kVersionLine + L")";
}

HICON tray_icon_image() {
    // Loaded once and reused; a missing app icon falls back to the system's generic application
    // icon.
    static HICON icon = [] {
        HICON own = load_app_icon(16);
        return own ? own : LoadIconW(nullptr, IDI_APPLICATION);
    }();
    return icon;
}

bool main_window_exists() {
    HWND window = core::main_window();
    return window && IsWindow(window);
}

// Menus take "&" as the mark of a mnemonic; the hub's labels mean the character itself.
std::wstring menu_text(std::string_view utf8) {
    // Each "&" is doubled so it shows as itself, for example "R&D" becomes "R&&D".
    const std::wstring text = core::utf8_to_wide(utf8);
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out.push_back(c);
        if (c == L'&') out.push_back(L'&');
    }
    return out;
}

// Text read from settings may predate UTF-8 (ANSI); one round trip makes it UTF-8.
std::string as_utf8(const std::string& text) { return core::wide_to_utf8(core::utf8_to_wide(text)); }

POINT cursor_position() {
    POINT at{};
    GetCursorPos(&at);
    return at;
}

}  // namespace

bool add_tray_icon(HWND owner) {
    TrayRecord& t = tray();
    std::lock_guard guard(t.lock);
    NOTIFYICONDATAW& d = t.data;
    // Resets every field, so a re-add after the taskbar restarts starts from a blank record with
    // no leftover balloon or flag state.
    d = NOTIFYICONDATAW{};
    d.cbSize = sizeof(NOTIFYICONDATAW);
    d.hWnd = owner;
    d.uID = kTrayIconId;
    d.uFlags = kIconFlags;
    d.uCallbackMessage = kMsgTrayCallback;
    d.hIcon = tray_icon_image();
    core::copy_wide_bounded(d.szTip, version_tooltip());
    // The second attempt sends the same full record as a modify, so the icon and the version
    // tooltip both come back.
    if (Shell_NotifyIconW(NIM_ADD, &d)) return true;
    // The taskbar was rebuilt without losing our icon (a second ADD fails then): give it back
    // the version tooltip the way a fresh icon would have it.
    return Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

bool set_tray_tooltip(std::wstring_view text) {
    TrayRecord& t = tray();
    std::lock_guard guard(t.lock);
    NOTIFYICONDATAW& d = t.data;
    std::wstring tip(core::kAppName);
    tip += kTitleSeparator;
    tip += text;
    // The tip is stored even without an icon, so the next tray_tooltip call returns it.
    core::copy_wide_bounded(d.szTip, tip);
    if (!d.hWnd) return false;  // no icon yet: the tip waits in the record
    // Only the tip is sent, so the icon and callback stay as the shell has them.
    d.uFlags = NIF_TIP;
    const bool ok = Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
    // Restored whether or not the shell accepted the change.
    d.uFlags = kIconFlags;
    return ok;
}

bool remove_tray_icon() {
    TrayRecord& t = tray();
    std::lock_guard guard(t.lock);
    if (!t.data.hWnd) return false;
    // The owner is cleared even when the delete fails.
    const bool ok = Shell_NotifyIconW(NIM_DELETE, &t.data) != FALSE;
    t.data.hWnd = nullptr;  // a second removal, or a late tooltip, does not reach the shell
    return ok;
}

std::wstring tray_tooltip() {
    TrayRecord& t = tray();
    std::lock_guard guard(t.lock);
    // Copies up to the first terminator of the fixed tip array.
    return t.data.szTip;
}

bool show_balloon(std::wstring_view title, std::wstring_view text, BalloonIcon icon) {
    if (!main_window_exists()) return false;
    NOTIFYICONDATAW balloon;
    {
        TrayRecord& t = tray();
        std::lock_guard guard(t.lock);
        // Copied under the lock and sent after it, so a slow shell call does not hold up other
        // tray calls.
        balloon = t.data;
    }
    // With no record yet, only the identity the shell needs is filled in, taken from the main
    // window and the fixed icon id.
    if (!balloon.hWnd) {
        balloon.cbSize = sizeof(NOTIFYICONDATAW);
        balloon.hWnd = core::main_window();
        balloon.uID = kTrayIconId;
    }
    // Only the balloon fields are applied; the tip and icon in the copy are ignored by the shell.
    balloon.uFlags = NIF_INFO;
    core::copy_wide_bounded(balloon.szInfoTitle, title);
    core::copy_wide_bounded(balloon.szInfo, text);
    // BalloonIcon values are the shell's own icon constants, so the cast passes them straight
    // through.
    balloon.dwInfoFlags = static_cast<DWORD>(icon);
    return Shell_NotifyIconW(NIM_MODIFY, &balloon) != FALSE;
}

void user_notice(std::wstring_view title, std::wstring_view text, BalloonIcon icon) {
    // An empty title becomes the app name both for the balloon and for the message box.
    const std::wstring caption = title.empty() ? std::wstring(core::kAppName) : std::wstring(title);
    if (main_window_exists()) {
        show_balloon(caption, text, icon);
        return;
    }
    // Without a window the notice blocks this thread until the user closes the box; the balloon
    // path returns at once.
    UINT style = MB_OK | MB_SETFOREGROUND;
    switch (icon) {
        case BalloonIcon::Info: style |= MB_ICONINFORMATION; break;
        case BalloonIcon::Warning: style |= MB_ICONWARNING; break;
        case BalloonIcon::Error: style |= MB_ICONERROR; break;
    }
    const std::wstring body(text);
    MessageBoxW(nullptr, body.c_str(), caption.c_str(), style);
}

TrayClick tray_click(LPARAM lparam) {
    // Without NIM_SETVERSION the low part of lParam is the mouse message itself.
    switch (static_cast<UINT>(lparam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            return TrayClick::Open;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            return TrayClick::Menu;
        default:
            return TrayClick::None;
    }
}

// Items that cannot be appended are skipped without error, so the menu may hold fewer items than
// the list.
UniqueMenu create_popup_menu(const Menu& items) {
    UniqueMenu menu(CreatePopupMenu());
    if (!menu) return menu;
    for (const MenuItem& item : items) {
        if (item.separator) {
            // A separator uses no other field of its item.
            AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const std::wstring text = menu_text(item.text);
        AppendMenuW(menu.get(), MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), item.id, text.c_str());
        // A menu has one default item, so when several are marked the last one wins.
        if (item.is_default) SetMenuDefaultItem(menu.get(), item.id, FALSE);
    }
    return menu;
}

bool show_popup_menu(HWND owner, const Menu& items, const PopupPlacement& placement) {
    // An empty list shows nothing and returns false before any menu is created.
    if (items.empty()) return false;
    UniqueMenu menu = create_popup_menu(items);
    if (!menu) return false;
    // Without the foreground call a tray menu may stay open after a click elsewhere.
    if (placement.bring_to_front) SetForegroundWindow(owner);
    // TrackPopupMenu blocks until the menu closes; without TPM_RETURNCMD the chosen id reaches
    // owner as WM_COMMAND, and the result is not checked here.
    TrackPopupMenu(menu.get(), placement.flags, placement.at.x, placement.at.y, 0, owner, nullptr);
    if (placement.post_null) PostMessageW(owner, WM_NULL, 0, 0);
    return true;
}

std::string windows_user_name() {
    // 256 units plus the terminator.
    wchar_t name[257] = {};
    DWORD size = 257;
    if (GetUserNameW(name, &size) && name[0]) return core::wide_to_utf8(name);
    wchar_t env[257] = {};
    const DWORD length = GetEnvironmentVariableW(L"USERNAME", env, 257);
    // A length of 257 or more is the size the variable would need, so a name too long for the
    // buffer is refused rather than cut.
    if (length > 0 && length < 257) return core::wide_to_utf8(env);
    return {};
}

void open_tray_menu(HWND owner, bool hub_shown, bool without_cloud) {
    // settings_copy holds the state lock only while copying; the menu is built after.
    TrayMenuState state = tray_menu_state(core::settings_copy(), hub_shown, without_cloud, windows_user_name());
    // Both account texts are normalised after the state is built so ANSI-era values display
    // correctly.
    state.account.holder_name = as_utf8(state.account.holder_name);
    state.account.customer_email = as_utf8(state.account.customer_email);
    // Bottom-aligned at the cursor, brought to the front and followed by WM_NULL, as tray menus
    // need.
    show_popup_menu(owner, build_tray_menu(state), {cursor_position(), TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, true, true});
}

void open_account_switcher(HWND owner, bool without_cloud, std::span<const KnownVault> vaults, HWND anchor_button) {
    SwitcherState state = switcher_state(core::settings_copy(), without_cloud, vaults, windows_user_name());
    state.account.holder_name = as_utf8(state.account.holder_name);
    state.account.customer_email = as_utf8(state.account.customer_email);
    // Each saved account is normalised the same way as the current one.
    for (core::SavedAccount& saved : state.saved) {
        saved.holder_name = as_utf8(saved.holder_name);
        saved.email = as_utf8(saved.email);
    }
    PopupPlacement place{cursor_position(), TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, true, true};
    RECT button{};
    if (anchor_button && IsWindowVisible(anchor_button) && GetWindowRect(anchor_button, &button)) {
        // Right edge of the button, 3 pixels at 96 DPI scaled to the window's DPI; at 192 DPI the
        // gap is 6.
        place.at = {button.right, button.bottom + MulDiv(3, dpi_of_window(owner), 96)};
        place.flags = TPM_RIGHTALIGN | TPM_RIGHTBUTTON;
    }
    show_popup_menu(owner, build_account_switcher(state), place);
}

// Front and WM_NULL are both off here.
void open_file_context_menu(HWND owner, const std::optional<FileItemInfo>& selection, bool recycle_bin_tab) {
    // The list already has the focus; the menu is tracked without the tray's workaround.
    show_popup_menu(owner, build_file_context_menu(selection, recycle_bin_tab),
                    {cursor_position(), TPM_RIGHTBUTTON, false, false});
}

void open_more_menu(HWND owner, HWND more_button, std::span<const HWND> overflow_buttons,
                    const std::optional<FileItemInfo>& selection, std::uint32_t tab) {
    // A missing or destroyed More button shows no menu at all.
    if (!more_button || !IsWindow(more_button)) return;
    std::vector<OverflowButton> overflow;
    for (HWND button : overflow_buttons) {
        wchar_t caption[128] = {};
        // Captions longer than 127 units are cut to fit the buffer.
        GetWindowTextW(button, caption, 128);
        // The control id becomes the menu item's id, so a pick reaches owner as the button's own
        // command.
        overflow.push_back({static_cast<std::uint32_t>(GetDlgCtrlID(button)), core::wide_to_utf8(caption)});
    }
    RECT rect{};
    GetWindowRect(more_button, &rect);
    const POINT at{rect.right, rect.bottom + MulDiv(3, dpi_of_window(owner), 96)};
    // Right-aligned under the button, with no trailing WM_NULL.
    show_popup_menu(owner, build_more_menu(overflow, selection, tab), {at, TPM_RIGHTALIGN | TPM_RIGHTBUTTON, true, false});
}

}  // namespace hub::ui

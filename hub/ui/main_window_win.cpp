/*
 * Builds and runs the hub's main window: it creates the window, routes every window message, and
 * owns the interface state, the text slots and the back buffer that painting reads. Messages
 * arrive from three places. Registered show, taskbar and IPC messages come from other processes
 * and Explorer, worker threads post WM_APP-based results that are dispatched through a table of
 * handlers, and control notifications go through the command tables. Settings are changed under
 * the state lock and saved afterwards, and most handlers finish by calling repaint so the next
 * WM_PAINT draws the new state. Teardown in WM_DESTROY clears the globals and ends
 * run_message_loop.
 */
#include "hub/ui/main_window_win.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cwchar>

#include "hub/core/activity_notes.h"
#include "hub/core/locks_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/policy.h"
#include "hub/core/policy_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/drive/backup_win.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/sync_engine_win.h"
#include "hub/service/account_win.h"
#include "hub/service/transport_win.h"
#include "hub/ui/account_link_win.h"
#include "hub/ui/activity_log_win.h"
#include "hub/ui/main_window_rules.h"
#include "hub/ui/sign_in_win.h"
#include "hub/ui/tabs_win.h"
#include "hub/ui/theme_win.h"
#include "hub/ui/tray_win.h"
#include "hub/ui/commands.h"
#include "hub/ui/drive_link_win.h"
#include "hub/ui/shield_link_win.h"
#include "hub/ui/upload_link_win.h"
#include "hub/shield/shield_store_win.h"
#include "hub/support/update.h"
#include "hub/support/update_win.h"
#include "hub/support/launchers.h"
#include "hub/support/launchers_win.h"
#include "hub/core/startup_win.h"

namespace hub::ui {

namespace {

// Interface state shared by every handler on the user-interface thread; create_main_window resets
// it to defaults before the window exists.
UiState g_ui;
// Text shown by the painted interface, such as the status, connection and backup lines; writers
// cap it through set_slot_text.
TextSlots g_slots;
// Set in on_create and cleared in WM_DESTROY, so helpers that check it do nothing before creation
// or after teardown.
HWND g_window = nullptr;
// Read by workers that log; written on the user-interface thread.
std::atomic<HWND> g_log{nullptr};

// The off-screen bitmap every paint draws on before one copy to the screen. It lives only
// during a paint: kept between paints it would cost a window-sized bitmap while the hub idles.
struct BackBuffer {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    int width = 0, height = 0;

    // Reuses the current bitmap only when it is at least w by h. A zero-sized request still gets a
    // 1 by 1 bitmap, because std::max keeps the width and height passed to GDI positive.
    HDC prepare(HDC screen, int w, int h) {
        if (dc && w <= width && h <= height) return dc;
        release();
        dc = CreateCompatibleDC(screen);
        bitmap = CreateCompatibleBitmap(screen, std::max(w, 1), std::max(h, 1));
        old = SelectObject(dc, bitmap);
        width = w;
        height = h;
        return dc;
    }
    // Puts the original bitmap back into the DC before deleting the bitmap, because GDI will not
    // delete a bitmap that is still selected. Calling it twice is harmless since the second call
    // finds dc null.
    void release() {
        if (dc) {
            SelectObject(dc, old);
            DeleteObject(bitmap);
            DeleteDC(dc);
        }
        dc = nullptr;
        bitmap = nullptr;
        width = height = 0;
    }
};
BackBuffer g_back;

// Thin local name for set_slot_text, used with a per-slot capacity in characters.
void set_slot(std::wstring& slot, std::wstring_view text, std::size_t capacity) { set_slot_text(slot, text, capacity); }

// Reads the theme under the state lock, because worker threads may change settings at the same
// time.
core::Theme current_theme_mode() {
    core::Lock lock(core::state_lock());
    return core::settings_block().theme;
}

// Only invalidates, so many calls in a row merge into a single WM_PAINT. erase also asks for
// WM_ERASEBKGND, which this window answers without drawing anything.
void repaint(bool erase = false) {
    if (g_window) InvalidateRect(g_window, nullptr, erase ? TRUE : FALSE);
}

void layout() {
    if (!g_window) return;
    apply_layout(g_window, g_ui);
}

// Draws the whole client area into the back buffer, then copies only ps.rcPaint to the screen, so
// invalid rectangles smaller than the window cost one small blit. A zero-sized client, as when the
// window is minimised, skips drawing and only ends the paint.
void paint(HWND window) {
    PAINTSTRUCT ps;
    HDC screen = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    if (client.right > 0 && client.bottom > 0) {
        HDC dc = g_back.prepare(screen, client.right, client.bottom);
        paint_interface(dc, client, g_ui, g_slots);
        BitBlt(screen, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, dc, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
        g_back.release();
    }
    EndPaint(window, &ps);
}

// Stores the DPI in g_ui before refreshing control fonts, because the minimum track size and the
// layout read g_ui.dpi.
void apply_dpi(int dpi) {
    g_ui.dpi = dpi;
    set_dpi(dpi);
    if (g_window) refresh_control_fonts(g_window);
}

// Theme resources are rebuilt first, and then the child controls pick them up; the control refresh
// is skipped while there is no window.
void reapply_theme() {
    apply_theme(current_theme_mode(), g_window);
    if (g_window) refresh_control_theme(g_window);
}

// Without a cloud sign-in the hub still offers the shield and support.
void enter_without_cloud(std::wstring_view connection_line) {
    // Guest mode. switch_tab, the tray menu and the account switcher read without_cloud to decide
    // what the user may reach.
    g_ui.without_cloud = true;
    g_ui.hub_shown = true;
    // An empty line keeps the connection line that is already shown.
    if (!connection_line.empty()) set_slot(g_slots.connection_line, connection_line, 256);
}

// A second start's focus group (--b2b, --focus=..., --support, --mover) changes this hub's
// settings, as it would have at this hub's own start, and is saved from here.
void apply_forwarded_focus(std::uint32_t bits) {
    // Bits with no focus request return here without touching settings.
    const std::optional<core::StartupRequest> request = core::forwarded_focus(bits);
    if (!request) return;
    std::optional<core::FocusChange> change;
    {
        // Both the decision and the change happen under one lock, so a worker cannot change the
        // managed flag or the token between reading and writing. Returning inside the scope when
        // there is no change skips the save.
        core::Lock lock(core::state_lock());
        core::Settings& s = core::settings_block();
        change = core::focus_change(*request, s.is_b2b_managed, !s.sync_token.empty());
        if (!change) return;
        if (change->set_managed) s.is_b2b_managed = true;
        if (!change->entry_focus.empty()) s.entry_focus = change->entry_focus;
    }
    // Saved after the lock scope has closed. A layout pass runs only when the managed flag was
    // turned on, because that flag changes which parts the layout shows.
    core::save_settings();
    if (change->set_managed) relayout_and_redraw();
}

bool mover_allowed_here() {
    // Works on a copy so that the lock is not held while the mover rule is checked.
    const core::Settings s = core::settings_copy();
    return support::mover_allowed(s.is_b2b_managed, s.b2b_allow_mover);
}

void start_support_tool(bool force) {
    // The string is set only after a launch has actually begun, so a press during a running launch
    // leaves the existing status in place.
    if (!support::start_support_launcher(force)) return;  // a run is in progress
    set_slot(g_slots.support_status, core::utf8_to_wide(support::kSupportPreparing), 340);
    repaint();
}

// 1535 and the tray's 2115: the Support tab (when signed in and it is not shown), then the mover.
void launch_mover(int) {
    // Does nothing at all when the policy forbids the mover, not even raising the window.
    if (!mover_allowed_here()) return;
    show_main_window(g_window);
    // Switching is skipped on the sign-in screen, because switch_tab would send the user to
    // sign-in.
    if (g_ui.hub_shown && g_ui.tab != kTabSupport) switch_tab(kTabSupport);
    (void)support::start_mover_launcher();
}

void handle_ipc_command(WPARAM bits, LPARAM level) {
    // 0x02 (clean-up) and 0x04 (scan) act once the cleaner and the scanner exist.
    apply_forwarded_focus(static_cast<std::uint32_t>(bits));
    // The requested level is forced into 0 to 3 before use, so a level of 7 is applied as 3 and -2
    // as 0.
    if (bits & core::ipc_bit::kSetLevel) set_shield_level(static_cast<std::int32_t>(std::clamp<LPARAM>(level, 0, 3)));
    // The settings copy is taken after apply_forwarded_focus, so the managed flag it may have just
    // set decides which support line is used.
    core::Settings s = core::settings_copy();
    const bool token = !s.sync_token.empty();
    if (bits & (core::ipc_bit::kShowShield | core::ipc_bit::kShowSupport)) {
        // When both show bits are set, the shield tab wins.
        const bool shield = (bits & core::ipc_bit::kShowShield) != 0;
        // Without a token the hub enters guest mode, so the tab switch below is allowed instead of
        // leading to sign-in.
        if (!token) {
            const std::string line = shield ? std::string(kShieldActiveLine)
                                     : s.is_b2b_managed ? std::string(kManagedSupportLine)
                                                        : std::string(kSupportActiveLine);
            enter_without_cloud(core::utf8_to_wide(line));
        }
        show_main_window(g_window);
        switch_tab(shield ? kTabShield : kTabSupport);
    }
    if (bits & core::ipc_bit::kOpenMover) {
        if (!token) enter_without_cloud({});
        show_main_window(g_window);
        switch_tab(kTabSupport);
        if (mover_allowed_here()) (void)support::start_mover_launcher();
    }
    repaint();
}

// Worker results. Each block is taken over first, so every path frees it.
void on_progress(WPARAM wparam, LPARAM lparam) {
    // Takes ownership of the posted text at once, so the early branches below cannot leak it.
    auto text = core::take_result<wchar_t>(lparam);
    // A percent of zero or less with no text hides the bar. For example, wparam 0 with a null
    // block clears it, while wparam 0 with text keeps the bar shown at 0% and updates the status
    // line.
    if (static_cast<int>(wparam) <= 0 && !text) {
        g_ui.progress = false;
        g_ui.progress_percent = 0;
    } else {
        g_ui.progress = true;
        g_ui.progress_percent = static_cast<int>(wparam);
        // Empty text leaves the status line as it is.
        if (text && text.get()[0]) set_status_line(text.get());
    }
    repaint();
}

void on_backup_status(LPARAM lparam) {
    // When the block is null, nothing is shown or logged.
    auto text = core::take_result<wchar_t>(lparam);
    if (!text) return;
    set_slot(g_slots.backup_status, text.get(), 256);
    // Only lines that begin with the 11 characters "Last backup" go to the activity log. Other
    // progress lines only replace the slot.
    if (std::wcsncmp(text.get(), L"Last backup", 11) == 0) log_line(text.get());
    repaint();
}

void on_update_text(LPARAM lparam) {
    auto text = core::take_result<wchar_t>(lparam);
    if (!text) return;
    // The status line and the log are updated and a repaint is asked for before the modal box
    // opens, so both are visible behind it. The box then runs its own message loop until it is
    // dismissed.
    set_status_line(text.get());
    log_line(text.get());
    repaint();
    MessageBoxW(g_window, text.get(), L"Tovix Hub \u2014 Software Update", MB_OK | MB_ICONINFORMATION);
}

void on_sync_alert(WPARAM wparam, LPARAM lparam) {
    auto text = core::take_result<wchar_t>(lparam);
    if (!text) return;
    // A wparam of zero clears the alert flag, but the banner text, the log line and the balloon
    // are still shown.
    g_ui.alert = wparam != 0;
    set_slot(g_slots.alert_banner, text.get(), 256);
    log_line(text.get());
    show_balloon(L"Tovix Hub \u2014 Canary Shield", text.get(), BalloonIcon::Warning);
    repaint();
}

void on_support_launcher(WPARAM wparam, LPARAM lparam) {
    auto text = core::take_result<wchar_t>(lparam);
    // Empty or missing text keeps the previous support status.
    if (text && text.get()[0]) {
        set_slot(g_slots.support_status, text.get(), 340);
        set_status_line(text.get());
        log_line(text.get());
    }
    // A program that could not be fetched, checked or started: its page on the service instead.
    if (wparam == static_cast<WPARAM>(support::kLaunchSupportFailed)) service::open_service_page("/support");
    if (wparam == static_cast<WPARAM>(support::kLaunchMoverFailed)) service::open_service_page("/pc-mover");
    repaint();
}

// A policy was applied (WM_APP+65, no block).
void on_policy_applied() {
    const core::Settings settings = core::settings_copy();
    // The decision is made from a settings copy, the current shield level and guest mode. It may
    // return a new connection line and the shield follow-up.
    const core::PolicyAppliedAction action = core::decide_policy_applied(settings, shield::current_level(), g_ui.without_cloud);
    if (action.connection_line) set_slot(g_slots.connection_line, core::utf8_to_wide(*action.connection_line), 256);
    shield_after_policy(g_window, action);
    layout();
    // Erasing repaint, because the layout may have moved or hidden controls.
    repaint(true);
}

// Whether the hub is signed in to a cloud account (not the support-only guest).
bool signed_in_to_cloud() {
    const core::Settings s = core::settings_copy();
    // All three must hold. A saved token in guest mode still counts as not signed in.
    return !s.sync_token.empty() && core::cloud_enabled(s) && !g_ui.without_cloud;
}

void backup_now(int) {
    // A manual backup needs a token. The result of start_backup is ignored, and a sync is started
    // whether or not the backup began.
    if (core::current_sync_token().empty()) return;
    (void)drive::start_backup(true);
    start_sync_if_signed_in();
}

void auto_backup() {
    // Timer-driven backups need a cloud sign-in and the auto-backup setting, and they start with
    // false where the manual path passes true.
    if (signed_in_to_cloud() && core::settings_copy().auto_backup) (void)drive::start_backup(false);
}

// The handlers of the worker result messages this build applies; worker_messages() lists every
// message and says which carry a block. A message without a handler here frees its block.
struct WorkerHandler {
    // Offset of the message from WM_APP, as listed by find_worker_message.
    unsigned offset;
    // Called with the raw message parameters. Each handler takes over and frees any block that it
    // is given.
    void (*run)(WPARAM wparam, LPARAM lparam);
};

// Searched in a straight line, so the order of the entries does not matter. If an offset appeared
// twice, only its first entry would run.
constexpr WorkerHandler kWorkerHandlers[] = {
    {20, on_auth_result},
    {21, on_account_overview},
    {23, on_progress},
    {25, on_drive_result},
    {26, [](WPARAM, LPARAM lparam) { on_backup_status(lparam); }},
    {24, on_file_operation_result},
    {27, [](WPARAM wparam, LPARAM) { refresh_all(wparam == 0); }},
    {28, on_payments},
    {29, on_billing_result},
    {30, on_payment_confirmed},
    {31, on_account_result},
    {32, [](WPARAM, LPARAM lparam) { on_update_text(lparam); }},
    {36, on_sync_alert},
    {60, on_shield_answer},
    {37, [](WPARAM, LPARAM) { on_sync_root_changed(g_window); }},
    {61, [](WPARAM, LPARAM) { repaint(); }},
    {62, [](WPARAM, LPARAM) { repaint(); }},
    {63, [](WPARAM, LPARAM) { repaint(); }},
    {64, on_support_launcher},
    {65, [](WPARAM, LPARAM) { on_policy_applied(); }},
    {66, on_browser_started},
    {67, on_browser_polled},
    {68, [](WPARAM wparam, LPARAM) { on_defender_done(wparam); }},
};

// Returns false for messages below WM_APP, for the tray callback and for offsets that are not
// listed, which leaves them to window_proc. For example, WM_APP+26 finds its entry and runs the
// on_backup_status wrapper.
bool handle_worker_result(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message < WM_APP || message == kMsgTrayCallback) return false;
    const WorkerMessage* entry = find_worker_message(message - WM_APP);
    if (!entry) return false;
    for (const WorkerHandler& handler : kWorkerHandlers) {
        if (handler.offset == entry->offset) {
            handler.run(wparam, lparam);
            return true;
        }
    }
    // Listed messages without a handler still free their payload according to their kind, so a
    // worker's allocation is never left behind.
    if (entry->payload == Payload::Block) core::free_block(reinterpret_cast<void*>(lparam));
    if (entry->payload == Payload::Object) core::free_posted_object(lparam);
    return true;
}

void on_timer(HWND window, UINT_PTR id) {
    switch (id) {
        case kTimerStartupWork:
            // One-shot timers are killed before their work runs, so a slow job cannot fire them a
            // second time.
            KillTimer(window, id);
            run_startup_drive_work();
            // A hub that has just updated itself skips its first check; the half-hourly one stays.
            if (!core::app_context().request.updated) (void)support::check_for_updates(false);
            break;
        case kTimerFirstBackup:
            KillTimer(window, id);  // one-shot
            auto_backup();
            break;
        // Repeating timer. choose_backup_interval replaces its period.
        case kTimerBackup:
            auto_backup();
            break;
        case kTimerSyncAfterChange:
            KillTimer(window, id);
            start_sync_if_signed_in();
            break;
        // Fires every half hour from on_create, and starts the policy worker and an update check
        // in the background.
        case kTimerPolicyAndUpdate:
            core::start_policy_worker();
            (void)support::check_for_updates(false);
            break;
        // Fires every 90 seconds. It rereads the policy file, then syncs if the hub is signed in.
        case kTimerPolicyFileAndSync:
            core::apply_policy_file();
            start_sync_if_signed_in();
            break;
        case kTimerPaymentWatch:
            on_payment_timer();
            break;
        case kTimerBrowserPoll:
            on_browser_poll_timer();
            break;
        case kTimerGuardSweep:
        case kTimerShieldReport:
            on_shield_timer(id);
            break;
        default:
            break;
    }
}

// Which navigation and selector buttons stand for the current state. Asked for every button
// paint, so it reads the tab the last layout showed instead of copying the settings.
bool is_selected(int id) {
    // Ids 1501 to 1503 and 1302 to 1303 are answered by the shield and billing parts. Any id that
    // is not listed is never selected. For example, button 1204 is selected for tabs 0, 1 and 5.
    const std::uint32_t tab = last_layout().tab;
    switch (id) {
        case 1204: return tab == 0 || tab == 1 || tab == 5;
        case 1206: return tab == 2;
        case 1224: return tab == 3;
        case 1225: return tab == 4;
        case 1209: return tab == 6 || tab == 7;
        case 1227: return tab == 0;
        case 1228: return tab == 1;
        case 1229: return tab == 5;
        case 1218: return !g_ui.grid;
        case 1219: return g_ui.grid;
        case 1434: return tab == 7;
        case 1435: return tab == 6;
        case 1401: return current_theme_mode() == core::Theme::System;
        case 1402: return current_theme_mode() == core::Theme::Light;
        case 1403: return current_theme_mode() == core::Theme::Dark;
        case 1501: case 1502: case 1503: return shield_button_selected(id);
        case 1302: case 1303: return billing_selector_selected(id);
        default: return false;
    }
}

// Reads the box's checked state through is_checked. The box is looked up by id on g_window each
// time it is called.
bool box_checked(int id) { return is_checked(GetDlgItem(g_window, id)); }

// Changes settings under the state lock, then saves them.
template <typename Change>
void change_settings(Change change) {
    {
        core::Lock lock(core::state_lock());
        change(core::settings_block());
    }
    core::save_settings();
}

void set_theme_mode(core::Theme mode) {
    // The setting is stored, written through write_theme, and only then reapplied, so
    // current_theme_mode already returns the new mode.
    change_settings([mode](core::Settings& s) { s.theme = mode; });
    core::write_theme(mode);
    reapply_theme();
}

void enter_without_cloud_for_tab(std::uint32_t tab) {
    // A signed-in hub keeps its cloud mode. Only a hub without a token becomes the guest first.
    if (core::current_sync_token().empty()) enter_without_cloud(core::utf8_to_wide(kShieldActiveLine));
    show_main_window(g_window);
    switch_tab(tab);
}

void choose_drive_letter(int) {
    // Stays empty when nothing is selected (CB_GETCURSEL gives -1), so drive_letter_rule is given
    // an empty string in that case.
    wchar_t letter[8] = {};
    HWND box = GetDlgItem(g_window, 1230);
    const LRESULT index = SendMessageW(box, CB_GETCURSEL, 0, 0);
    if (index >= 0) SendMessageW(box, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(letter));
    const std::string chosen = core::drive_letter_rule(core::wide_to_utf8(letter));
    // The old letter is read before the change so that drive_letter_changed can move the drive
    // from it to the new one.
    const char old_letter = core::drive_letter_rule(core::settings_copy().drive_letter)[0];
    change_settings([&](core::Settings& s) { s.drive_letter = chosen; });
    // The drive is only moved for a shown, signed-in hub. Otherwise the setting alone changes.
    if (g_ui.hub_shown && !g_ui.without_cloud) drive_letter_changed(old_letter, chosen[0]);
    repaint();
}

void set_autostart_from_box(int) {
    const bool on = box_checked(1404);
    core::set_autostart(on);
    set_status_line(on ? L"Enabled Windows automatic startup (TovixCloud)." : L"Disabled Windows automatic startup.");
}

void store_backup_choices(int) {
    change_settings([](core::Settings& s) {
        // Reads all six boxes in one change, so any box in the group stores the whole group. That
        // is why 1420, 1422 to 1424 and 1428 to 1429 share this handler.
        s.auto_backup = box_checked(1420);
        s.backup_desktop = box_checked(1422);
        s.backup_documents = box_checked(1423);
        s.backup_pictures = box_checked(1424);
        s.backup_videos = box_checked(1428);
        s.backup_music = box_checked(1429);
    });
    (void)service::report_backup_choices();
}

void choose_backup_interval(int) {
    // The selection index picks the period. For example, index 2 gives 30 minutes, and the backup
    // timer is reset with backup_timer_period_ms(30).
    static constexpr int kMinutes[] = {5, 15, 30, 60};
    const LRESULT index = SendMessageW(GetDlgItem(g_window, 1421), CB_GETCURSEL, 0, 0);
    // No selection (-1) or an index outside the table changes nothing.
    if (index < 0 || index > 3) return;
    const int minutes = kMinutes[index];
    change_settings([minutes](core::Settings& s) { s.backup_interval_min = minutes; });
    // SetTimer with an existing id replaces that timer, so the new period takes effect without a
    // kill.
    SetTimer(g_window, kTimerBackup, backup_timer_period_ms(minutes), nullptr);
    (void)service::report_backup_choices();
}

void refill_custom_folders() {
    HWND list = GetDlgItem(g_window, 1425);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    const core::Settings s = core::settings_copy();
    // The list shows at most the first 16 folders, even if more are stored.
    for (std::size_t i = 0; i < s.custom_backup_folders.size() && i < 16; ++i) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(core::utf8_to_wide(s.custom_backup_folders[i]).c_str()));
    }
}

std::optional<std::wstring> browse_for_backup_folder(HWND owner) {
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = L"Select a PC folder to include in automatic SHA-256 encrypted Cloud backups:";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
    // A cancelled dialog returns null. The item list is freed with CoTaskMemFree once the path has
    // been read from it.
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (!chosen) return std::nullopt;
    wchar_t path[MAX_PATH] = {};
    const bool named = SHGetPathFromIDListW(chosen, path) != 0;
    CoTaskMemFree(chosen);
    // Picks that have no file-system path, or an empty one, count as cancelled.
    if (!named || !path[0]) return std::nullopt;
    return std::wstring(path);
}

// Replaceable through set_backup_folder_picker. add_backup_folder always calls it through this
// pointer.
BackupFolderPicker g_folder_picker = browse_for_backup_folder;

void add_backup_folder(int) {
    const std::optional<std::wstring> chosen = g_folder_picker(g_window);
    if (!chosen) return;
    // The folder context is gathered before the state lock is taken. The outcome starts as Empty
    // in case the add never runs.
    const core::FolderContext folders = core::folder_context();
    core::FolderAdd result = core::FolderAdd::Empty;
    change_settings([&](core::Settings& s) { result = core::add_custom_backup_folder(s, core::wide_to_utf8(*chosen), folders); });
    const std::wstring text = core::utf8_to_wide(core::folder_add_text(result));
    // Every outcome is shown and logged, but only an added folder refills the list and reports the
    // choices.
    if (result == core::FolderAdd::Added) {
        refill_custom_folders();
        (void)service::report_backup_choices();
    }
    set_status_line(text);
    log_line(text);
    repaint();
}

void remove_backup_folder(int) {
    // The listbox index is used as an index into the stored folder list, which
    // refill_custom_folders fills in the same order.
    const LRESULT index = SendMessageW(GetDlgItem(g_window, 1425), LB_GETCURSEL, 0, 0);
    if (index < 0) {
        MessageBoxW(g_window, L"Select a custom folder in the list first.", L"Tovix Hub", MB_OK | MB_ICONINFORMATION);
        return;
    }
    bool removed = false;
    change_settings([&](core::Settings& s) {
        // The index is checked against the stored list inside the lock, because the list may have
        // changed since it was filled.
        if (static_cast<std::size_t>(index) < s.custom_backup_folders.size()) {
            s.custom_backup_folders.erase(s.custom_backup_folders.begin() + index);
            removed = true;
        }
    });
    // The list is refilled even when nothing was removed, so it shows the stored state again.
    refill_custom_folders();
    if (!removed) return;
    (void)service::report_backup_choices();
    set_status_line(L"Removed custom backup folder.");
    log_line(L"Removed custom backup folder.");
    repaint();
}



// The two boxes of each pair always show one setting.
void store_space_saver(int id) {
    const bool on = box_checked(id);
    set_checked(GetDlgItem(g_window, 1430), on);
    set_checked(GetDlgItem(g_window, 1432), on);
    // Both boxes are updated before the store, so either box of the pair writes the same value.
    change_settings([on](core::Settings& s) { s.auto_dehydrate_days = on; });
}

void store_canary(int id) {
    const bool on = box_checked(id);
    set_checked(GetDlgItem(g_window, 1431), on);
    set_checked(GetDlgItem(g_window, 1433), on);
    // Turning the canary off also drops any alert that is showing.
    if (!on) g_ui.alert = false;
    change_settings([on](core::Settings& s) { s.ransomware_shield = on; });
    repaint();
}

void open_more(int) {
    std::vector<HWND> overflow;
    // The buttons that the last layout could not fit are passed on to the menu as window handles.
    for (int button : last_layout().overflow) overflow.push_back(GetDlgItem(g_window, button));
    // The selected file's lock item joins with the file list.
    open_more_menu(g_window, GetDlgItem(g_window, 1223), overflow, std::nullopt, g_ui.tab);
}

void show_tray_page(int id) {
    // The tray ids 2102 to 2105 index this table. For example, 2104 opens tab 6. The tab is only
    // switched when the hub is shown, so on the sign-in screen the window is just raised.
    static constexpr std::uint32_t kTabs[] = {1, 2, 6, 7};
    show_main_window(g_window);
    if (g_ui.hub_shown) switch_tab(kTabs[id - 2102]);
}

// The command table's own codes must equal the Win32 notification codes, because run_command
// passes HIWORD(wparam) through unchanged.
static_assert(kCodeClicked == BN_CLICKED && kCodeSelectionChange == CBN_SELCHANGE && kCodeTextChange == EN_CHANGE);

// The commands the window runs itself; the command table says which notification runs each.
constexpr CommandHandler kWindowCommands[] = {
    {1108, 1108, [](int) {
         // Enters guest mode before switching, so the shield tab is allowed without a sign-in.
         enter_without_cloud(core::utf8_to_wide(kShieldActiveLine));
         switch_tab(kTabShield);
     }},
    {1204, 1204, [](int) { switch_tab(0); }},
    {1206, 1206, [](int) { switch_tab(2); }},
    {1209, 1209, [](int) { switch_tab(7); }},
    {1214, 1214, [](int id) {
         // find_command cannot fail here, because run_command only reaches handlers for ids that
         // are in the command table.
         if (ask_folder_name(g_window)) log_line(core::utf8_to_wide(not_available_text(*find_command(id))));
     }},
    {1218, 1219, [](int id) {
         // One handler for both ids; the clicked id chooses the view.
         g_ui.grid = id == 1219;  // the file list refills itself once it exists
         relayout_and_redraw();
     }},
    {1223, 1223, open_more},
    {1224, 1224, [](int) { switch_tab(3); }},
    {1225, 1225, [](int) { switch_tab(4); }},
    {1226, 1226, [](int) {
         open_account_switcher(g_window, g_ui.without_cloud, known_vaults(), GetDlgItem(g_window, 1226));
     }},
    {1227, 1227, [](int) { switch_tab(0); }},
    {1228, 1228, [](int) { switch_tab(1); }},
    {1229, 1229, [](int) { switch_tab(5); }},
    {1230, 1230, choose_drive_letter},
    {1243, 1243, backup_now},
    {1401, 1401, [](int) { set_theme_mode(core::Theme::System); }},
    {1402, 1402, [](int) { set_theme_mode(core::Theme::Light); }},
    {1403, 1403, [](int) { set_theme_mode(core::Theme::Dark); }},
    {1404, 1404, set_autostart_from_box},
    {1405, 1405, [](int) { change_settings([](core::Settings& s) { s.auto_mount_drive = box_checked(1405); }); }},
    {1406, 1406, [](int) { change_settings([](core::Settings& s) { s.auto_update = box_checked(1406); }); }},
    {1407, 1407, [](int) {
         if (support::check_for_updates(true)) set_status_line(core::utf8_to_wide(support::update_text::kChecking));
     }},
    {1420, 1420, store_backup_choices},
    {1421, 1421, choose_backup_interval},
    {1422, 1424, store_backup_choices},
    {1426, 1426, add_backup_folder},
    {1427, 1427, remove_backup_folder},
    {1428, 1429, store_backup_choices},
    {1430, 1430, store_space_saver},
    {1431, 1431, store_canary},
    {1432, 1432, store_space_saver},
    {1433, 1433, store_canary},
    {1434, 1434, [](int) { switch_tab(7); }},
    {1435, 1435, [](int) { switch_tab(6); }},
    {1247, 1247, [](int) {
         if (mover_allowed_here()) support::open_installed_mover();
     }},
    {1530, 1530, [](int) { start_support_tool(false); }},
    {1531, 1531, [](int) { start_support_tool(true); }},
    {1534, 1534, [](int) { service::open_service_page("/support"); }},
    {1535, 1535, launch_mover},
    {1536, 1536, [](int) { service::open_service_page("/my_account.php?v=dashboard&mode=repairs"); }},
    {2101, 2101, [](int) { show_main_window(g_window); }},
    {2102, 2105, show_tray_page},
    {2106, 2106, backup_now},
    {2108, 2108, [](int) {
         // exiting is set first so that teardown knows this is a real exit. DestroyWindow then
         // leads to WM_DESTROY, which ends the message loop.
         g_ui.exiting = true;
         DestroyWindow(g_window);
     }},
    {2109, 2109, [](int) { enter_without_cloud_for_tab(kTabShield); }},
    {2110, 2110, [](int) { enter_without_cloud_for_tab(kTabSupport); }},
    {2115, 2115, launch_mover},
    {2116, 2116, [](int) { open_account_switcher(g_window, g_ui.without_cloud, known_vaults()); }},
};

// Each part of the interface lists the commands it runs.
const CommandHandler* handler_of(int id) {
    // The window's own table is searched first and then each part's table, and the first match
    // wins. An id handled in two tables runs only the earlier one.
    for (const std::span<const CommandHandler> handlers : {std::span<const CommandHandler>(kWindowCommands),
                                                           sign_in_commands(), drive_commands(), upload_commands(),
                                                           shield_commands(), account_commands()}) {
        if (const CommandHandler* h = find_handler(handlers, id)) return h;
    }
    return nullptr;
}

// WM_COMMAND: ids outside the command table go to the default procedure. A command runs only for
// its own notification: a button's double-click (BN_DOUBLECLICKED after BN_CLICKED), focus and
// other box notifications run nothing. Commands whose feature has not landed say so in the log.
bool run_command(int id, int code) {
    const CommandEntry* entry = find_command(id);
    // Ids that are not in the command table return false, so window_proc passes them on to
    // DefWindowProcW.
    if (!entry) return false;
    // A known id with the wrong notification is consumed without any action.
    if (!command_fires(*entry, code)) return true;
    if (const CommandHandler* handler = handler_of(id)) {
        // Runs the handler with the command id, so range entries such as 1218 to 1219 can tell
        // their buttons apart.
        handler->run(id);
    } else if (entry->on == Notify::Click) {
        // Said for a press, not for every keystroke in a box whose feature is still to come.
        log_line(core::utf8_to_wide(not_available_text(*entry)));
    }
    return true;
}

void on_create(HWND window) {
    // g_window is set first, because apply_dpi, reapply_theme and the helpers called later read
    // it.
    g_window = window;
    core::set_main_window(window);
    apply_dpi(dpi_of_window(window));
    create_controls(window);
    // Set after the controls exist. Before this, log_line from a worker has no log control to
    // write to.
    g_log = GetDlgItem(window, kActivityLogId);
    set_selection_query(is_selected);
    reapply_theme();
    DragAcceptFiles(window, TRUE);

    using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    // The filter function is looked up at run time, so the window is still created when user32
    // does not export it; the message filter step is then skipped.
    const auto filter = reinterpret_cast<FilterEx>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx")));
    if (filter) {
        const auto& app = core::app_context();
        // Lets lower-integrity processes deliver drops, the show and IPC messages. A registered
        // message id of zero is skipped.
        for (UINT message : {static_cast<UINT>(WM_DROPFILES), 0x0049u /* WM_COPYGLOBALDATA */, app.show_message,
                             app.ipc_message}) {
            if (message) filter(window, message, 1 /* MSGFLT_ALLOW */, nullptr);
        }
    }

    const core::Settings settings = core::settings_copy();
    // The mode is decided from the saved settings and the start request: whether the hub is shown,
    // whether it is a guest, the first tab and an optional connection line.
    const ModeDecision mode = decide_mode(settings, core::app_context().request);
    g_ui.hub_shown = mode.hub_shown;
    g_ui.without_cloud = mode.without_cloud;
    g_ui.tab = mode.tab;
    if (!mode.connection_line.empty()) set_slot(g_slots.connection_line, core::utf8_to_wide(mode.connection_line), 256);

    layout();
    add_tray_icon(window);
    log_line(core::utf8_to_wide(kFirstLogLine));
    if (core::app_context().request.migrated_from_fendrix) log_line(core::utf8_to_wide(kMigratedLogLine));
    // What start-up and the modules below the interface noted so far, then whatever they note.
    core::set_activity_sink([](std::string_view line) { log_line(core::utf8_to_wide(line)); });

    support::set_update_restart_hooks({
        [] {
            // The hash cache is saved under the index lock.
            core::Lock lock(core::index_lock());
            drive::save_hash_cache();
        },
        [] { (void)remove_tray_icon(); },
        [] {
            // The window puts its icon back as it does when Explorer restarts.
            if (HWND w = core::main_window(); w && core::app_context().taskbar_message) {
                PostMessageW(w, core::app_context().taskbar_message, 0, 0);
            }
        },
    });
    core::start_policy_worker();
    // Timers, in milliseconds: backups at the saved interval, policy and update every 1'800'000
    // (30 minutes), the policy file and sync every 90'000, and the one-shot startup work after
    // 1'400.
    SetTimer(window, kTimerBackup, backup_timer_period_ms(settings.backup_interval_min), nullptr);
    SetTimer(window, kTimerPolicyAndUpdate, 1'800'000, nullptr);
    SetTimer(window, kTimerPolicyFileAndSync, 90'000, nullptr);
    SetTimer(window, kTimerStartupWork, 1'400, nullptr);
    update_pause_button(window);
    start_protection(window);
    // A negative level means the start request did not ask for one.
    if (const std::int32_t level = core::app_context().request.requested_level; level >= 0) set_shield_level(level);

    if (core::app_context().request.open_mover && mover_allowed_here()) (void)support::start_mover_launcher();
    // A signed-in hub refreshes at once, and the sign-in screen starts its hand-off. A guest hub
    // does neither.
    if (g_ui.hub_shown && !g_ui.without_cloud) {
        refresh_all(false);
    } else if (!g_ui.hub_shown) {
        start_care_handoff();
        on_sign_in_screen_shown();
    }
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto& app = core::app_context();
    // Registered message ids are compared only when they are not zero. If a registration had
    // failed, its id of zero would otherwise match WM_NULL.
    if (message != 0 && message == app.show_message) {
        show_main_window(window);
        return 0;
    }
    if (message != 0 && message == app.taskbar_message) {
        add_tray_icon(window);  // Explorer restarted: its notification area starts empty
        return 0;
    }
    if (message == kMsgTrayCallback) {
        // Clicks other than open and menu fall through to DefWindowProcW.
        switch (tray_click(lparam)) {
            case TrayClick::Open:
                show_main_window(window);
                mount_after_tray_click();
                return 0;
            case TrayClick::Menu:
                open_tray_menu(window, g_ui.hub_shown, g_ui.without_cloud);
                return 0;
            default:
                break;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (message != 0 && message == app.ipc_message) {
        handle_ipc_command(wparam, lparam);
        return 0;
    }
    // Checked before the switch, so WM_APP-range messages never reach the cases below.
    if (handle_worker_result(message, wparam, lparam)) return 0;

    switch (message) {
        case WM_CREATE:
            on_create(window);
            return 0;
        case WM_PAINT:
            paint(window);
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased without drawing, because paint covers the whole
            // client area from the back buffer. Erasing first would only cause flicker.
            return 1;
        case WM_SIZE:
            // Minimised windows skip layout, since their client area is empty.
            if (wparam != SIZE_MINIMIZED) {
                layout();
                repaint();
            }
            return 0;
        case WM_GETMINMAXINFO: {
            // A 1920 by 1080 work area is used as the fallback if the query fails. The minimum
            // size follows the work area and the stored DPI.
            RECT work{0, 0, 1920, 1080};
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            const Size min = min_track_size({work.left, work.top, work.right, work.bottom}, g_ui.dpi);
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = {min.width, min.height};
            return 0;
        }
        case WM_DPICHANGED: {
            // Uses the DPI from the high word of wparam, and ignores values that plausible_dpi
            // rejects. The system's suggested rectangle is applied after the new DPI, so layout
            // runs with the new scale.
            const int dpi = HIWORD(wparam);
            if (!plausible_dpi(dpi)) return 0;
            apply_dpi(dpi);
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOACTIVATE | SWP_NOZORDER);
            layout();
            repaint(true);
            return 0;
        }
        case WM_SETTINGCHANGE:
            // Only System mode follows the system's colours. A null lparam or "ImmersiveColorSet"
            // triggers the reapply, and the message still reaches DefWindowProcW afterwards.
            if (current_theme_mode() == core::Theme::System &&
                (lparam == 0 || lstrcmpiW(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0)) {
                reapply_theme();
            }
            break;
        case WM_DRAWITEM:
            paint_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
            return TRUE;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
            // The brush that is returned belongs to the theme and stays valid until the theme is
            // released or rebuilt.
            SetTextColor(reinterpret_cast<HDC>(wparam), to_colorref(theme().palette.text));
            SetBkColor(reinterpret_cast<HDC>(wparam), to_colorref(theme().palette.input_background));
            return reinterpret_cast<LRESULT>(theme().input_brush);
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC:
            SetTextColor(reinterpret_cast<HDC>(wparam), to_colorref(theme().palette.text));
            SetBkColor(reinterpret_cast<HDC>(wparam), to_colorref(theme().palette.window_background));
            return reinterpret_cast<LRESULT>(theme().window_brush);
        case WM_TIMER:
            on_timer(window, wparam);
            return 0;
        case WM_COMMAND:
            if (run_command(LOWORD(wparam), HIWORD(wparam))) return 0;
            break;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lparam);
            // Double-clicking an item in control 1317 opens a receipt using the item index from
            // the notification.
            if (header && header->idFrom == 1317 && header->code == NM_DBLCLK) {
                open_receipt(reinterpret_cast<const NMITEMACTIVATE*>(lparam)->iItem);
                return 0;
            }
            break;
        }
        case WM_DROPFILES:
            on_files_dropped(window, reinterpret_cast<HDROP>(wparam));
            return 0;
        case WM_CLOSE:
            // Only an explicit exit destroys the window. Any other close hides it, and the first
            // such hide shows a balloon once.
            if (g_ui.exiting) {
                DestroyWindow(window);
            } else {
                ShowWindow(window, SW_HIDE);  // the hub lives on in the notification area
                if (!g_ui.tray_notice_shown) {
                    g_ui.tray_notice_shown = true;
                    show_balloon(L"Tovix Hub",
                                 L"Running quietly in your system tray \u2014 Local Drive (I:) & encrypted Cloud sync remain "
                                 L"active.",
                                 BalloonIcon::Info);
                }
            }
            return 0;
        case WM_DESTROY:
            // Sync is stopped and the activity sink cleared before the log handle is dropped, so
            // late notes do not reach a destroyed control. PostQuitMessage(0) ends
            // run_message_loop with code 0.
            g_ui.exiting = true;
            drive::stop_sync_engine();
            core::set_activity_sink({});
            UnregisterHotKey(window, kHotKeyPanic);
            remove_tray_icon();
            core::set_main_window(nullptr);
            g_log = nullptr;
            g_window = nullptr;
            g_back.release();
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool switch_tab(std::uint32_t tab) {
    // Refused leaves everything as it was and returns false. SignInScreen leaves the hub view and
    // returns true.
    const TabSwitch decision = decide_tab_switch(tab, current_mode(g_ui));
    switch (decision.kind) {
        case TabSwitch::Kind::Refused:
            return false;
        case TabSwitch::Kind::SignInScreen:
            g_ui.hub_shown = false;
            set_slot(g_slots.sign_in_text,
                     L"Sign in with your email or UK mobile (07...) to access your Encrypted UK Cloud Drive (I:) & Backups.",
                     384);
            relayout_and_redraw();
            on_sign_in_screen_shown();
            return true;
        case TabSwitch::Kind::Switched:
            g_ui.tab = decision.tab;
            // Only file-style tabs become the list view, so the other tabs keep the last list that
            // was chosen.
            if (decision.tab == kTabFiles || decision.tab == kTabPhotos || decision.tab == kTabRecycleBin) {
                g_ui.list_view = decision.tab;
            }
            // Any tab change ends a search and empties box 1211.
            g_ui.search = false;
            if (g_window) SetDlgItemTextW(g_window, 1211, L"");
            // Tab 1 always opens as a grid and tab 5 always opens as a list.
            if (decision.tab == 1) g_ui.grid = true;
            if (decision.tab == 5) g_ui.grid = false;
            // Listings and the quarantine reload here once those features exist.
            if (decision.tab == 6) on_billing_tab_shown();
            break;
    }
    relayout_and_redraw();
    return true;
}

const UiState& ui_state() { return g_ui; }
const TextSlots& text_slots() { return g_slots; }
UiState& edit_ui_state() { return g_ui; }
TextSlots& edit_text_slots() { return g_slots; }

void set_slot_text(std::wstring& slot, std::wstring_view text, std::size_t capacity) {
    // Keeps at most capacity minus one characters, as measured by wide_prefix_length. For example,
    // with a capacity of 256, a 300-character text is cut down to the prefix that this function
    // allows within 255.
    slot.assign(text.substr(0, core::wide_prefix_length(text, capacity - 1)));
}

void relayout_and_redraw() {
    layout();
    // Redraws the children too, since the layout may have moved them.
    if (g_window) RedrawWindow(g_window, nullptr, nullptr, RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
}

void refresh_all(bool then_sync) {
    // The current listing joins here with the file list.
    refresh_account();
    // Asks for a drive mount with default arguments. Sync starts only when then_sync is true, as
    // for the WM_APP+27 result with wparam 0.
    request_drive_mount({0, false, false});
    if (then_sync) start_sync_if_signed_in();
}

// Safe to call from a worker only in the sense of reading the atomic handle. A null handle is
// passed on to append_log as it is.
void log_line(std::wstring_view text) { append_log(g_log.load(), text); }

void set_status_line(std::wstring_view text) {
    set_slot(g_slots.status_line, text, 320);
    repaint();
}

void show_main_window(HWND window) {
    if (!window) return;
    // A minimised window is restored after it is shown. If the hub is on the sign-in screen, the
    // sign-in hook runs each time the window is raised.
    ShowWindow(window, SW_SHOW);
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    if (window == g_window && !g_ui.hub_shown) on_sign_in_screen_shown();
}

HWND create_main_window(HINSTANCE instance, bool start_hidden) {
    // All interface state and every default slot are reset before the window class is registered,
    // because WM_CREATE reads them.
    g_ui = UiState{};
    g_slots.connection_line = core::utf8_to_wide(kInitialConnectionLine);
    g_slots.status_line = core::utf8_to_wide(kInitialStatusLine);
    g_slots.drive_status = L"Checking local drive status...";
    g_slots.backup_status = L"Incremental SHA-256 sync & backup active.";
    g_slots.sign_in_text =
        L"Click 'Sign In with Browser (1 Click)' above, or enter your email/mobile for a 6-digit code.";
    g_slots.listing_caption = L"/ (My Cloud Drive)";
    g_slots.plan_message = L"Choose Monthly or Annual (2 Months Free) below to upgrade or switch plans in 1 click.";
    g_slots.usage_line = L"0 B / 1 GB used (0%)";
    g_slots.plan_label = L"Tovix Cloud Free Starter";
    g_slots.billing_line = L"Complimentary Starter Plan \u2022 No recurring charges";
    g_slots.restore_access = L"Zero-Trust Private Mode (Staff restore access disabled)";
    g_slots.support_status =
        L"Ready \u2014 Click 'Launch Live Screen Share' below when speaking with an Tovix Brackwell engineer.";

    // Theme resources first: the window paints with them from its first message.
    apply_theme(current_theme_mode(), nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = load_app_icon(32);
    wc.hIconSm = load_app_icon(16);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = core::kMainWindowClass;
    // A class that is already registered is accepted, so a second call still creates a window.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

    const int dpi = dpi_of_window(nullptr);
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // The client size is scaled for the DPI, and AdjustWindowRectEx grows it to the outer frame
    // size that place_window positions within the work area.
    RECT frame{0, 0, scale(1140, dpi), scale(720, dpi)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    RECT work{0, 0, 1920, 1080};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) work = {0, 0, 1920, 1080};
    const Rect placed = place_window({work.left, work.top, work.right, work.bottom}, frame.right - frame.left,
                                     frame.bottom - frame.top);

    std::wstring title = std::wstring(core::kAppName) + L" \u2014 " + core::kVersionLine;
    // The title is cut to the prefix that wide_prefix_length allows within 191 characters.
    title.resize(core::wide_prefix_length(title, 191));
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, core::kMainWindowClass, title.c_str(), style, placed.left,
                                  placed.top, placed.width(), placed.height(), nullptr, nullptr, instance, nullptr);
    if (!window) return nullptr;
    set_title_bar(window, theme().palette.dark);
    // A hidden start only creates the window, which the tray or a show message can raise later.
    if (!start_hidden) {
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
        SetForegroundWindow(window);
    }
    return window;
}

int run_message_loop() {
    MSG msg{};
    BOOL got;
    // GetMessageW returns -1 on error, and that also ends the loop. The result is then 0 instead
    // of the WM_QUIT code.
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return got == 0 ? static_cast<int>(msg.wParam) : 0;
}

// True when any of the command tables searched by handler_of has an entry for id.
bool has_command_handler(int id) { return handler_of(id) != nullptr; }

// Passing null restores the shell folder dialog.
void set_backup_folder_picker(BackupFolderPicker picker) { g_folder_picker = picker ? picker : browse_for_backup_folder; }

// Lists every id of a firing command that has no handler. Range entries are expanded, so an entry
// covering 1422 to 1424 is checked as three ids.
std::vector<int> unwired_command_ids() {
    std::vector<int> ids;
    for (const CommandEntry& c : command_table()) {
        if (c.on == Notify::Never) continue;
        for (int id = c.first; id <= c.last; ++id) {
            if (!has_command_handler(id)) ids.push_back(id);
        }
    }
    return ids;
}

// True when the worker table has an entry for the given offset from WM_APP.
bool has_worker_handler(unsigned offset) {
    return std::any_of(std::begin(kWorkerHandlers), std::end(kWorkerHandlers),
                       [offset](const WorkerHandler& h) { return h.offset == offset; });
}

// Frees the back buffer and the theme resources; both can be called again afterwards.
void release_ui_resources() {
    g_back.release();
    release_theme();
}

}  // namespace hub::ui

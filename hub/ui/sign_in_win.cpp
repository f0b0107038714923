/*
 * Runs the sign-in screen and the switch between accounts. Paths are the emailed code, a pasted
 * token, the browser device sign-in, the hand-over claim and saved-account switching. Buttons
 * start service workers, whose results come back as window messages to on_auth_result,
 * on_browser_started and on_browser_polled. Any success ends in complete_sign_in, which writes the
 * settings under the state lock, saves them outside it and opens the hub. The browser flow is tied
 * together by g_wait. Its generation is handed to every worker, and answers carrying an older
 * generation, or arriving after the hub is shown, are dropped. UiState and the text slots are
 * changed only here on the interface thread.
 */
#include "hub/ui/sign_in_win.h"

#include <cwchar>
#include <optional>
#include <string>

#include "hub/core/locks_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/service/account_win.h"
#include "hub/service/browser_win.h"
#include "hub/service/sign_in.h"
#include "hub/service/sign_in_win.h"
#include "hub/service/transport_win.h"
#include "hub/ui/account_link_win.h"
#include "hub/ui/drive_link_win.h"
#include "hub/ui/main_window_win.h"
#include "hub/ui/theme_win.h"

namespace hub::ui {

namespace {

namespace text = service::sign_in_text;
using service::AuthMode;
using service::AuthOutcome;

constexpr int kIdentifierBox = 1101;
constexpr int kCodeBox = 1103;
constexpr int kTokenBox = 1106;
constexpr int kBrowserButtonId = 1109;
// Equals the sign-in text slot's capacity in TextSlots, terminator included.
constexpr std::size_t kSignInTextUnits = 384;

// Holds the browser sign-in's wait: whether it is active, its current generation, and the device
// code and poll secret that each poll sends.
service::BrowserWait g_wait;

HWND window() { return core::main_window(); }

std::wstring w(std::string_view utf8) { return core::utf8_to_wide(utf8); }

// The box's text, at most max_units units.
std::wstring box_text(int id, int max_units) {
    // The buffer has room for max_units plus the terminator, so 255 gives 256 units. A returned
    // count of 0, for an empty box or a failure, leaves an empty string.
    std::wstring buffer(static_cast<std::size_t>(max_units) + 1, L'\0');
    const int n = GetDlgItemTextW(window(), id, buffer.data(), max_units + 1);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

void focus_box(int id) {
    if (HWND box = GetDlgItem(window(), id)) SetFocus(box);
}

void repaint() {
    if (window()) InvalidateRect(window(), nullptr, FALSE);
}

// The sign-in screen's line, shown as a warning when attention is set.
void say(std::string_view line, bool attention) {
    set_slot_text(edit_text_slots().sign_in_text, w(line), kSignInTextUnits);
    edit_ui_state().attention = attention;
    repaint();
}

std::string with_code(std::string_view pattern, std::string_view code) {
    // Only the first "%s" is replaced. For example, "Enter %s" with "AB12" gives "Enter AB12". A
    // pattern without "%s" is returned as it is, and the code is dropped.
    const std::size_t at = pattern.find("%s");
    if (at == std::string_view::npos) return std::string(pattern);
    return std::string(pattern.substr(0, at)).append(code).append(pattern.substr(at + 2));
}

void set_browser_button(std::string_view caption) {
    SetDlgItemTextW(window(), kBrowserButtonId, w(caption).c_str());
    if (HWND button = GetDlgItem(window(), kBrowserButtonId)) InvalidateRect(button, nullptr, FALSE);
}

// Stops the browser sign-in's wait: answers still on their way are dropped.
void cancel_wait() {
    // The timer is killed only when the window exists. The button caption always returns to the
    // start text.
    if (window()) KillTimer(window(), kTimerBrowserPoll);
    g_wait.cancel();
    set_browser_button(service::kBrowserButton);
}

std::optional<std::string> clipboard_token() {
    // Gives nothing when the clipboard holds no Unicode text or cannot be opened. Once it is open,
    // it is closed on every path.
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(window())) return std::nullopt;
    std::optional<std::string> token;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            // The length is capped at the memory block's size in wchar_t units, so a text without
            // a terminator is not read past its block.
            const std::size_t units = wcsnlen(chars, GlobalSize(data) / sizeof(wchar_t));
            token = service::token_from_clipboard(std::u16string_view(reinterpret_cast<const char16_t*>(chars), units));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return token;
}

// A successful sign-in of any kind: the account becomes the active one and the hub opens on it.
void complete_sign_in(const AuthOutcome& result, std::string_view log_text) {
    // A browser wait still running is stopped first, so it cannot finish a second sign-in after
    // this one.
    cancel_wait();
    {
        core::Lock lock(core::state_lock());
        // The settings are changed under the state lock. Saving and autostart happen after the
        // lock is released.
        service::apply_sign_in(core::settings_block(), result);
    }
    core::save_settings();
    core::set_autostart(true);
    for (int box : {1404, 1405, 1420}) set_checked(GetDlgItem(window(), box), true);

    // The hub opens on tab 0 at the cloud root, with search off and any web-setup or warning look
    // cleared.
    UiState& ui = edit_ui_state();
    ui.web_setup = false;
    ui.attention = false;
    ui.hub_shown = true;
    ui.without_cloud = false;
    ui.tab = 0;
    ui.search = false;
    set_slot_text(edit_text_slots().listing_caption, L"/ (My Cloud Drive)", 512);
    relayout_and_redraw();
    log_line(w(log_text));

    (void)service::report_backup_choices();
    refresh_all(false);
    set_slot_text(edit_text_slots().drive_status, w(text::kMounting), 256);
    request_drive_mount({1, false, true});
    // The first backup is scheduled 3.8 s after sign-in, after the refresh and the drive mount
    // request have been made.
    SetTimer(window(), kTimerFirstBackup, 3'800, nullptr);
}

// Starts the auth worker with a box's text once its check passes; otherwise says why and puts the
// focus in the box.
void start_checked(AuthMode mode, int box, const std::string& input, const service::InputCheck& check) {
    // A failed check shows its text as a warning and focuses the offending box. A passing one
    // shows its text only if the worker actually started.
    if (!check.ok) {
        say(check.text, true);
        focus_box(box);
        return;
    }
    if (service::start_auth_worker(mode, input)) say(check.text, false);
}

void send_code(int) {
    // A click while a worker runs is ignored, so one request is in flight at a time. The
    // identifier is read up to 255 units.
    if (service::auth_worker_busy()) return;
    const std::string identifier = core::wide_to_utf8(box_text(kIdentifierBox, 255));
    start_checked(AuthMode::RequestCode, kIdentifierBox, identifier, service::check_identifier(identifier));
}

void verify_code(int) {
    if (service::auth_worker_busy()) return;
    // The code is read up to 31 units; check_code decides whether it is acceptable.
    const std::string code = core::wide_to_utf8(box_text(kCodeBox, 31));
    start_checked(AuthMode::VerifyCode, kCodeBox, code, service::check_code(code));
}

// Six digits typed into the code box verify at once.
void code_typed(int) {
    // Ignored once the hub is shown or while a worker runs. It reads at most 15 units, enough to
    // judge a complete code.
    if (edit_ui_state().hub_shown || service::auth_worker_busy()) return;
    const std::wstring code = box_text(kCodeBox, 15);
    if (service::is_complete_code(std::u16string_view(reinterpret_cast<const char16_t*>(code.data()), code.size()))) {
        // A posted click on 1104 sends the code through verify_code exactly as the button would.
        // It runs after the current edit notification returns.
        PostMessageW(window(), WM_COMMAND, MAKEWPARAM(1104, BN_CLICKED), 0);
    }
}

void connect_token(int) {
    if (service::auth_worker_busy()) return;
    std::string token = core::wide_to_utf8(box_text(kTokenBox, 255));
    // An empty box takes the clipboard's token instead and writes it back into the box, so the
    // user sees what is being checked.
    if (token.empty()) {
        if (const auto pasted = clipboard_token()) {
            token = *pasted;
            SetDlgItemTextW(window(), kTokenBox, w(token).c_str());
        }
    }
    start_checked(AuthMode::CheckToken, kTokenBox, token, service::check_pasted_token(token));
}

void browser_button(int) {
    // The same button cancels a running wait. Otherwise it starts one, unless a start worker is
    // already busy.
    if (g_wait.active()) {
        cancel_wait();
        say(text::kBrowserCancelled, false);
        return;
    }
    if (service::browser_start_busy()) return;
    // The new generation is passed to the start worker, so on_browser_started can tell its answer
    // from a cancelled attempt's.
    const std::uint32_t generation = g_wait.start();
    edit_ui_state().web_setup = false;
    say(text::kBrowserOpening, false);
    service::start_browser_start_worker(generation);
    relayout_and_redraw();
}

void switch_to_saved(int id) {
    // Ids 2120 to 2125 map to saved slots 0 to 5. An index past the list, or a slot without a
    // token, is rejected before anything changes.
    const std::size_t index = static_cast<std::size_t>(id - 2120);
    {
        core::Lock lock(core::state_lock());
        const auto& saved = core::settings_block().saved_accounts;
        if (index >= saved.size() || saved[index].sync_token.empty()) return;
    }
    // The drive, the browser wait and the account page are let go while the old account is still
    // the active one.
    release_local_drive();
    cancel_wait();
    reset_account_page();
    bool switched = false;
    {
        core::Lock lock(core::state_lock());
        switched = service::apply_switch_to_saved(core::settings_block(), index);
    }
    if (!switched) return;
    core::save_settings();

    const core::Settings s = core::settings_copy();
    UiState& ui = edit_ui_state();
    ui.without_cloud = false;
    ui.hub_shown = true;
    ui.search = false;
    // When the switched-to account has no cloud, the hub opens on tab 4 instead of the file list.
    if (!core::cloud_enabled(s)) ui.tab = 4;
    set_slot_text(edit_text_slots().listing_caption, L"/ (My Cloud Drive)", 512);
    set_slot_text(edit_text_slots().connection_line, w(service::switch_connection_line(s.holder_name, s.customer_email)),
                  256);
    show_main_window(window());
    relayout_and_redraw();
    if (core::cloud_enabled(s) && s.auto_mount_drive) request_drive_mount({1, true, false});
    (void)service::report_backup_choices();
    refresh_all(false);
}

std::string windows_user_name() {
    wchar_t name[64] = {};
    DWORD size = 64;
    // GetUserNameW is tried first. An empty or failed result falls back to the USERNAME variable.
    if (GetUserNameW(name, &size) && name[0]) return core::wide_to_utf8(name);
    const DWORD n = GetEnvironmentVariableW(L"USERNAME", name, 64);
    // A return of 64 or more is the size the variable would need, so a name that does not fit
    // gives an empty string.
    return n > 0 && n < 64 ? core::wide_to_utf8(name) : std::string();
}

// Ids 1203 and 2107 sign out and forget the account, while 2117 signs out without forgetting. Each
// first shows the window.
constexpr CommandHandler kSignInCommands[] = {
    {1102, 1102, send_code},
    {1103, 1103, code_typed},
    {1104, 1104, verify_code},
    {1105, 1105, [](int) { open_web_app(false); }},
    {1107, 1107, connect_token},
    {1109, 1109, browser_button},
    {1202, 1202, [](int) { open_web_app(false); }},
    {1203, 1203, [](int) {
         show_main_window(window());
         sign_out(true);
     }},
    {1409, 1409, [](int) { open_web_app(false); }},
    {2107, 2107, [](int) {
         show_main_window(window());
         sign_out(true);
     }},
    {2117, 2117, [](int) {
         show_main_window(window());
         sign_out(false);
     }},
    {2120, 2125, switch_to_saved},
};

}  // namespace

void open_web_app(bool plain) {
    std::string base, token;
    {
        // Both fields are copied, capped, under the lock. The browser is opened after the lock is
        // released.
        core::Lock lock(core::state_lock());
        base = core::cap_field(core::settings_block().service_url, core::field::kServiceUrl);
        token = core::cap_field(core::settings_block().sync_token, core::field::kSyncToken);
    }
    service::open_in_browser(core::utf8_to_wide(service::web_app_url(base, token, plain), 768));
}

std::span<const CommandHandler> sign_in_commands() { return kSignInCommands; }

void on_auth_result(WPARAM, LPARAM lparam) {
    const auto block = core::take_result<service::AuthResultBlock>(lparam);
    if (!block) return;
    const AuthOutcome result = service::outcome_of(*block);
    UiState& ui = edit_ui_state();
    // A hand-over that found nothing must not disturb a browser sign-in in progress.
    if (result.mode == AuthMode::ClaimHandoff && !result.success && g_wait.active()) return;
    // The message keeps the current warning state. A failed code request then turns the warning
    // on, and the final repaint shows it.
    say(result.message, ui.attention);
    switch (result.mode) {
        case AuthMode::RequestCode:
            ui.attention = !result.success;
            if (result.success) focus_box(kCodeBox);
            break;
        case AuthMode::VerifyCode:
        case AuthMode::CheckToken:
        case AuthMode::ClaimHandoff:
            // Success also needs a token. A successful verify or token check without one falls to
            // the last branch, like a failure.
            if (result.success && !result.token.empty()) {
                complete_sign_in(result, result.mode == AuthMode::ClaimHandoff ? service::kLogSignedInByHandoff
                                                                               : service::kLogSignedIn);
            } else if (result.mode == AuthMode::ClaimHandoff) {
                say(text::kAfterHandoff, false);
            } else {
                // A failure that needs web setup shows the setup layout without a warning; any
                // other failure is a warning.
                ui.web_setup = result.needs_web_setup;
                ui.attention = !result.needs_web_setup;
                relayout_and_redraw();
            }
            break;
    }
    repaint();
}

void on_browser_started(WPARAM, LPARAM lparam) {
    const auto block = core::take_result<service::BrowserStartBlock>(lparam);
    // Answers from a superseded attempt, or ones arriving after the hub is shown, are dropped
    // without a word.
    if (!block || !g_wait.is_current(static_cast<std::uint32_t>(block->generation)) || edit_ui_state().hub_shown) return;
    const service::BrowserStart start = service::browser_start_of(*block);
    if (!start.success) {
        say(start.message.empty() ? text::kBrowserCouldNotStart : std::string_view(start.message), true);
        return;
    }
    g_wait.begin(start, GetTickCount());
    set_browser_button(service::kBrowserCancelButton);
    // An http or https address opens as given. Anything else, such as a bare path, is joined to
    // the service address by build_url.
    const bool absolute = start.verify_url.starts_with("http://") || start.verify_url.starts_with("https://");
    service::open_in_browser(absolute ? core::utf8_to_wide(start.verify_url) : service::build_url(start.verify_url));
    say(start.user_code.empty() ? std::string(text::kBrowserWaiting) : with_code(text::kBrowserWaitingCode, start.user_code),
        false);
    // From here the wait is polled every 2.5 s until it is approved, fails, expires or is
    // cancelled.
    SetTimer(window(), kTimerBrowserPoll, 2'500, nullptr);
}

void on_browser_poll_timer() {
    // A tick for a wait that has ended kills the timer through cancel_wait.
    if (!g_wait.active()) {
        cancel_wait();
        return;
    }
    // Once the hub is shown, ticks do nothing, but the timer keeps firing until the wait ends.
    if (edit_ui_state().hub_shown) return;
    switch (g_wait.tick(GetTickCount())) {
        case service::BrowserWait::Tick::Poll:
            // Each poll carries the generation, so its answer is checked against the wait in
            // on_browser_polled.
            service::start_browser_poll_worker(g_wait.generation(), g_wait.device_code(), g_wait.poll_secret());
            break;
        case service::BrowserWait::Tick::Expired:
            cancel_wait();
            say(text::kBrowserExpired, true);
            break;
        case service::BrowserWait::Tick::Stop:
            cancel_wait();
            break;
    }
}

void on_browser_polled(WPARAM, LPARAM lparam) {
    const auto block = core::take_result<service::BrowserPollBlock>(lparam);
    // A poll answer is used only for the current generation of a still-active wait while the
    // sign-in screen shows.
    if (!block || !g_wait.is_current(static_cast<std::uint32_t>(block->generation)) || !g_wait.active() ||
        edit_ui_state().hub_shown) {
        return;
    }
    const service::BrowserPoll poll = service::browser_poll_of(*block);
    switch (service::poll_verdict(poll.status)) {
        case service::PollVerdict::Approved: {
            cancel_wait();
            // An approval with a token signs in at once. Without one, the account has no vault
            // yet, so only the email and name are kept and the web-setup layout is shown.
            if (!poll.token.empty()) {
                AuthOutcome result;
                result.success = true;
                result.token = poll.token;
                result.account_uid = poll.account_uid;
                result.email = poll.email;
                result.name = poll.name;
                complete_sign_in(result, service::kLogSignedInByBrowser);
            } else {
                if (!poll.email.empty()) {
                    {
                        core::Lock lock(core::state_lock());
                        core::settings_block().customer_email = poll.email;
                        if (!poll.name.empty()) core::settings_block().holder_name = poll.name;
                    }
                    core::save_settings();
                }
                edit_ui_state().web_setup = true;
                say(text::kBrowserNoVault, false);
                relayout_and_redraw();
            }
            // The window is brought forward in both approval cases, because the user is likely
            // still in the browser.
            show_main_window(window());
            break;
        }
        case service::PollVerdict::Failed:
            cancel_wait();
            say(poll.message.empty() ? text::kBrowserDeclined : std::string_view(poll.message), true);
            break;
        case service::PollVerdict::Pending:
            break;
    }
}

void start_care_handoff() {
    const UiState& ui = ui_state();
    // Only on the sign-in screen, with the cloud in use and no worker busy. The hand-over needs no
    // input, so it gets an empty one.
    if (ui.hub_shown || ui.without_cloud || service::auth_worker_busy()) return;
    if (service::start_auth_worker(AuthMode::ClaimHandoff, {})) say(text::kCheckingHandoff, false);
}

void on_sign_in_screen_shown() {
    // A token already typed or pasted into the box is never replaced by the clipboard's.
    if (!window() || ui_state().hub_shown || !box_text(kTokenBox, 255).empty()) return;
    if (const auto token = clipboard_token()) SetDlgItemTextW(window(), kTokenBox, w(*token).c_str());
}

void sign_out(bool forget) {
    // The payment watch of a checkout, the plan and the lists end with the account they were for.
    reset_account_page();
    // Unmapped for the account that is signing out, before its fields are cleared.
    release_local_drive();
    {
        core::Lock lock(core::state_lock());
        service::apply_sign_out(core::settings_block(), forget);
    }
    core::save_settings();
    // The token value is also removed from the registry key after the settings are saved.
    core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
    cancel_wait();

    UiState& ui = edit_ui_state();
    ui.without_cloud = false;
    ui.web_setup = false;
    ui.search = false;
    ui.tab = 0;
    set_slot_text(edit_text_slots().listing_caption, L"/ (My Cloud Drive)", 512);
    say(text::kSignedOut, false);
    SetDlgItemTextW(window(), kIdentifierBox, L"");
    SetDlgItemTextW(window(), kCodeBox, L"");
    // When the account is kept, the token box is cleared and the add-account text replaces the
    // signed-out text.
    if (!forget) {
        SetDlgItemTextW(window(), kTokenBox, L"");
        say(text::kAddAccount, false);
    }

    const core::Settings s = core::settings_copy();
    // A managed device without the cloud stays in the hub, on tab 4, named by the Windows user and
    // the company.
    if (s.is_b2b_managed && !core::cloud_enabled(s)) {
        ui.hub_shown = true;
        ui.without_cloud = true;
        ui.tab = 4;
        set_slot_text(edit_text_slots().connection_line,
                      w(service::managed_signed_out_line(windows_user_name(), s.b2b_company_name)), 256);
        relayout_and_redraw();
        return;
    }
    ui.hub_shown = false;
    relayout_and_redraw();
    focus_box(kIdentifierBox);
}

void sign_out_revoked() {
    sign_out(true);
    // The revoked text replaces sign_out's own line and is shown as a warning.
    say(text::kRevoked, true);
}

}  // namespace hub::ui

/*
 * Links the account and billing tabs to the service's worker requests and results, all state kept
 * in one AccountPage. Button commands go through kAccountCommands to handlers that start billing,
 * restore-access or vault-switch requests. Each worker result arrives as an object taken from
 * lparam and is dropped unless its token matches the current sync token; a kept result then
 * updates g_page, the text slots and the lists. A checkout that asks for payment polling starts a
 * timer whose ticks start payment checks until the watch says stop or a confirmation arrives.
 * reset_account_page clears everything except the Monthly / Annual choice.
 */
#include "hub/ui/account_link_win.h"

#include <commctrl.h>

#include <utility>

#include "hub/core/locks_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/service/account_win.h"
#include "hub/service/browser_win.h"
#include "hub/service/transport.h"
#include "hub/shield/shield_service_win.h"
#include "hub/ui/drive_link_win.h"
#include "hub/ui/main_window_win.h"
#include "hub/ui/sign_in_win.h"
#include "hub/ui/theme_win.h"
#include "hub/ui/tray_win.h"

namespace hub::ui {

namespace {

namespace account_text = service::account_text;
namespace billing_text = service::billing_text;
using service::BillingKind;
using service::BillingRequest;

// Plan buttons use consecutive ids from this one, and button i is catalog entry i. The command
// table gives them 1310-1314, but choose_plan still checks the index against the catalog's size.
constexpr int kFirstPlanButton = 1310;
constexpr int kRestoreBox = 1408;
constexpr int kVaultBox = 1410;
constexpr int kDeviceList = 1246;
constexpr int kBillingList = 1317;
constexpr wchar_t kInfoCaption[] = L"Tovix Hub";

// The only page state; every handler and refresh reads and writes this one object.
AccountPage g_page;

HWND window() { return core::main_window(); }
HWND control(int id) { return GetDlgItem(window(), id); }
std::wstring w(std::string_view text) { return core::utf8_to_wide(text); }

std::string current_token() { return core::current_sync_token(); }
// The handlers use this to drop results made for an account that has since signed out or switched
// vaults.
bool current(std::string_view token) { return service::is_current(token, current_token()); }

void set_plan_message(std::string_view text) { set_slot_text(edit_text_slots().plan_message, w(text), 320); }

// A message of a billing or account result: plan message (billing only), status line and log.
void say(std::string_view text, bool plan_message, bool log) {
    // Empty text changes nothing, so a result without a message keeps the previous plan message
    // and status line.
    if (text.empty()) return;
    if (plan_message) set_plan_message(text);
    set_status_line(w(text));
    if (log) log_line(w(text));
}

void show_box(const std::wstring& text, const wchar_t* caption, UINT flags) {
    MessageBoxW(window(), text.c_str(), caption, flags);
}

void refresh_plan_buttons() {
    // A button whose control cannot be found is skipped; the others still get their caption and
    // highlight.
    const auto buttons = service::plan_buttons(g_page.catalog, g_page.plan_code, g_page.master_admin, g_page.annual);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        HWND button = control(kFirstPlanButton + static_cast<int>(i));
        if (!button) continue;
        SetWindowTextW(button, w(buttons[i].caption).c_str());
        set_button_kind(button, buttons[i].highlighted ? ButtonKind::Primary : ButtonKind::Secondary);
    }
}

// Fills a report list view, its redraw off while it fills.
void fill_list(int id, const std::vector<std::vector<std::string>>& rows) {
    HWND list = control(id);
    if (!list) return;
    // Redraw stays off while rows are deleted and inserted, then one invalidation repaints the
    // list once.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            std::wstring cell = w(rows[r][c]);
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = static_cast<int>(r);
            item.iSubItem = static_cast<int>(c);
            item.pszText = cell.data();
            // Column 0 inserts row r and the later columns set its subitems, so each row's first
            // cell must be sent before the others.
            SendMessageW(list, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, c == 0 ? 0 : r,
                         reinterpret_cast<LPARAM>(&item));
        }
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

void show_payments(std::vector<service::PaymentRow> rows) {
    // The stored rows keep fields the list does not show; open_receipt looks them up by list row,
    // so they stay in the order they were listed.
    std::vector<std::vector<std::string>> cells;
    for (const service::PaymentRow& p : rows) cells.push_back({p.date, p.plan_title, p.amount_text, p.status});
    fill_list(kBillingList, cells);
    g_page.payments = std::move(rows);
}

void show_devices(const std::vector<service::DeviceRow>& devices) {
    std::vector<std::vector<std::string>> cells;
    for (const service::DeviceRow& d : devices) cells.push_back({d.name, d.platform, d.mode_text, d.last_activity});
    fill_list(kDeviceList, cells);
}

void fill_vault_box(const std::vector<std::string>& entries) {
    HWND box = control(kVaultBox);
    if (!box) return;
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    // The wide string is a temporary; a combo box that holds strings copies it. The first entry is
    // then selected.
    for (const std::string& e : entries) SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w(e).c_str()));
    SendMessageW(box, CB_SETCURSEL, 0, 0);
}

void stop_payment_watch() {
    // The timer stops before the watch is cleared, so no later tick reads a cleared watch.
    if (HWND wnd = window()) KillTimer(wnd, kTimerPaymentWatch);
    g_page.watch.clear();
}

void start_billing(BillingRequest request) {
    // The cycle always comes from the page's selector, and master_admin is sent only for a
    // checkout.
    request.annual = g_page.annual;
    request.master_admin = request.kind == BillingKind::Checkout && g_page.master_admin;
    // When the request does not start, the page is left exactly as it was.
    if (!service::start_billing_request(request)) return;  // one billing request at a time
    set_plan_message(billing_text::kContacting);
    relayout_and_redraw();
}

std::string service_base() { return core::cap_field(core::current_service_url(), service::kServiceUrlBytes); }

void choose_plan(int id) {
    // For example, id 1312 gives index 2; the click is ignored when the catalog has fewer than
    // three plans or a billing request is running.
    const std::size_t index = static_cast<std::size_t>(id - kFirstPlanButton);
    if (index >= g_page.catalog.size() || service::billing_busy()) return;
    BillingRequest request;
    request.kind = BillingKind::Checkout;
    request.plan_code = g_page.catalog[index].code;
    request.auto_renew = true;
    if (!g_page.master_admin) {
        // Only non-admins are asked. Yes renews automatically, No does not, and Cancel or any
        // other answer drops the checkout. Master admins keep auto_renew true.
        const std::wstring question = w(service::auto_renew_question(service::service_domain(service_base())));
        const int answer = MessageBoxW(window(), question.c_str(), w(billing_text::kAutoRenewCaption).c_str(),
                                       MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDCANCEL || (answer != IDYES && answer != IDNO)) return;
        request.auto_renew = answer == IDYES;
    }
    start_billing(std::move(request));
}

// The id argument is unused; it is there only to fit the CommandHandler signature.
void cancel_at_period_end(int) {
    if (service::billing_busy()) return;
    const std::wstring question = w(service::cancel_question(g_page.renewal_date));
    if (MessageBoxW(window(), question.c_str(), w(billing_text::kCancelCaption).c_str(), MB_YESNO | MB_ICONQUESTION) !=
        IDYES) {
        return;
    }
    BillingRequest request;
    request.kind = BillingKind::Cancel;
    request.care_plan_id = g_page.care_plan_id;
    start_billing(std::move(request));
}

void resume_auto_renewal(int) {
    BillingRequest request;
    request.kind = BillingKind::Resume;
    // The service picks which plan id to resume from the scheduled id and the current one.
    request.care_plan_id = service::resume_care_plan_id(g_page.scheduled_care_plan_id, g_page.care_plan_id);
    start_billing(std::move(request));
}

void choose_cycle(int id) {
    // 1303 selects Annual and 1302 selects Monthly. Only the captions change here; nothing is sent
    // to the service.
    g_page.annual = id == 1303;
    refresh_plan_buttons();
    relayout_and_redraw();
}

void restore_access_box(int) {
    // The box shows the new state at once and goes back when the request cannot start or fails.
    const bool grant = is_checked(control(kRestoreBox));
    // If the request cannot start, the box goes back to the stored state. A request that starts
    // but then fails is undone in on_account_result.
    if (!service::start_restore_access(grant)) set_checked(control(kRestoreBox), g_page.restore_access);
}

void switch_to_vault(std::size_t index) {
    // For example, command 2135 gives index 5, which is ignored when fewer than six vaults are
    // known.
    if (index >= g_page.vaults.size()) return;
    set_status_line(w(account_text::kSwitchingVault));
    (void)service::start_vault_switch(g_page.vaults[index]);
}

void switch_vault_button(int) {
    // With no known vaults, the button opens the web app instead of switching.
    if (g_page.vaults.empty()) {
        open_web_app(false);
        return;
    }
    const LRESULT selected = SendMessageW(control(kVaultBox), CB_GETCURSEL, 0, 0);
    // When nothing is selected the box returns a negative value (CB_ERR), and the first vault is
    // used.
    switch_to_vault(selected < 0 ? 0 : static_cast<std::size_t>(selected));
}

// Each entry covers an inclusive range of ids, and its handler receives the id that was clicked.
constexpr CommandHandler kAccountCommands[] = {
    {1201, 1201, [](int) { refresh_all(true); }},
    {1301, 1301, resume_auto_renewal},
    {1302, 1303, choose_cycle},
    {1310, 1314, choose_plan},
    {1315, 1315, cancel_at_period_end},
    {1316, 1316, [](int) { refresh_all(false); }},
    {1408, 1408, restore_access_box},
    {1411, 1411, switch_vault_button},
    {2130, 2141, [](int id) { switch_to_vault(static_cast<std::size_t>(id - 2130)); }},
};

// A vault switch the service granted: the drive lets go of the old vault, then the token and
// account_uid change together, then the drive maps the new vault's folder.
void complete_vault_switch(const service::AccountActionResult& result) {
    // The settings change under the state lock, and save_settings runs only after the lock is
    // released.
    release_local_drive();
    bool switched = false;
    {
        core::Lock lock(core::state_lock());
        switched = service::apply_vault_switch(core::settings_block(), result);
    }
    if (!switched) {
        request_drive_mount({1, false, false});  // the drive goes back to the vault that stays
        return;
    }
    core::save_settings();
    // The old vault's lists and plan are cleared before the new vault's drive mounts. Browsing
    // goes back to the root with search turned off.
    reset_account_page();
    UiState& ui = edit_ui_state();
    ui.cloud_folder = "/";
    ui.search = false;
    set_slot_text(edit_text_slots().listing_caption, L"/ (My Cloud Drive)", 512);
    request_drive_mount({1, false, false});
    refresh_all(false);
}

}  // namespace

const AccountPage& account_page() { return g_page; }

std::span<const CommandHandler> account_commands() { return kAccountCommands; }

void refresh_account() {
    (void)service::refresh_overview(g_page.catalog);
    (void)service::refresh_payments();
}

void on_billing_tab_shown() { (void)service::refresh_payments(); }

void reset_account_page() {
    stop_payment_watch();
    const bool annual = g_page.annual;
    // The defaults replace every field, but the selected billing cycle is kept.
    g_page = AccountPage{};
    g_page.annual = annual;
    fill_list(kBillingList, {});
    fill_list(kDeviceList, {});
    fill_vault_box({std::string(account_text::kCurrentVault)});
    set_checked(control(kRestoreBox), false);
    refresh_plan_buttons();
    TextSlots& slots = edit_text_slots();
    set_slot_text(slots.usage_line, L"0 B / 1 GB used (0%)", 128);
    set_slot_text(slots.plan_label, w(account_text::kStarterPlanLabel), 160);
    set_slot_text(slots.billing_line, w(account_text::kStarterBillingLine), 256);
    set_slot_text(slots.plan_message, w(account_text::kFirstPlanMessage), 320);
    set_slot_text(slots.restore_access, w(account_text::kPrivateMode), 256);
    edit_ui_state().usage_percent = 0.0;
    edit_ui_state().used_bytes = 0;
}

void on_account_overview(WPARAM, LPARAM lparam) {
    const auto overview = core::take_object<service::AccountOverview>(lparam);
    if (!overview || !current(overview->token)) return;  // made for an account that is no longer here
    // A revoked token signs the user out and shows nothing from this overview.
    if (overview->unauthorised) {
        sign_out_revoked();
        return;
    }
    if (!overview->success) return;
    const service::AccountOverview& o = *overview;
    TextSlots& slots = edit_text_slots();
    UiState& ui = edit_ui_state();
    set_slot_text(slots.connection_line, w(o.connection_text), 256);
    (void)set_tray_tooltip(w(o.connection_text));
    set_slot_text(slots.usage_line, w(o.usage_line), 128);
    ui.used_bytes = o.used_bytes;
    ui.usage_percent = o.usage_percent;
    g_page.master_admin = o.is_master_admin;
    g_page.plan_code = o.plan_code;
    set_slot_text(slots.plan_label, w(o.plan_label), 160);
    set_slot_text(slots.billing_line, w(o.billing_line), 256);
    g_page.care_plan_id = o.care_plan_id;
    // An empty renewal date keeps the last known date.
    if (!o.renewal_date.empty()) g_page.renewal_date = o.renewal_date;
    g_page.scheduled_change = o.scheduled_change;
    g_page.scheduled_care_plan_id = o.scheduled_care_plan_id;
    g_page.scheduled_text = o.scheduled_text;
    g_page.restore_access = o.restore_access;
    set_slot_text(slots.restore_access, w(o.restore_text), 256);
    set_checked(control(kRestoreBox), o.restore_access);
    // Without a catalog in the overview, the current catalog stays.
    if (o.catalog_present) g_page.catalog = o.catalog;
    refresh_plan_buttons();
    show_devices(o.devices);
    g_page.vaults = o.vaults;
    fill_vault_box(service::vault_selector_entries(o));
    // The overview's payments fill the list only while no list is stored yet; after that, only
    // on_payments replaces it.
    if (!g_page.payments && o.payments) show_payments(*o.payments);
    relayout_and_redraw();
}

void on_payments(WPARAM, LPARAM lparam) {
    const auto result = core::take_object<service::PaymentsResult>(lparam);
    if (!result || !result->ok || !current(result->token)) return;
    show_payments(std::move(result->rows));
}

void on_billing_result(WPARAM, LPARAM lparam) {
    const auto result = core::take_object<service::BillingResult>(lparam);
    if (!result || !current(result->token)) return;
    // A downgrade offer ends handling of this result. Yes starts a downgrade request, and No only
    // sets the cancelled message.
    if (result->downgrade_offer) {
        const int answer = MessageBoxW(window(), w(result->downgrade_question).c_str(),
                                       w(billing_text::kScheduleCaption).c_str(), MB_YESNO | MB_ICONQUESTION);
        if (answer == IDYES) {
            BillingRequest request;
            request.kind = BillingKind::Downgrade;
            request.plan_code = result->downgrade_code;
            start_billing(std::move(request));
        } else {
            set_plan_message(billing_text::kPlanChangeCancelled);
        }
        relayout_and_redraw();
        return;
    }
    say(result->message, true, true);
    if (!result->success) {
        relayout_and_redraw();
        // A failure with a message also shows it in a box, after the page is redrawn.
        if (!result->message.empty()) show_box(w(result->message), kInfoCaption, MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (!result->url_to_open.empty()) service::open_in_browser(w(result->url_to_open));
    // Polling needs both a positive plan id and a signature. Without them, the page is refreshed
    // only when no browser page was opened.
    if (result->poll_payment && result->plan_id > 0 && !result->signature.empty()) {
        g_page.watch.start(result->plan_id, result->signature);
        SetTimer(window(), kTimerPaymentWatch, service::kPaymentTickMs, nullptr);
    } else if (result->url_to_open.empty()) {
        refresh_all(false);
    }
    relayout_and_redraw();
}

void on_payment_timer() {
    // Each tick asks the watch whether to continue. Stop kills the timer and clears the watch;
    // otherwise a payment check starts, and its confirmation comes back through
    // on_payment_confirmed.
    if (g_page.watch.tick() == service::PaymentWatch::Tick::Stop) {
        stop_payment_watch();
        relayout_and_redraw();
        return;
    }
    (void)service::start_payment_check(g_page.watch.plan_id(), g_page.watch.signature());
}

void on_payment_confirmed(WPARAM, LPARAM lparam) {
    const auto confirmed = core::take_object<service::PaymentConfirmed>(lparam);
    if (!confirmed || !current(confirmed->token)) return;
    // Once payment is confirmed the polling ends, the account is refreshed, the shield gets the
    // new status and the main window is shown.
    stop_payment_watch();
    const std::string text = service::payment_confirmed_text(confirmed->plan_title);
    say(text, true, true);
    refresh_all(false);
    shield::send_app_status();
    show_main_window(window());
    relayout_and_redraw();
}

void on_account_result(WPARAM, LPARAM lparam) {
    const auto result = core::take_object<service::AccountActionResult>(lparam);
    if (!result || !current(result->token)) return;
    // Only restore-access and vault-switch messages reach the log; account results never touch the
    // plan message.
    const bool logged = result->kind == service::kAccountRestoreAccess || result->kind == service::kAccountSwitchVault;
    say(result->message, false, logged);
    if (result->kind == service::kAccountRestoreAccess) {
        // A failed request puts the box back to the stored state, and both outcomes refresh the
        // account.
        if (!result->success) set_checked(control(kRestoreBox), g_page.restore_access);
        refresh_all(false);
    } else if (result->kind == service::kAccountSwitchVault) {
        // The switch completes only on success with a non-empty new token; any other outcome shows
        // its message, if it has one.
        if (result->success && !result->sync_token.empty()) {
            complete_vault_switch(*result);
        } else if (!result->message.empty()) {
            show_box(w(result->message), kInfoCaption, MB_OK | MB_ICONINFORMATION);
        }
    }
    relayout_and_redraw();
}

void open_receipt(int row) {
    // A row of -1 becomes the first selected item. With nothing selected it stays negative and the
    // function returns.
    if (row < 0) row = static_cast<int>(SendMessageW(control(kBillingList), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row < 0 || !g_page.payments || static_cast<std::size_t>(row) >= g_page.payments->size()) return;
    // The receipt link is resolved against the service base; when that yields nothing, the status
    // line says the receipt is unavailable.
    const std::optional<std::string> url = service::receipt_open_url(service_base(), (*g_page.payments)[row].receipt_url);
    if (!url) {
        set_status_line(w(account_text::kReceiptUnavailable));
        return;
    }
    service::open_in_browser(w(*url));
}

// 1303 reports the Annual state, and any other id reports Monthly.
bool billing_selector_selected(int id) { return id == 1303 ? g_page.annual : !g_page.annual; }

std::vector<KnownVault> known_vaults() {
    std::vector<KnownVault> out;
    // The switcher gets only each vault's email and caption, in the page's order.
    for (const service::VaultRow& v : g_page.vaults) out.push_back({v.email, v.caption});
    return out;
}

}  // namespace hub::ui

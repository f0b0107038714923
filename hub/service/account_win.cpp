/*
 * Runs each account request on a worker thread and posts its result to the main window. Each
 * public starter reads the sync token on the calling thread and captures it in the job. The job
 * sends its request with that token through call_api, turns the answer into a result with the pure
 * functions of account_overview and billing, and posts that object with the same token. Billing
 * requests and payment checks each have a busy flag that allows one job at a time: the starter
 * takes it before the thread starts and the job clears it before posting; the other requests have
 * no flag.
 */
#include "hub/service/account_win.h"

#include <atomic>
#include <memory>
#include <utility>

#include "hub/core/locks_win.h"
#include "hub/core/settings.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/worker_result_win.h"
#include "hub/service/transport.h"
#include "hub/service/worker_exchange_win.h"

namespace hub::service {

namespace {

// Shown only when the service answers "ok" to the backup-choices report; a failure posts an empty
// message.
constexpr char kPrefsSaved[] = "Synced folder backup preferences with UK Cloud Vault.";
constexpr std::string_view kOverviewQuery = "action=overview";
constexpr std::string_view kPaymentsQuery = "action=subscription_payments";
constexpr std::string_view kSwitchQuery = "action=switch_cloud_account";
constexpr std::string_view kPrefsQuery = "action=save_device_sync_prefs";
constexpr std::string_view kTierSwitchQuery = "action=admin_self_upgrade_vault";
constexpr std::string_view kCheckoutQuery = "action=create_upgrade_checkout";

// Nonzero while a job of its kind runs. Because each job resets its flag before it posts,
// billing_busy is already false when the window handles the result and may start the next request.
std::atomic<std::int32_t> g_billing_busy{0};
std::atomic<std::int32_t> g_payment_check_busy{0};

// Cut to the settings field's size, so the token a request carries is exactly the token stored in
// its result.
std::string sync_token() {
    return hub::core::cap_field(hub::core::current_sync_token(), hub::core::field::kSyncToken);
}

// The overview answer with the names it brings stored while its token is current.
AccountOverview fetch_overview(const PlanCatalog& catalog, const std::string& token) {
    // Only an exchange that returned text is parsed; otherwise overview_from_answer gets null and
    // builds the result from the status alone.
    const Exchange e = call_api(kOverviewQuery, std::nullopt, token);
    AccountOverview overview = overview_from_answer(e.status, e.text ? e.json() : nullptr, catalog, token);
    return overview;
}

// The names are applied and the active account recorded inside one lock scope, so they are not
// written between another thread's read and write of the settings; saving runs after the lock is
// released and only when something changed.
void store_overview_names(const AccountOverview& overview) {
    bool changed = false;
    {
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::Settings& s = hub::core::settings_block();
        changed = apply_overview_names(s, overview);
        if (changed && s.sync_token.starts_with("tvcl_")) hub::core::record_active_account(s);
    }
    if (changed) hub::core::save_settings();
}

// The result goes to the heap and then to post_object with no target window; its outcome is
// ignored, because the worker has nothing more to do either way.
template <typename Result>
void post(UINT message, Result result) {
    (void)hub::core::post_object(nullptr, message, 0, std::make_unique<Result>(std::move(result)));
}

// Moves the job into a heap object for run_job_on_thread; its bool is what the starters without a
// busy flag return.
template <typename Job>
bool run(Job job) {
    return run_job_on_thread(std::make_unique<Job>(std::move(job)));
}

// Three paths. A Master Admin checkout becomes a tier switch, another checkout goes out as a
// checkout, and every other kind goes out as a plain action. The first two resend a refused
// "cloud_2000" once as "cloud_2tb". Checkout keeps the code it sent last, so checkout_result
// offers a downgrade for the code that was actually refused: "cloud_2000" refused without a quote
// is resent, and a quoted refusal of that second request makes downgrade_code "cloud_2tb".
BillingResult run_billing(const BillingRequest& request, const std::string& token, const std::string& base) {
    if (request.kind == BillingKind::Checkout && request.master_admin) {
        Exchange e = call_api(kTierSwitchQuery, tier_switch_body(request.plan_code), token);
        if (tier_switch_retry(e.reply(), request.plan_code)) {
            e = call_api(kTierSwitchQuery, tier_switch_body(kLargePlanRetryCode), token);
        }
        return tier_switch_result(e.reply(), token);
    }
    if (request.kind == BillingKind::Checkout) {
        std::string code = request.plan_code;
        Exchange e = call_api(kCheckoutQuery, checkout_body(code, request.annual, request.auto_renew), token);
        if (checkout_retry(e.reply(), code)) {
            code = std::string(kLargePlanRetryCode);
            e = call_api(kCheckoutQuery, checkout_body(code, request.annual, request.auto_renew), token);
        }
        BillingResult result = checkout_result(e.reply(), code, base, token);
        // The service called the checkout paid already: one verification runs now, on this thread,
        // before anything is posted.
        if (result.verify_now) {
            const Exchange verify = call_api(verify_payment_query(result.plan_id, result.signature), std::nullopt, token);
            result = already_paid_result(std::move(result), verify.reply());
        }
        return result;
    }
    std::string body;
    switch (request.kind) {
        case BillingKind::Downgrade: body = downgrade_body(request.plan_code); break;
        case BillingKind::Cancel: body = cancel_body(); break;
        case BillingKind::Resume: body = resume_body(request.care_plan_id); break;
        // Handled above; listed so the switch names every kind.
        case BillingKind::Checkout: break;
    }
    const Exchange e = call_api(billing_query(request.kind), body, token);
    return billing_action_result(request.kind, e.reply(), base, token);
}

}  // namespace

bool refresh_overview(const PlanCatalog& catalog) {
    std::string token = sync_token();
    if (token.empty()) return false;
    // The catalog is copied into the job, so the page may replace its own while the request runs.
    return run([catalog, token = std::move(token)] {
        AccountOverview overview = fetch_overview(catalog, token);
        store_overview_names(overview);
        post(kMsgAccountOverview, std::move(overview));
    });
}

bool refresh_payments() {
    std::string token = sync_token();
    if (token.empty()) return false;
    return run([token = std::move(token)] {
        const Exchange e = call_api(kPaymentsQuery, std::nullopt, token);
        post(kMsgPayments, payments_from_answer(e.text ? e.json() : nullptr, token));
    });
}

// The flag is taken before anything else, so a second call returns false without reading the
// token. The service base is captured here so the checkout URL is built against the service in use
// when the request started.
bool start_billing_request(const BillingRequest& request) {
    if (!take_busy(g_billing_busy)) return false;
    std::string token = sync_token();
    std::string base = hub::core::cap_field(hub::core::current_service_url(), kServiceUrlBytes);
    auto job = [request, token = std::move(token), base = std::move(base)] {
        BillingResult result = run_billing(request, token, base);
        g_billing_busy.exchange(0);
        post(kMsgBillingResult, std::move(result));
    };
    return run_on_thread(g_billing_busy, std::make_unique<decltype(job)>(std::move(job)));
}

bool billing_busy() { return g_billing_busy.load() != 0; }

bool start_payment_check(std::int64_t plan_id, const std::string& signature) {
    // Without a plan or a signature there is nothing to verify, and the flag is left untouched.
    if (plan_id <= 0 || signature.empty()) return false;
    if (!take_busy(g_payment_check_busy)) return false;
    std::string token = sync_token();
    auto job = [plan_id, signature, token = std::move(token)] {
        const Exchange e = call_api(verify_payment_query(plan_id, signature), std::nullopt, token);
        const std::optional<std::string> title = payment_confirmation(e.reply());
        g_payment_check_busy.exchange(0);
        // An unconfirmed payment posts nothing; the payment watch's next tick starts another
        // check.
        if (title) post(kMsgPaymentConfirmed, PaymentConfirmed{token, *title});
    };
    return run_on_thread(g_payment_check_busy, std::make_unique<decltype(job)>(std::move(job)));
}

bool report_backup_choices() {
    std::string token = sync_token();
    if (token.empty()) return false;
    // The settings copy is taken inside the job, so the report reflects the choices at send time,
    // not at call time.
    return run([token = std::move(token)] {
        const hub::core::Settings settings = hub::core::settings_copy();
        const std::string folders = hub::core::backup_folders_list(settings, hub::core::folder_context());
        // auto_backup selects "backup_and_drive", otherwise "drive_only"; the whole body is cut to
        // 14,000 bytes.
        const std::string body = hub::core::cap_field(
            hub::core::format_text("{\"action\":\"save_device_sync_prefs\",\"sync_mode\":\"%s\",\"backup_folders\":[%s]}",
                                   settings.auto_backup ? "backup_and_drive" : "drive_only", folders.c_str()),
            14'000);
        const Exchange e = call_api(kPrefsQuery, body, token);
        AccountActionResult result;
        result.token = token;
        result.kind = kAccountReportBackupChoices;
        if (answer_ok(e.json())) {
            result.success = true;
            result.message = kPrefsSaved;
        }
        post(kMsgAccountResult, std::move(result));
    });
}

bool start_restore_access(bool grant) {
    std::string token = sync_token();
    if (token.empty()) return false;
    return run([grant, token = std::move(token)] {
        const Exchange e = call_api(restore_access_query(grant), restore_access_body(grant), token);
        post(kMsgAccountResult, restore_access_result(e.reply(), grant, token));
    });
}

// The vault row is copied into the job; nothing in the settings changes here, because the window
// applies the posted result.
bool start_vault_switch(const VaultRow& vault) {
    std::string token = sync_token();
    if (token.empty()) return false;
    return run([vault, token = std::move(token)] {
        const Exchange e = call_api(kSwitchQuery, switch_vault_body(vault.account_id, vault.customer_id, vault.email), token);
        // The result carries the old token, so it is dropped if the user moved on meanwhile.
        AccountActionResult result = switch_vault_result(e.reply(), token);
        if (switch_needs_account_uid(result)) {
            // The new vault's own overview names its account before anything changes here.
            result = complete_switch(std::move(result), fetch_overview(default_catalog(), result.sync_token));
        }
        post(kMsgAccountResult, std::move(result));
    });
}

}  // namespace hub::service

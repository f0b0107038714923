// The account overview without the network: what an "action=overview" answer says about plan,
// storage, billing, devices, vaults and payments; the payment list of "subscription_payments";
// the plan catalog and the captions of the plan buttons; the vault switch and restore-access
// requests and answers; and the account changes they make. account_win runs the requests on
// worker threads; the user interface applies their results.
//
// Every result carries the sync token its request was sent with. Between the request and the
// answer the user may have switched vault, switched account or signed out: a result whose token
// is no longer the current one is dropped whole (is_current), so an old account's names, its
// list or its 401 never reach the new one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/json.h"
#include "hub/core/settings.h"
#include "hub/service/sign_in.h"

namespace hub::service {

namespace account_text {
inline constexpr std::string_view kStarterPlanLabel = "Tovix Cloud Free Starter";
inline constexpr std::string_view kStarterBillingLine = "Complimentary Starter Plan \u2022 No recurring charges";
inline constexpr std::string_view kFirstPlanMessage =
    "Choose Monthly or Annual (2 Months Free) below to upgrade or switch plans in 1 click.";
inline constexpr std::string_view kDefaultRenewalDate = "end of billing period";
inline constexpr std::string_view kPrivateMode = "Zero-Trust Private Mode (Staff restore access disabled)";
inline constexpr std::string_view kMasterAdminLine = "Master Admin Complimentary Vault \u2022 Instant 1-Click Tier Switching";
inline constexpr std::string_view kUpgradeAnytimeLine = "Complimentary Starter Plan \u2022 Upgrade anytime below";
inline constexpr std::string_view kReceiptUnavailable = "Receipt link unavailable.";
inline constexpr std::string_view kSwitchingVault = "Switching Cloud Vault...";
inline constexpr std::string_view kSwitched = "Switched Cloud Vault!";
inline constexpr std::string_view kSwitchNeedsSetup = "Complete quick profile setup in Web Vault to enable this account.";
inline constexpr std::string_view kSwitchFailed = "Unable to switch Cloud Vault.";
inline constexpr std::string_view kNetworkError = "Network error.";
inline constexpr std::string_view kRestoreGranted = "UK GDPR 2-Hour Engineer Restore Access granted.";
inline constexpr std::string_view kRestoreRevoked = "Engineer Restore Access revoked immediately.";
inline constexpr std::string_view kRestoreFailed = "Could not update Engineer Restore Assist.";
inline constexpr std::string_view kCurrentVault = "(Current Cloud Vault)";
}  // namespace account_text

inline constexpr std::int64_t kDefaultTotalBytes = 1'073'741'824;
inline constexpr std::size_t kMaxDevices = 32;
inline constexpr std::size_t kMaxVaults = 24;
inline constexpr std::size_t kPlanCount = 5;
inline constexpr std::size_t kAccountPlanCodeBytes = 48;

// One plan of the catalog. The caption is the button's name; the prices and quota come from the
// service when it sends them.
struct PlanEntry {
    std::string code;
    std::string_view caption;
    double monthly_gbp = 0.0;
    double annual_gbp = 0.0;
    std::int64_t quota_gb = 0;
};
using PlanCatalog = std::array<PlanEntry, kPlanCount>;

// The catalog the hub starts with, until an overview brings the service's.
[[nodiscard]] PlanCatalog default_catalog();

struct DeviceRow {
    std::string name, platform, mode_text, files_text, last_activity;
};

struct VaultRow {
    std::int64_t account_id = 0;
    std::int64_t customer_id = 0;
    std::string email;
    std::string caption;
};

struct PaymentRow {
    std::string date, plan_title, amount_text, status, receipt_url;
};

// An overview answer as the page shows it (UTF-8; every text cut to the size of its slot).
struct AccountOverview {
    std::string token;  // the sync token the request went out with
    bool success = false;
    bool unauthorised = false;

    std::string connection_text;
    std::string usage_line;
    std::int64_t used_bytes = 0;
    std::int64_t total_bytes = kDefaultTotalBytes;
    double usage_percent = 0.0;  // always finite
    bool is_master_admin = false;
    std::string plan_code;
    std::string plan_label;

    // Names the answer gave, for the settings (empty when not given).
    std::string account_uid, holder_email, holder_name;

    bool paid_plan = false;
    std::int64_t care_plan_id = 0;
    bool annual = false;
    std::string billing_line;
    std::string renewal_date;  // empty without a paid plan: the page keeps its own

    bool scheduled_change = false;
    std::int64_t scheduled_care_plan_id = 0;
    std::string scheduled_text;

    bool restore_access = false;
    std::string restore_text;

    PlanCatalog catalog;
    bool catalog_present = false;

    std::vector<DeviceRow> devices;
    std::vector<VaultRow> vaults;
    // Present when the answer's billing carried a payment list (which may be empty).
    std::optional<std::vector<PaymentRow>> payments;
};

// The result of GET "action=overview": status is the HTTP status (0 without an answer), answer the
// parsed body (null when there was none or it was not JSON), catalog the one currently held.
[[nodiscard]] AccountOverview overview_from_answer(std::int32_t status, const hub::core::JsonNode* answer,
                                                   const PlanCatalog& catalog, std::string_view token);

// The payment rows of a JSON array: one per element that is an object; nothing for a non-array.
[[nodiscard]] std::vector<PaymentRow> payment_rows(const hub::core::JsonNode* array);

// The result of GET "action=subscription_payments".
struct PaymentsResult {
    std::string token;
    bool ok = false;
    std::vector<PaymentRow> rows;
};
[[nodiscard]] PaymentsResult payments_from_answer(const hub::core::JsonNode* answer, std::string_view token);

// Whether a result sent with block_token may still be applied: only while that token is the
// current sync token (never after a switch, a sign-out or a change to a saved account).
[[nodiscard]] bool is_current(std::string_view block_token, std::string_view current_token);

// The account names an overview brings, on the settings block; the caller holds the state lock.
// Nothing changes (false) for a failed or stale overview or one without any name; otherwise each
// non-empty name replaces its field and the caller records the active account when the token is
// a sync token, then saves.
bool apply_overview_names(hub::core::Settings& settings, const AccountOverview& overview);

// The usage bar's filled share, 0 to 1; a percentage that is not finite draws an empty track.
[[nodiscard]] double usage_fill(double usage_percent);

// The plan buttons' captions and looks for the plan in force.
struct PlanButton {
    std::string caption;
    bool current = false;
    bool highlighted = false;  // first style; otherwise the second
};
[[nodiscard]] std::array<PlanButton, kPlanCount> plan_buttons(const PlanCatalog& catalog, std::string_view plan_code,
                                                              bool master_admin, bool annual);

// The vault selector's entries: each switchable vault's caption, or the connection text alone.
[[nodiscard]] std::vector<std::string> vault_selector_entries(const AccountOverview& overview);

// The receipt to open for a payment row: an http(s) URL as it is, a "/" path under the service,
// nothing for anything else (a program path, a share, file:, javascript:...), when the caller
// shows "Receipt link unavailable." instead.
[[nodiscard]] std::optional<std::string> receipt_open_url(std::string_view service_base, std::string_view receipt_url);

// Switching vault (account action kind 3).
[[nodiscard]] std::string switch_vault_body(std::int64_t account_id, std::int64_t customer_id, std::string_view email);

struct AccountActionResult {
    std::string token;  // the sync token the request went out with
    std::int32_t kind = 0;
    bool success = false;
    std::string sync_token;   // the new vault's, on a switch
    std::string account_uid;  // likewise
    std::string message;
};
inline constexpr std::int32_t kAccountRestoreAccess = 2;
inline constexpr std::int32_t kAccountSwitchVault = 3;

[[nodiscard]] AccountActionResult switch_vault_result(const Reply& reply, std::string_view token);
// A switch answer that brought a token but no account_uid needs one from an overview made with the
// new token before anything changes.
[[nodiscard]] bool switch_needs_account_uid(const AccountActionResult& result);
// Completes such a switch with that overview: its account_uid, or a failed switch.
[[nodiscard]] AccountActionResult complete_switch(AccountActionResult result, const AccountOverview& overview);
// The vault switch on the settings block, in one step under the caller's state lock: the token and
// account_uid together, the saved list and primary account as they were. False (nothing changes)
// unless the result is a current, successful switch with a token and an account_uid.
bool apply_vault_switch(hub::core::Settings& settings, const AccountActionResult& result);

// Restore access (account action kind 2): the action name goes into both query and body.
[[nodiscard]] std::string_view restore_access_action(bool grant);
[[nodiscard]] std::string restore_access_query(bool grant);
[[nodiscard]] std::string restore_access_body(bool grant);
[[nodiscard]] AccountActionResult restore_access_result(const Reply& reply, bool grant, std::string_view token);

}  // namespace hub::service

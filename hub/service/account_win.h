// The account's workers: the overview, the payment list, plan changes, the payment check of a
// checkout paid in the browser, and the account actions (backup choices, restore access, vault
// switch). Each runs on a thread of its own with the sync token it started with and posts one
// result object (core::post_object) to the main window; the window applies it only while that
// token is still the current one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "hub/service/account_overview.h"
#include "hub/service/billing.h"

namespace hub::service {

inline constexpr UINT kMsgAccountOverview = WM_APP + 21;   // AccountOverview
inline constexpr UINT kMsgPayments = WM_APP + 28;          // PaymentsResult
inline constexpr UINT kMsgBillingResult = WM_APP + 29;     // BillingResult
inline constexpr UINT kMsgPaymentConfirmed = WM_APP + 30;  // PaymentConfirmed
inline constexpr UINT kMsgAccountResult = WM_APP + 31;     // AccountActionResult

inline constexpr std::int32_t kAccountReportBackupChoices = 1;

struct PaymentConfirmed {
    std::string token;  // the sync token the check went out with
    std::string plan_title;
};

// Refresh overview: GET "action=overview" with the current token; the result starts from the
// catalog the page holds. The account names it brings are stored (and the settings saved) while
// its token is still current. No busy flag: a second refresh runs a second worker. False without
// a sync token or a thread.
bool refresh_overview(const PlanCatalog& catalog);
// Refresh payments: GET "action=subscription_payments".
bool refresh_payments();

// Start billing request: false, and nothing sent, while another one runs.
bool start_billing_request(const BillingRequest& request);
[[nodiscard]] bool billing_busy();

// One payment check of the payment watch (GET "action=verify_upgrade_payment"); posts only when
// the payment is confirmed. False while a check runs.
bool start_payment_check(std::int64_t plan_id, const std::string& signature);

// Report backup choices: the sync mode and the folders a backup takes go to the account
// ("action=save_device_sync_prefs"). Without a sync token nothing is sent. Any thread.
bool report_backup_choices();
// Grant or revoke the engineers' restore access.
bool start_restore_access(bool grant);
// Switch to one of the account's other vaults.
bool start_vault_switch(const VaultRow& vault);

}  // namespace hub::service

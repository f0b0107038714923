// The interface's side of the account: the overview the Plan & Billing and Account tabs show,
// the plan buttons and their questions, the billing list and its receipts, restore access, the
// vault box and the switcher's vaults, the payment watch of a checkout (timer 4004), and the
// worker results WM_APP+21 and +28 to +31. Everything here runs on the user-interface thread.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hub/service/account_overview.h"
#include "hub/service/billing.h"
#include "hub/ui/commands.h"
#include "hub/ui/tray_menus.h"

namespace hub::ui {

// What the two tabs show of the account besides the text slots.
struct AccountPage {
    service::PlanCatalog catalog = service::default_catalog();
    bool annual = false;  // the Monthly / Annual selector
    bool master_admin = false;
    std::string plan_code = "free_starter";
    std::int64_t care_plan_id = 0;
    std::string renewal_date{service::account_text::kDefaultRenewalDate};
    bool scheduled_change = false;
    std::int64_t scheduled_care_plan_id = 0;
    std::string scheduled_text;
    bool restore_access = false;
    std::vector<service::VaultRow> vaults;
    // The rows the billing list shows, each with its own receipt link; nothing before a list came.
    std::optional<std::vector<service::PaymentRow>> payments;
    service::PaymentWatch watch;
};

[[nodiscard]] const AccountPage& account_page();

// 1201, 1301-1303, 1310-1316, 1408, 1411, 2130-2141.
[[nodiscard]] std::span<const CommandHandler> account_commands();

// The account half of refresh all: the overview and the payments.
void refresh_account();
// The Plan & Billing tab was opened: its payments are fetched again.
void on_billing_tab_shown();
// The account changed (sign-out, another saved account): the page forgets the old one's plan,
// lists, vaults and payment watch.
void reset_account_page();

// Worker results.
void on_account_overview(WPARAM wparam, LPARAM lparam);  // WM_APP+21
void on_payments(WPARAM wparam, LPARAM lparam);          // WM_APP+28
void on_billing_result(WPARAM wparam, LPARAM lparam);    // WM_APP+29
void on_payment_confirmed(WPARAM wparam, LPARAM lparam); // WM_APP+30
void on_account_result(WPARAM wparam, LPARAM lparam);    // WM_APP+31
// Timer 4004.
void on_payment_timer();
// A double-click on the billing list (1317) at a row (-1: the selected one).
void open_receipt(int row);

// The selectors' state: 1302 Monthly, 1303 Annual.
[[nodiscard]] bool billing_selector_selected(int id);
// The vaults the account switcher lists.
[[nodiscard]] std::vector<KnownVault> known_vaults();

}  // namespace hub::ui

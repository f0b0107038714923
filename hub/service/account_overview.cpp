/*
 * Turns the service's account answer into ready-to-show overview data (usage, plan catalog,
 * billing, scheduled change, devices, switchable vaults, payments), and builds and reads the
 * requests for switching vault and granting or revoking restore access. Every shown text is cut to
 * the slot it is posted into, counted in UTF-16 units, while identities are cut in bytes by
 * cap_field. Each result carries the sync token it was fetched with. The apply_ functions write to
 * Settings only while that token is still the current one. A vault switch whose reply lacks an
 * account uid must pass through complete_switch, with an overview fetched under the new token,
 * before apply_vault_switch accepts it.
 */
#include "hub/service/account_overview.h"

#include <cmath>
#include <limits>
#include <new>

#include "hub/core/text.h"
#include "hub/service/transport.h"

namespace hub::service {

namespace {

using hub::core::cap_field;
using hub::core::cap_utf16_units;
using hub::core::format_text;
using hub::core::json_get_int;
using hub::core::json_lookup;
using hub::core::JsonNode;

// Slots of the posted blocks, in UTF-16 units with the terminator.
namespace slot {
// Each size counts the terminator, so units() keeps one unit less; a connection line, for example,
// keeps at most 255 units.
constexpr std::size_t kConnection = 256;
constexpr std::size_t kUsageLine = 128;
constexpr std::size_t kHumanSize = 48;
constexpr std::size_t kPlanLabel = 160;
constexpr std::size_t kPlanLabelInLine = 96;
constexpr std::size_t kBillingLine = 256;
constexpr std::size_t kRenewalDate = 96;
constexpr std::size_t kScheduled = 320;
constexpr std::size_t kRestoreText = 256;
constexpr std::size_t kRestoreDate = 96;
constexpr std::size_t kDeviceName = 128;
constexpr std::size_t kPlatform = 48;
constexpr std::size_t kModeText = 96;
constexpr std::size_t kFilesText = 48;
constexpr std::size_t kLastActivity = 64;
// Unlike the others this one and kSwitchEmailBytes are byte limits, passed to cap_field and
// json_escape rather than to units().
constexpr std::size_t kVaultEmailBytes = 192;
constexpr std::size_t kVaultCaption = 256;
constexpr std::size_t kPayDate = 64;
constexpr std::size_t kPayTitle = 160;
constexpr std::size_t kPayAmount = 48;
constexpr std::size_t kPayStatus = 48;
constexpr std::size_t kReceiptUrl = 512;
constexpr std::size_t kMessage = 384;
constexpr std::size_t kSwitchEmailBytes = 384;
}  // namespace slot

// Prefix that vault_label puts before every vault name in the connection line.
constexpr std::string_view kVaultIcon = "\U0001F464 ";

// Keeps room for the terminator: with kHumanSize (48) at most 47 UTF-16 units of the text remain.
std::string units(std::string_view text, std::size_t slot_units) { return cap_utf16_units(text, slot_units - 1); }

// A string member's text, or nothing when it is missing, not a string or empty.
std::optional<std::string_view> text_member(const JsonNode* object, std::string_view name) {
    // The view points into the JSON tree, so it lives only as long as that tree.
    const JsonNode* v = json_lookup(object, name);
    if (!v || !v->is_string() || v->text().empty()) return std::nullopt;
    return v->text();
}

// The fallback also replaces an empty string, not only a missing member.
std::string_view text_or(const JsonNode* object, std::string_view name, std::string_view fallback) {
    return text_member(object, name).value_or(fallback);
}

// A member's real value; "nan", "inf" and overflowing numbers count as missing.
double finite_real(const JsonNode* object, std::string_view name, double fallback) {
    // json_get_real may yield an infinity or NaN for such input, and std::isfinite turns both back
    // into the fallback.
    const double v = hub::core::json_get_real(object, name, fallback);
    return std::isfinite(v) ? v : fallback;
}

// Callers chain this with objects that may themselves be null, as in
// object_member(object_member(answer, "catalog"), "plans").
const JsonNode* object_member(const JsonNode* object, std::string_view name) {
    const JsonNode* v = json_lookup(object, name);
    return v && v->is_object() ? v : nullptr;
}

// On overflow both operands have the same sign, so the sign of a picks the bound; the int64
// maximum plus 1 gives the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// Prefix match ignoring ASCII case, so "iOS 17" and "iPhone14,2" both count as mobile.
bool is_mobile_platform(std::string_view platform) {
    using hub::core::starts_with_ascii_nocase;
    return starts_with_ascii_nocase(platform, "android") || starts_with_ascii_nocase(platform, "ios") ||
           starts_with_ascii_nocase(platform, "iphone");
}

// Mobile rows know only paused or auto-backup; a desktop mode not listed here is shown as its raw
// code.
std::string device_mode_text(std::string_view platform, std::string_view mode) {
    if (is_mobile_platform(platform)) return mode == "paused" ? "Camera Roll Paused" : "Camera Roll Auto-Backup";
    if (mode == "backup_and_drive" || mode == "stream_and_sync") return "Local Drive + Folder Backup";
    if (mode == "drive_only") return "Local Drive Sync";
    return std::string(mode);
}

// Every field has a fallback, so a device object with no members still gives a full row.
DeviceRow device_row(const JsonNode* d) {
    DeviceRow row;
    const std::string_view platform = text_or(d, "os_platform", "Device");
    row.name = units(text_or(d, "device_name", "Linked Device"), slot::kDeviceName);
    row.platform = units(platform, slot::kPlatform);
    row.mode_text = units(device_mode_text(platform, text_or(d, "sync_mode", "stream_and_sync")), slot::kModeText);
    row.files_text = units(format_text("%lld files", static_cast<long long>(json_get_int(d, "files_backed_up", 0))),
                           slot::kFilesText);
    // The first non-empty of the three dates wins, in the order listed; with none, "Active" is
    // shown.
    std::string_view last = "Active";
    for (std::string_view name : {"last_backup_at", "last_sync_at", "created_at"}) {
        if (auto t = text_member(d, name)) {
            last = *t;
            break;
        }
    }
    row.last_activity = units(last, slot::kLastActivity);
    return row;
}

// A vault with no positive id, no positive customer id and no email cannot be switched to, so it
// gets no row.
std::optional<VaultRow> vault_row(const JsonNode* v, std::string_view holder_name) {
    VaultRow row;
    row.account_id = json_get_int(v, "id", 0);
    row.customer_id = json_get_int(v, "customer_id", 0);
    row.email = cap_field(text_or(v, "email", ""), slot::kVaultEmailBytes);
    if (row.account_id <= 0 && row.customer_id <= 0 && row.email.empty()) return std::nullopt;
    std::string_view label = "Vault";
    for (std::string_view name : {"plan_label", "subscription_tip"}) {
        if (auto t = text_member(v, name)) {
            label = *t;
            break;
        }
    }
    const std::string_view who = !row.email.empty() ? std::string_view(row.email)
                                 : !holder_name.empty() ? holder_name
                                                        : std::string_view("Cloud Vault");
    row.caption = units(format_text("%.*s (%.*s)", static_cast<int>(who.size()), who.data(),
                                     static_cast<int>(label.size()), label.data()),
                        slot::kVaultCaption);
    return row;
}

// Shows "name (email)" only when both are present and differ ignoring ASCII case; otherwise the
// first non-empty of name, email and account_label.
std::string vault_label(std::string_view name, std::string_view email, std::string_view account_label) {
    std::string out(kVaultIcon);
    if (!name.empty() && !email.empty() && !hub::core::equals_ascii_nocase(name, email)) {
        out.append(name).append(" (").append(email).append(")");
    } else {
        out.append(!name.empty() ? name : !email.empty() ? email : account_label);
    }
    return out;
}

// Starts from the given catalog, so any plan missing from the answer keeps its values, and only
// positive prices and quotas replace them.
void read_catalog(const JsonNode* plans, PlanCatalog& catalog) {
    for (std::size_t i = 0; i < kPlanCount; ++i) {
        PlanEntry& plan = catalog[i];
        const JsonNode* member = nullptr;
        // Whichever of the two codes comes first in this list and exists wins, and it is written
        // into plan.code; when neither exists the entry keeps its old code.
        if (i + 1 == kPlanCount) {
            // The service renamed the largest plan; either name fills the fifth button.
            for (std::string_view code : {"cloud_2000", "cloud_2tb"}) {
                if ((member = json_lookup(plans, code))) {
                    plan.code = std::string(code);
                    break;
                }
            }
        } else {
            member = json_lookup(plans, plan.code);
        }
        if (!member || !member->is_object()) continue;
        const double price = finite_real(member, "price", plan.monthly_gbp);
        // Without annual_price the year costs ten months: a price of 4.99 gives 49.90. When price
        // is missing too, the entry's current monthly price is the base.
        const double annual = finite_real(member, "annual_price", price * 10.0);
        const std::int64_t quota = json_get_int(member, "quota_gb", plan.quota_gb);
        if (price > 0) plan.monthly_gbp = price;
        if (annual > 0) plan.annual_gbp = annual;
        if (quota > 0) plan.quota_gb = quota;
    }
}

// The billing argument may be null, since the caller passes object_member's result; the lines for
// an unpaid account are still set then.
void read_billing(const JsonNode* billing, AccountOverview& out) {
    // active_cycle takes precedence; cycle is read only when active_cycle is missing or not an
    // object.
    const JsonNode* cycle = object_member(billing, "active_cycle");
    if (!cycle) cycle = object_member(billing, "cycle");
    if (cycle) {
        out.care_plan_id = json_get_int(cycle, "care_plan_id", 0);
        // has_paid_plan defaults to whether care_plan_id is positive, and a paid plan needs both,
        // so a true flag with plan id 0 still counts as unpaid.
        const bool has_paid = hub::core::json_get_bool(cycle, "has_paid_plan", out.care_plan_id > 0 ? 1 : 0) != 0;
        if (has_paid && out.care_plan_id > 0) {
            out.paid_plan = true;
            out.annual = hub::core::equals_ascii_nocase(hub::core::json_get_string(cycle, "billing_interval", "monthly"),
                                                        "annual");
            // recurring_gbp first, then paid_monthly_gbp, then 0.
            const double amount = finite_real(cycle, "recurring_gbp", finite_real(cycle, "paid_monthly_gbp", 0.0));
            std::string_view date = text_or(cycle, "period_end_human", "");
            if (date.empty()) date = text_or(cycle, "cycle_end_human", "upcoming renewal");
            out.renewal_date = units(date, slot::kRenewalDate);
            // The line uses the uncut date, so the renewal date can be longer here than in
            // renewal_date; the whole line is cut at 255 units.
            out.billing_line = units(std::string(out.annual ? "Annual" : "Monthly") + " Billing (" +
                                         hub::core::format_money(amount) + "/" + (out.annual ? "yr" : "mo") +
                                         ")  \u2022  Next renewal: " + std::string(date),
                                     slot::kBillingLine);
        }
    }
    // This relies on is_master_admin being set before read_billing is called.
    if (!out.paid_plan) {
        out.billing_line = std::string(out.is_master_admin ? account_text::kMasterAdminLine : account_text::kUpgradeAnytimeLine);
    }

    const JsonNode* change = object_member(billing, "scheduled_change");
    // A change inside the cycle is used only when billing has none at its own level.
    if (!change) change = object_member(cycle, "scheduled_change");
    if (change) {
        out.scheduled_change = true;
        // Without its own plan id the change keeps the current plan's id.
        out.scheduled_care_plan_id = json_get_int(change, "care_plan_id", out.care_plan_id);
        std::string_view target = text_or(change, "target_label", "");
        if (target.empty()) target = text_or(change, "pending_plan_title", "Free Starter");
        std::string_view date = text_or(change, "effective_date_human", "");
        // Three names are tried for the date, ending in the fixed text "period end".
        if (date.empty()) {
            date = hub::core::json_get_string(change, "effective_human",
                                              hub::core::json_get_string(change, "effective_at", "period end"));
        }
        out.scheduled_text = units("Scheduled change: switches to " + std::string(target) + " on " + std::string(date) +
                                       " (current quota stays active until then).",
                                   slot::kScheduled);
    }

    const JsonNode* payments = json_lookup(billing, "payments");
    if (payments && payments->is_array()) {
        // A list too large to hold is dropped; the rest of the overview still applies.
        try {
            out.payments = payment_rows(payments);
        } catch (const std::bad_alloc&) {
            out.payments.reset();
        }
    }
}

}  // namespace

// The order fixes the button positions: plan_buttons highlights positions 1 and 2, and the last
// position is the one matched under two plan codes.
PlanCatalog default_catalog() {
    return {{
        {"cloud_100", "Cloud 100 GB", 1.99, 19.90, 100},
        {"care_solo", "Home Care + 250 GB", 12.99, 129.90, 250},
        {"cloud_500", "Cloud 500 GB", 4.99, 49.90, 500},
        {"care_family", "Family Shield 4 PCs + 1 TB", 19.99, 199.90, 1024},
        {"cloud_2000", "Cloud 2 TB", 9.99, 99.90, 2048},
    }};
}

// The token and catalog are copied first, so even a failed result names the token it was fetched
// with.
AccountOverview overview_from_answer(std::int32_t status, const JsonNode* answer, const PlanCatalog& catalog,
                                     std::string_view token) {
    AccountOverview out;
    out.token = std::string(token);
    out.catalog = catalog;
    // 401 and 403 only mark the overview unauthorised; every other field stays at its default.
    if (status == 401 || status == 403) {
        out.unauthorised = true;
        return out;
    }
    const JsonNode* account = json_lookup(answer, "account");
    // Any other refusal, a false has_account, or no account member gives success false with no
    // further fields read.
    if (!answer_ok(answer) || hub::core::json_get_bool(answer, "has_account", 0) == 0 || !account) return out;
    out.success = true;

    // total_quota_bytes wins when positive; else quota plus addon, saturating, when positive; else
    // the default. Quota 100 and addon 50 with total 0 give 150.
    const std::int64_t quota = json_get_int(account, "quota_bytes", kDefaultTotalBytes);
    const std::int64_t addon = json_get_int(account, "addon_bytes", 0);
    const std::int64_t total = json_get_int(account, "total_quota_bytes", 0);
    out.used_bytes = json_get_int(account, "used_bytes", 0);
    if (total > 0) {
        out.total_bytes = total;
    } else if (const std::int64_t sum = saturating_add(quota, addon); sum > 0) {
        out.total_bytes = sum;
    } else {
        out.total_bytes = kDefaultTotalBytes;
    }
    // total_bytes is positive on every path above, so the fallback percentage never divides by
    // zero; 75 used of 150 gives 50.0.
    out.usage_percent = finite_real(account, "usage_pct",
                                    static_cast<double>(out.used_bytes) * 100.0 / static_cast<double>(out.total_bytes));
    // The account's own flag wins; the answer-level flag is only its default.
    out.is_master_admin =
        hub::core::json_get_bool(account, "is_master_admin", hub::core::json_get_bool(answer, "is_master_admin", 0)) != 0;

    out.holder_name = cap_field(text_or(account, "holder_name", ""), hub::core::field::kHolderName);
    out.holder_email = cap_field(text_or(account, "holder_email", ""), hub::core::field::kEmail);
    out.account_uid = cap_field(text_or(account, "account_uid", ""), hub::core::field::kAccountUid);
    // The label is kept at 159 units here and cut again to 95 inside the connection line.
    out.plan_label = units(text_or(account, "plan_label", "Encrypted Cloud"), slot::kPlanLabel);
    out.plan_code = cap_field(text_or(account, "plan_code", "free_starter"), kAccountPlanCodeBytes);

    if (auto until = text_member(account, "staff_assist_until")) {
        out.restore_access = true;
        // The date is cut to its own slot before the whole sentence is cut, so an overlong date
        // cannot push out the rest.
        out.restore_text = units("Active until " + units(*until, slot::kRestoreDate) + " (2-Hour UK GDPR Restore Window)",
                                 slot::kRestoreText);
    } else {
        out.restore_text = std::string(account_text::kPrivateMode);
    }

    out.connection_text = units(vault_label(out.holder_name, out.holder_email, text_or(account, "account_label", "My Cloud Vault")) +
                                    "  \u2022  " + units(out.plan_label, slot::kPlanLabelInLine),
                                slot::kConnection);

    // The service's own human-readable size is preferred; format_size is used only when it is
    // missing or empty.
    const auto human = [&](std::string_view name, std::int64_t bytes) {
        if (auto t = text_member(account, name)) return units(*t, slot::kHumanSize);
        return hub::core::format_size(bytes);
    };
    out.usage_line = units(human("used_human", out.used_bytes) + " / " + human("quota_human", out.total_bytes) +
                               format_text(" (%.1f%%)", out.usage_percent),
                           slot::kUsageLine);

    // catalog_present is set only when catalog.plans is an object; otherwise the passed catalog is
    // used unchanged.
    if (const JsonNode* plans = object_member(object_member(answer, "catalog"), "plans")) {
        out.catalog_present = true;
        read_catalog(plans, out.catalog);
    }

    read_billing(object_member(answer, "billing"), out);

    // Non-object entries are skipped and do not count toward kMaxDevices.
    if (const JsonNode* devices = json_lookup(answer, "sync_devices")) {
        for (const JsonNode& d : devices->items()) {
            if (out.devices.size() == kMaxDevices) break;
            if (d.is_object()) out.devices.push_back(device_row(&d));
        }
    }
    if (const JsonNode* vaults = json_lookup(answer, "switchable_accounts")) {
        for (const JsonNode& v : vaults->items()) {
            if (out.vaults.size() == kMaxVaults) break;
            if (!v.is_object()) continue;
            // Rows fall back to the holder's name only when the vault has no email.
            if (auto row = vault_row(&v, out.holder_name)) out.vaults.push_back(std::move(*row));
        }
    }
    return out;
}

// Entries that are not objects are skipped; the date is the first non-empty of paid_human,
// created_at and paid_at, else "-".
std::vector<PaymentRow> payment_rows(const JsonNode* array) {
    std::vector<PaymentRow> rows;
    if (!array || !array->is_array()) return rows;
    // Reserving may throw std::bad_alloc; both callers in this file catch it.
    rows.reserve(array->count());
    for (const JsonNode& p : array->items()) {
        if (!p.is_object()) continue;
        PaymentRow row;
        std::string_view date = "-";
        for (std::string_view name : {"paid_human", "created_at", "paid_at"}) {
            if (auto t = text_member(&p, name)) {
                date = *t;
                break;
            }
        }
        row.date = units(date, slot::kPayDate);
        row.plan_title = units(text_or(&p, "plan_title", "Tovix Cloud Subscription"), slot::kPayTitle);
        // A missing or non-finite amount shows as a formatted zero.
        row.amount_text = units(hub::core::format_money(finite_real(&p, "amount_gbp", 0.0)), slot::kPayAmount);
        row.status = units(text_or(&p, "status", "paid"), slot::kPayStatus);
        row.receipt_url = units(text_or(&p, "receipt_url", ""), slot::kReceiptUrl);
        rows.push_back(std::move(row));
    }
    return rows;
}

// A missing or non-array payments member still gives ok with no rows; only a refusing answer or a
// failed allocation leaves ok false.
PaymentsResult payments_from_answer(const JsonNode* answer, std::string_view token) {
    PaymentsResult out;
    out.token = std::string(token);
    if (!answer_ok(answer)) return out;
    try {
        out.rows = payment_rows(json_lookup(answer, "payments"));
        out.ok = true;
    } catch (const std::bad_alloc&) {
        out.rows.clear();
    }
    return out;
}

// An empty token never matches, so a block fetched without a token is never applied.
bool is_current(std::string_view block_token, std::string_view current_token) {
    return !block_token.empty() && block_token == current_token;
}

bool apply_overview_names(hub::core::Settings& settings, const AccountOverview& overview) {
    if (!overview.success || !is_current(overview.token, settings.sync_token)) return false;
    // Returns false when the overview carries none of the three names, so the caller can tell
    // whether anything changed.
    if (overview.account_uid.empty() && overview.holder_email.empty() && overview.holder_name.empty()) return false;
    // Only non-empty names overwrite, so a missing name in the answer keeps the stored one.
    if (!overview.account_uid.empty()) settings.account_uid = cap_field(overview.account_uid, hub::core::field::kAccountUid);
    if (!overview.holder_email.empty()) settings.customer_email = cap_field(overview.holder_email, hub::core::field::kEmail);
    if (!overview.holder_name.empty()) settings.holder_name = cap_field(overview.holder_name, hub::core::field::kHolderName);
    return true;
}

// Clamps to 0..1 and treats NaN and infinities as 0; 37.5 gives 0.375 and 120 gives 1.0.
double usage_fill(double usage_percent) {
    if (!std::isfinite(usage_percent) || usage_percent <= 0.0) return 0.0;
    return usage_percent >= 100.0 ? 1.0 : usage_percent / 100.0;
}

std::array<PlanButton, kPlanCount> plan_buttons(const PlanCatalog& catalog, std::string_view plan_code,
                                                bool master_admin, bool annual) {
    std::array<PlanButton, kPlanCount> out;
    for (std::size_t i = 0; i < kPlanCount; ++i) {
        const PlanEntry& plan = catalog[i];
        const std::string name(plan.caption);
        PlanButton& b = out[i];
        // The last button counts as current for either code of the largest plan, whatever
        // read_catalog stored as its code.
        b.current = hub::core::equals_ascii_nocase(plan_code, plan.code) ||
                    (i + 1 == kPlanCount && (hub::core::equals_ascii_nocase(plan_code, "cloud_2tb") ||
                                             hub::core::equals_ascii_nocase(plan_code, "cloud_2000")));
        // Current plan first, then master admin, then the price for the chosen interval.
        if (b.current) {
            b.caption = name + " (Current Plan)";
        } else if (master_admin) {
            b.caption = name + " (1-Click Admin)";
        } else {
            b.caption = name + " (" + hub::core::format_money(annual ? plan.annual_gbp : plan.monthly_gbp) +
                        (annual ? "/yr)" : "/mo)");
        }
        // Positions 1 and 2 are highlighted unless they are the current plan.
        b.highlighted = !b.current && (i == 1 || i == 2);
    }
    return out;
}

// With no switchable vault the selector still shows one entry, the connection line.
std::vector<std::string> vault_selector_entries(const AccountOverview& overview) {
    std::vector<std::string> out;
    for (const VaultRow& v : overview.vaults) out.push_back(v.caption);
    if (out.empty()) out.push_back(overview.connection_text);
    return out;
}

// An absolute http or https URL with a host is returned unchanged, a path starting with one slash
// is joined to service_base, and anything else yields nothing.
std::optional<std::string> receipt_open_url(std::string_view service_base, std::string_view receipt_url) {
    for (const char c : receipt_url) {
        const auto u = static_cast<unsigned char>(c);
        // No blanks, control characters or backslashes: a browser URL has none of them, while a
        // shell would read them as arguments, lines or a Windows path.
        if (u <= 0x20 || u == 0x7F || c == '\\') return std::nullopt;
    }
    for (std::string_view scheme : {"http://", "https://"}) {
        if (hub::core::starts_with_ascii_nocase(receipt_url, scheme)) {
            const std::string_view rest = receipt_url.substr(scheme.size());
            if (rest.empty() || rest.front() == '/') return std::nullopt;  // no host
            return std::string(receipt_url);
        }
    }
    // A path of the service; "//host" would be a URL of some other host.
    if (receipt_url.size() >= 1 && receipt_url[0] == '/' && !receipt_url.starts_with("//")) {
        return build_url_text(service_base, receipt_url);
    }
    return std::nullopt;
}

// The ids go in as integers and the email is JSON-escaped within kSwitchEmailBytes, so the body is
// valid JSON for any email.
std::string switch_vault_body(std::int64_t account_id, std::int64_t customer_id, std::string_view email) {
    return format_text(R"({"action":"switch_cloud_account","switch_account_id":%lld,"switch_customer_id":%lld,"target_email":")",
                       static_cast<long long>(account_id), static_cast<long long>(customer_id)) +
           hub::core::json_escape(email, slot::kSwitchEmailBytes) + R"(","os_platform":"Windows","enable_now":1})";
}

AccountActionResult switch_vault_result(const Reply& reply, std::string_view token) {
    AccountActionResult out;
    out.token = std::string(token);
    out.kind = kAccountSwitchVault;
    if (!reply.answered) {
        out.message = std::string(account_text::kNetworkError);
    } else if (answer_ok(reply.json)) {
        const JsonNode* t = json_lookup(reply.json, "sync_token");
        // Success needs a string token with the sync token prefix; an ok answer without one asks
        // for setup instead.
        if (t && t->is_string() && t->text().starts_with(hub::core::kSyncTokenPrefix)) {
            out.success = true;
            out.sync_token = cap_field(t->text(), hub::core::field::kSyncToken);
            out.account_uid = cap_field(text_or(reply.json, "account_uid", ""), hub::core::field::kAccountUid);
            out.message = std::string(hub::core::json_get_string(reply.json, "message", account_text::kSwitched));
        } else {
            out.message = std::string(hub::core::json_get_string(reply.json, "message", account_text::kSwitchNeedsSetup));
        }
    } else {
        // A string "error" member is preferred over "message", then a fixed failure text.
        const JsonNode* error = json_lookup(reply.json, "error");
        out.message = error && error->is_string()
                          ? std::string(error->text())
                          : std::string(hub::core::json_get_string(reply.json, "message", account_text::kSwitchFailed));
    }
    // Each branch's message is cut to the message slot here.
    out.message = units(out.message, slot::kMessage);
    return out;
}

// True only for a successful switch that brought a token but no account uid.
bool switch_needs_account_uid(const AccountActionResult& result) {
    return result.kind == kAccountSwitchVault && result.success && !result.sync_token.empty() &&
           result.account_uid.empty();
}

// The uid is taken only from a successful overview fetched under the new token; when there is
// none, the switch becomes a failure and its token is dropped, so apply_vault_switch refuses it.
AccountActionResult complete_switch(AccountActionResult result, const AccountOverview& overview) {
    if (!switch_needs_account_uid(result)) return result;
    if (overview.success && overview.token == result.sync_token && !overview.account_uid.empty()) {
        result.account_uid = overview.account_uid;
        return result;
    }
    result.success = false;
    result.sync_token.clear();
    result.message = std::string(account_text::kSwitchFailed);
    return result;
}

// result.token is the token the switch was requested under; when settings changed meanwhile,
// nothing is written.
bool apply_vault_switch(hub::core::Settings& settings, const AccountActionResult& result) {
    if (result.kind != kAccountSwitchVault || !result.success || result.sync_token.empty() ||
        result.account_uid.empty() || !is_current(result.token, settings.sync_token)) {
        return false;
    }
    settings.sync_token = cap_field(result.sync_token, hub::core::field::kSyncToken);
    settings.account_uid = cap_field(result.account_uid, hub::core::field::kAccountUid);
    return true;
}

std::string_view restore_access_action(bool grant) { return grant ? "grant_staff_assist" : "revoke_staff_assist"; }

std::string restore_access_query(bool grant) { return "action=" + std::string(restore_access_action(grant)); }

std::string restore_access_body(bool grant) {
    return R"({"action":")" + std::string(restore_access_action(grant)) + "\"}";
}

// Success shows a fixed text for grant or revoke; a refusal shows the service's "error", cut to
// the message slot.
AccountActionResult restore_access_result(const Reply& reply, bool grant, std::string_view token) {
    AccountActionResult out;
    out.token = std::string(token);
    out.kind = kAccountRestoreAccess;
    if (!reply.answered) {
        out.message = std::string(account_text::kNetworkError);
    } else if (answer_ok(reply.json)) {
        out.success = true;
        out.message = std::string(grant ? account_text::kRestoreGranted : account_text::kRestoreRevoked);
    } else {
        out.message = units(hub::core::json_get_string(reply.json, "error", account_text::kRestoreFailed), slot::kMessage);
    }
    return out;
}

}  // namespace hub::service

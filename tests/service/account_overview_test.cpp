/*
 * Tests for the account-overview service layer. Each test writes a service answer as JSON text,
 * parses it with hub::core::json_parse, and checks what overview_from_answer, payment_rows,
 * plan_buttons, receipt_open_url and the vault-switch and restore-access helpers derive from it.
 * Most tests run a table of cases under SCOPED_TRACE, so a failing row names its input. The
 * helpers parse, overview_of and answer are shared by the tests below. Every call carries a token,
 * and several tests check that a result is applied to Settings only while that token is still the
 * current one.
 */
#include "hub/service/account_overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hub::service {
namespace {

using hub::core::JsonDocument;
using hub::core::Settings;

// Token given to every overview built here. The refusal, payment and restore tests expect it
// echoed back in the result's token field.
constexpr std::string_view kToken = "tvcl_current_token_0001";

// Records a non-fatal failure that quotes the text when it does not parse, then moves the parsed
// document out to the caller.
JsonDocument parse(std::string_view json) {
    auto doc = hub::core::json_parse(json);
    EXPECT_TRUE(doc.has_value()) << json;
    return std::move(*doc);
}

// An overview answer whose "account" object holds the given members.
AccountOverview overview_of(std::string_view account_members, std::string_view top_members = "") {
    // Builds the whole answer. account_members go inside the account object, and top_members, when
    // given, follow it as more top-level members after a comma. For example, overview_of("",
    // R"("x":1)") yields {"ok":true,"has_account":true,"account":{},"x":1}.
    const std::string json = R"({"ok":true,"has_account":true,"account":{)" + std::string(account_members) + "}" +
                             (top_members.empty() ? "" : ",") + std::string(top_members) + "}";
    const JsonDocument doc = parse(json);
    // Status 200 and the default catalog are fixed, so each test varies only the JSON.
    return overview_from_answer(200, &doc.root(), default_catalog(), kToken);
}

// Success needs status 200, ok true, has_account true and an account object. Any other answer
// gives neither success nor unauthorised, and the caller keeps what it had.
TEST(AccountOverview, RefusedAnswersChangeNothing) {
    const JsonDocument good = parse(R"({"ok":true,"has_account":true,"account":{"holder_name":"Jo"}})");
    const JsonDocument no_account = parse(R"({"ok":true,"has_account":false,"account":{}})");
    const JsonDocument not_ok = parse(R"({"ok":false,"has_account":true,"account":{}})");
    const JsonDocument account_missing = parse(R"({"ok":true,"has_account":true})");

    EXPECT_TRUE(overview_from_answer(200, &good.root(), default_catalog(), kToken).success);
    for (const JsonDocument* d : {&no_account, &not_ok, &account_missing}) {
        const AccountOverview o = overview_from_answer(200, &d->root(), default_catalog(), kToken);
        EXPECT_FALSE(o.success);
        EXPECT_FALSE(o.unauthorised);
    }
    EXPECT_FALSE(overview_from_answer(200, nullptr, default_catalog(), kToken).success);  // not JSON
    EXPECT_FALSE(overview_from_answer(0, nullptr, default_catalog(), kToken).success);    // no answer
    // 401 and 403 mark the token as refused even when the body alone would succeed. The token is
    // echoed so the caller can tell which sign-in was refused.
    for (const std::int32_t status : {401, 403}) {
        const AccountOverview o = overview_from_answer(status, &good.root(), default_catalog(), kToken);
        EXPECT_TRUE(o.unauthorised);
        EXPECT_FALSE(o.success);  // a refused token's answer is never applied
        EXPECT_EQ(o.token, kToken);
    }
}

// The total falls back from total_quota_bytes, to quota_bytes plus addon_bytes, to 1 GiB when that
// sum is not positive. usage_pct is used when finite, otherwise used_bytes over the total times
// 100. For example, -5 + 2 = -3 takes the default, and a given 95.5 wins over the 99% that
// 990/1000 would give.
TEST(AccountOverview, TotalAndUsageFallBackInOrder) {
    struct Case {
        std::string_view members;
        std::int64_t total;
        double percent;
    };
    // Saturation bound. Two maximal quotas, or the non-finite 1e999, must clamp to this value
    // instead of overflowing the sum.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {R"("total_quota_bytes":0,"quota_bytes":0,"addon_bytes":0,"used_bytes":0)", 1'073'741'824, 0.0},
        {R"("used_bytes":536870912)", 1'073'741'824, 50.0},  // quota defaults to 1 GiB
        {R"("total_quota_bytes":2000,"quota_bytes":100,"used_bytes":500)", 2000, 25.0},
        {R"("quota_bytes":1000,"addon_bytes":1000,"used_bytes":500)", 2000, 25.0},
        {R"("quota_bytes":-5,"addon_bytes":2,"used_bytes":0)", 1'073'741'824, 0.0},
        {R"("quota_bytes":1000,"used_bytes":990,"usage_pct":95.5)", 1000, 95.5},
        // Untrusted numbers: a non-finite percentage is recomputed; the sum saturates.
        {R"("quota_bytes":1000,"used_bytes":100,"usage_pct":"nan")", 1000, 10.0},
        {R"("quota_bytes":1000,"used_bytes":100,"usage_pct":1e999)", 1000, 10.0},
        {R"("quota_bytes":1000,"used_bytes":100,"usage_pct":"-inf")", 1000, 10.0},
        {R"("quota_bytes":9223372036854775807,"addon_bytes":9223372036854775807)", kMax, 0.0},
        {R"("quota_bytes":1e999,"addon_bytes":1)", kMax, 0.0},
    };
    // Each case must also leave usage_percent finite, so a NaN or infinity from the answer never
    // reaches the display.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        const AccountOverview o = overview_of(c.members);
        EXPECT_EQ(o.total_bytes, c.total);
        EXPECT_TRUE(std::isfinite(o.usage_percent));
        EXPECT_NEAR(o.usage_percent, c.percent, 1e-9);
    }
}

// Checks the display texts built from the account: the connection line, the usage line, restore
// access, and the defaults when billing is absent.
TEST(AccountOverview, TextsAndTheirFallbacks) {
    const AccountOverview full = overview_of(
        R"("holder_name":"Jo Carter","holder_email":"jo@example.com","plan_label":"Cloud 500 GB","plan_code":"cloud_500",)"
        R"("account_uid":"u-42","used_bytes":1610612736,"quota_bytes":2147483648,"staff_assist_until":"14:05 today")");
    // Layout of the connection text: the person icon, the holder name, the email in parentheses,
    // then a bullet separator and the plan label.
    EXPECT_EQ(full.connection_text, "\U0001F464 Jo Carter (jo@example.com)  \u2022  Cloud 500 GB");
    // 1610612736 bytes is 1.5 × 1024³ and 2147483648 is 2 × 1024³. Sizes are shown in 1024³ units
    // labelled GB with two decimals, and 1.5 over 2 gives 75.0%.
    EXPECT_EQ(full.usage_line, "1.50 GB / 2.00 GB (75.0%)");
    EXPECT_EQ(full.plan_code, "cloud_500");
    EXPECT_EQ(full.account_uid, "u-42");
    // A non-empty staff_assist_until turns restore access on and is quoted inside the restore
    // text.
    EXPECT_TRUE(full.restore_access);
    EXPECT_EQ(full.restore_text, "Active until 14:05 today (2-Hour UK GDPR Restore Window)");

    // With no names and an empty staff_assist_until, every field takes its fallback: the default
    // vault label, plan code free_starter, the 1 GiB quota with zero used shown as "0 B", and
    // private mode.
    const AccountOverview bare = overview_of(R"("staff_assist_until":"")");
    EXPECT_EQ(bare.connection_text, "\U0001F464 My Cloud Vault  \u2022  Encrypted Cloud");
    EXPECT_EQ(bare.plan_code, "free_starter");
    EXPECT_EQ(bare.usage_line, "0 B / 1.00 GB (0.0%)");
    EXPECT_FALSE(bare.restore_access);
    EXPECT_EQ(bare.restore_text, account_text::kPrivateMode);
    EXPECT_EQ(bare.billing_line, account_text::kUpgradeAnytimeLine);  // no "billing" at all
    EXPECT_TRUE(bare.renewal_date.empty());
    EXPECT_FALSE(bare.payments.has_value());

    struct Label { std::string_view members; std::string_view connection; };
    // Only the start of each line is checked. The holder name comes first when given, the email
    // when there is no name, and account_label only when neither is present.
    const Label labels[] = {
        {R"("holder_name":"JO@example.com","holder_email":"jo@EXAMPLE.com")", "\U0001F464 JO@example.com"},
        {R"("holder_email":"jo@example.com","account_label":"Den")", "\U0001F464 jo@example.com"},
        {R"("account_label":"Den","plan_label":"P")", "\U0001F464 Den  \u2022  P"},
    };
    for (const Label& l : labels) {
        SCOPED_TRACE(l.members);
        EXPECT_TRUE(overview_of(l.members).connection_text.starts_with(l.connection));
    }

    // Service texts go in as they are, never as formats; human sizes win over counted ones.
    const AccountOverview human = overview_of(R"("used_human":"%s%n 3 GB","quota_human":"5 GB","usage_pct":60,"plan_label":"%d%%")");
    // used_human and quota_human replace the counted sizes, and a usage_pct of 60 is printed with
    // one decimal. Percent signs and %n pass through untouched, so the texts are never used as
    // printf formats.
    EXPECT_EQ(human.usage_line, "%s%n 3 GB / 5 GB (60.0%)");
    EXPECT_TRUE(human.connection_text.ends_with("  \u2022  %d%%"));

    // The plan label is cut to 95 units within the line, the line to 255.
    const AccountOverview long_label = overview_of(R"("account_label":"V","plan_label":")" + std::string(300, 'p') + "\"");
    // The stored plan_label is itself shortened to 159 characters, so the field and the connection
    // line each have their own limit.
    EXPECT_EQ(long_label.plan_label.size(), 159u);
    // The line ends exactly after 95 p's, so the cut drops the rest with no ellipsis added.
    EXPECT_EQ(long_label.connection_text, "\U0001F464 V  \u2022  " + std::string(95, 'p'));
}

// is_master_admin inside the account wins over the top-level flag, even when it is false. The
// top-level flag counts only when the account has none, and a numeric 1 counts as true.
TEST(AccountOverview, MasterAdminFromAccountOrAnswer) {
    EXPECT_TRUE(overview_of("", R"("is_master_admin":true)").is_master_admin);
    EXPECT_FALSE(overview_of(R"("is_master_admin":false)", R"("is_master_admin":true)").is_master_admin);
    const AccountOverview admin = overview_of(R"("is_master_admin":1)", R"("billing":{})");
    EXPECT_TRUE(admin.is_master_admin);
    // A master admin gets the admin billing line even when a billing object is present.
    EXPECT_EQ(admin.billing_line, account_text::kMasterAdminLine);
}

// Entries are matched by plan code to slots of the default catalog. Only finite values above zero
// replace defaults. The price 0, the NaN text, 1e999 and quota -1 all keep the default, and an
// entry that is not an object still keeps its slot's code.
TEST(AccountOverview, CatalogReplacesOnlyUsableValues) {
    const AccountOverview o = overview_of("", R"("catalog":{"plans":{
        "cloud_100":{"price":2.49,"quota_gb":150},
        "care_solo":{"price":"nan","annual_price":1e999,"quota_gb":-1},
        "cloud_500":{"price":0,"annual_price":45},
        "care_family":"not an object",
        "cloud_2tb":{"price":10.99}}})");
    ASSERT_TRUE(o.catalog_present);
    const PlanCatalog d = default_catalog();
    // Slot order follows the default catalog: cloud_100, care_solo, cloud_500, care_family, then
    // the fifth plan.
    EXPECT_DOUBLE_EQ(o.catalog[0].monthly_gbp, 2.49);
    EXPECT_DOUBLE_EQ(o.catalog[0].annual_gbp, 24.9);  // ten months when no annual price is given
    EXPECT_EQ(o.catalog[0].quota_gb, 150);
    EXPECT_DOUBLE_EQ(o.catalog[1].monthly_gbp, d[1].monthly_gbp);  // non-finite: missing
    EXPECT_DOUBLE_EQ(o.catalog[1].annual_gbp, d[1].annual_gbp);
    EXPECT_EQ(o.catalog[1].quota_gb, d[1].quota_gb);
    EXPECT_DOUBLE_EQ(o.catalog[2].monthly_gbp, d[2].monthly_gbp);
    EXPECT_DOUBLE_EQ(o.catalog[2].annual_gbp, 45.0);
    EXPECT_EQ(o.catalog[3].code, "care_family");
    EXPECT_EQ(o.catalog[4].code, "cloud_2tb");  // the renamed plan fills the fifth button
    EXPECT_DOUBLE_EQ(o.catalog[4].monthly_gbp, 10.99);
    // No annual price was given, so 10.99 × 10 = 109.9.
    EXPECT_DOUBLE_EQ(o.catalog[4].annual_gbp, 109.9);

    // With both names of the fifth plan present, the slot ends up with cloud_2000.
    EXPECT_EQ(overview_of("", R"("catalog":{"plans":{"cloud_2000":{},"cloud_2tb":{}}})").catalog[4].code, "cloud_2000");
    // plans must be an object. An array, or no catalog at all, leaves catalog_present false.
    EXPECT_FALSE(overview_of("", R"("catalog":{"plans":[]})").catalog_present);
    EXPECT_FALSE(overview_of("").catalog_present);
}

// A paid plan needs a cycle object, under active_cycle or cycle, with a non-zero care_plan_id and
// has_paid_plan not false. Annual cycles show recurring_gbp per year, monthly ones
// paid_monthly_gbp per month. The renewal comes from period_end_human or cycle_end_human, else
// "upcoming renewal", and non-finite prices print as 0.00.
TEST(AccountOverview, BillingCycleAndScheduledChange) {
    struct Case {
        std::string_view billing;
        bool paid;
        std::string_view line;
        std::string_view renewal;
    };
    const Case cases[] = {
        {R"({"active_cycle":{"care_plan_id":7,"billing_interval":"ANNUAL","recurring_gbp":49.9,"period_end_human":"1 May"}})",
         true, "Annual Billing (\u00A349.90/yr)  \u2022  Next renewal: 1 May", "1 May"},
        {R"({"cycle":{"care_plan_id":7,"paid_monthly_gbp":4.99,"cycle_end_human":"2 May"}})", true,
         "Monthly Billing (\u00A34.99/mo)  \u2022  Next renewal: 2 May", "2 May"},
        {R"({"cycle":{"care_plan_id":7,"recurring_gbp":"inf","paid_monthly_gbp":"nan"}})", true,
         "Monthly Billing (\u00A30.00/mo)  \u2022  Next renewal: upcoming renewal", "upcoming renewal"},
        {R"({"cycle":{"care_plan_id":7,"has_paid_plan":false}})", false, account_text::kUpgradeAnytimeLine, ""},
        {R"({"cycle":{"care_plan_id":0,"has_paid_plan":true}})", false, account_text::kUpgradeAnytimeLine, ""},
        {R"({"cycle":"monthly"})", false, account_text::kUpgradeAnytimeLine, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.billing);
        // billing becomes a top-level member of the answer, beside the empty account object.
        const AccountOverview o = overview_of("", R"("billing":)" + std::string(c.billing));
        EXPECT_EQ(o.paid_plan, c.paid);
        EXPECT_EQ(o.billing_line, c.line);
        EXPECT_EQ(o.renewal_date, c.renewal);
    }

    // The scheduled plan id comes from the change's own care_plan_id, else from the cycle's, else
    // 0. The change may sit beside the cycle or inside it. The label comes from target_label or
    // pending_plan_title, with an empty or absent one reading Free Starter. The date comes from
    // effective_date_human, effective_human or effective_at, else "period end".
    struct Change {
        std::string_view billing;
        std::int64_t care_plan_id;
        std::string_view text;
    };
    const Change changes[] = {
        {R"({"cycle":{"care_plan_id":7},"scheduled_change":{"target_label":"Cloud 100 GB","effective_date_human":"1 May"}})",
         7, "Scheduled change: switches to Cloud 100 GB on 1 May (current quota stays active until then)."},
        {R"({"cycle":{"care_plan_id":7,"scheduled_change":{"care_plan_id":9,"target_label":"","effective_human":"2 May"}}})",
         9, "Scheduled change: switches to Free Starter on 2 May (current quota stays active until then)."},
        {R"({"scheduled_change":{"pending_plan_title":"Cloud 500 GB","effective_at":"2026-06-01"}})", 0,
         "Scheduled change: switches to Cloud 500 GB on 2026-06-01 (current quota stays active until then)."},
        {R"({"scheduled_change":{}})", 0,
         "Scheduled change: switches to Free Starter on period end (current quota stays active until then)."},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.billing);
        const AccountOverview o = overview_of("", R"("billing":)" + std::string(c.billing));
        EXPECT_TRUE(o.scheduled_change);
        EXPECT_EQ(o.scheduled_care_plan_id, c.care_plan_id);
        EXPECT_EQ(o.scheduled_text, c.text);
    }
    // A null scheduled_change counts as no change at all.
    EXPECT_FALSE(overview_of("", R"("billing":{"scheduled_change":null})").scheduled_change);
}

// Device rows keep only object entries. The platform decides the wording of sync_mode: paused and
// drive_only read as camera roll texts on phones and as drive texts on desktops. Unknown modes
// pass through as they are, and a missing mode reads as drive plus folder backup.
TEST(AccountOverview, DeviceRowsAndModes) {
    const AccountOverview o = overview_of("", R"("sync_devices":[
        {"device_name":"Den PC","os_platform":"Windows","sync_mode":"backup_and_drive","files_backed_up":1200,
         "last_backup_at":"","last_sync_at":"today"},
        {"os_platform":"iPhone 15","sync_mode":"paused"},
        {"os_platform":"Android","sync_mode":"drive_only","created_at":"May"},
        {"os_platform":"macOS","sync_mode":"drive_only"},
        {"os_platform":"Linux","sync_mode":"mirror"},
        "not a device",
        {}])");
    // Six of the seven entries remain: the string is skipped, and the empty object becomes a row
    // made entirely of fallbacks.
    ASSERT_EQ(o.devices.size(), 6u);
    EXPECT_EQ(o.devices[0].name, "Den PC");
    EXPECT_EQ(o.devices[0].mode_text, "Local Drive + Folder Backup");
    EXPECT_EQ(o.devices[0].files_text, "1200 files");
    // An empty last_backup_at falls through to last_sync_at. Without either, created_at is used,
    // then "Active".
    EXPECT_EQ(o.devices[0].last_activity, "today");
    EXPECT_EQ(o.devices[1].mode_text, "Camera Roll Paused");
    EXPECT_EQ(o.devices[2].mode_text, "Camera Roll Auto-Backup");
    EXPECT_EQ(o.devices[2].last_activity, "May");
    EXPECT_EQ(o.devices[3].mode_text, "Local Drive Sync");
    EXPECT_EQ(o.devices[4].mode_text, "mirror");
    const DeviceRow& empty = o.devices[5];
    EXPECT_EQ(empty.name, "Linked Device");
    EXPECT_EQ(empty.platform, "Device");
    EXPECT_EQ(empty.mode_text, "Local Drive + Folder Backup");
    EXPECT_EQ(empty.files_text, "0 files");
    EXPECT_EQ(empty.last_activity, "Active");

    std::string many = R"("sync_devices":[)";
    for (int i = 0; i < 40; ++i) many += std::string(i ? "," : "") + "{}";
    // Forty empty objects are cut down to kMaxDevices rows.
    EXPECT_EQ(overview_of("", many + "]").devices.size(), kMaxDevices);
}

// An entry is kept when it is an object with a non-zero id or customer_id, or with an email; the
// first entry has none and is dropped. The caption is the email, else the account's holder name,
// else a default label. It is followed in parentheses by plan_label, or subscription_tip when the
// label is empty, else "Vault".
TEST(AccountOverview, SwitchableVaultsSkipUnnamedOnes) {
    const AccountOverview o = overview_of(R"("holder_name":"Jo")", R"("switchable_accounts":[
        {"id":0,"customer_id":0},
        {"id":0,"customer_id":0,"email":"family@example.com","plan_label":"","subscription_tip":"Family"},
        {"id":12,"plan_label":"Cloud 2 TB"},
        {"customer_id":"31"},
        7])");
    ASSERT_EQ(o.vaults.size(), 3u);
    EXPECT_EQ(o.vaults[0].caption, "family@example.com (Family)");
    EXPECT_EQ(o.vaults[1].account_id, 12);
    EXPECT_EQ(o.vaults[1].caption, "Jo (Cloud 2 TB)");
    // customer_id given as the text "31" is read as a number.
    EXPECT_EQ(o.vaults[2].customer_id, 31);
    // The selector lists one entry per vault.
    EXPECT_EQ(vault_selector_entries(o).size(), 3u);

    const AccountOverview nameless = overview_of("", R"("switchable_accounts":[{"id":5}])");
    EXPECT_EQ(nameless.vaults.at(0).caption, "Cloud Vault (Vault)");
    const AccountOverview none = overview_of(R"("account_label":"Den")");
    // Without vaults, the selector shows just the connection text as its only entry.
    EXPECT_EQ(vault_selector_entries(none), std::vector<std::string>{none.connection_text});
}

// Payment rows keep only objects. The date skips an empty paid_human and created_at in favour of
// paid_at, then falls back to a dash. Amounts are read from numbers or text, and non-finite or
// below-zero amounts show as £0.00. A missing plan title and status take fallbacks, and
// receipt_url is kept as given.
TEST(PaymentRows, OnlyObjectsWithTheirFallbacks) {
    const JsonDocument doc = parse(R"([
        {"paid_human":"1 Apr 2026","plan_title":"Cloud 500 GB","amount_gbp":4.99,"status":"paid","receipt_url":"/receipts/1?k=s"},
        {"paid_human":"","created_at":"","paid_at":"2026-03-01","amount_gbp":"49.9"},
        {"amount_gbp":1e999},
        {"amount_gbp":"nan"},
        {"amount_gbp":-0.001},
        "row", 5, null, []])");
    const std::vector<PaymentRow> rows = payment_rows(&doc.root());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].date, "1 Apr 2026");
    EXPECT_EQ(rows[0].amount_text, "\u00A34.99");
    EXPECT_EQ(rows[0].receipt_url, "/receipts/1?k=s");
    EXPECT_EQ(rows[1].date, "2026-03-01");
    EXPECT_EQ(rows[1].amount_text, "\u00A349.90");
    EXPECT_EQ(rows[1].plan_title, "Tovix Cloud Subscription");
    EXPECT_EQ(rows[1].status, "paid");
    EXPECT_EQ(rows[2].date, "-");
    for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(rows[i].amount_text, "\u00A30.00") << i;
    EXPECT_TRUE(rows[2].receipt_url.empty());

    // A null root, or a root that is not an array, yields no rows.
    EXPECT_TRUE(payment_rows(nullptr).empty());
    const JsonDocument object = parse(R"({"a":{}})");
    EXPECT_TRUE(payment_rows(&object.root()).empty());

    // The overview keeps the list only when billing carried an array.
    EXPECT_EQ(overview_of("", R"("billing":{"payments":[{},1]})").payments->size(), 1u);
    // An empty array still counts as a list, unlike an object under the same name.
    EXPECT_TRUE(overview_of("", R"("billing":{"payments":[]})").payments.has_value());
    EXPECT_FALSE(overview_of("", R"("billing":{"payments":{}})").payments.has_value());

    // payments_from_answer reads the top-level payments list and echoes the token. With ok false
    // it reports failure and drops the rows, even when the list has entries.
    const JsonDocument listed = parse(R"({"ok":true,"payments":[{"amount_gbp":1}]})");
    const PaymentsResult p = payments_from_answer(&listed.root(), kToken);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.token, kToken);
    const JsonDocument refused = parse(R"({"ok":false,"payments":[{}]})");
    EXPECT_FALSE(payments_from_answer(&refused.root(), kToken).ok);
    EXPECT_TRUE(payments_from_answer(&refused.root(), kToken).rows.empty());
}

// Each button shows the plan title with its price for the chosen cycle, or "(Current Plan)" for
// the holder's plan; the code match ignores case. Master admins see "1-Click Admin" in place of
// prices. The second slot is highlighted unless it is the current plan, in which case the third
// takes the highlight.
TEST(PlanButtons, CaptionsFollowPlanAdminAndCycle) {
    PlanCatalog catalog = default_catalog();
    const auto monthly = plan_buttons(catalog, "cloud_500", false, false);
    EXPECT_EQ(monthly[0].caption, "Cloud 100 GB (\u00A31.99/mo)");
    EXPECT_EQ(monthly[1].caption, "Home Care + 250 GB (\u00A312.99/mo)");
    EXPECT_EQ(monthly[2].caption, "Cloud 500 GB (Current Plan)");
    EXPECT_EQ(monthly[3].caption, "Family Shield 4 PCs + 1 TB (\u00A319.99/mo)");
    EXPECT_EQ(monthly[4].caption, "Cloud 2 TB (\u00A39.99/mo)");
    EXPECT_TRUE(monthly[2].current);
    EXPECT_FALSE(monthly[2].highlighted);  // the current plan takes the second style
    EXPECT_TRUE(monthly[1].highlighted);
    EXPECT_FALSE(monthly[0].highlighted);

    // 4.99 × 10 = 49.90, shown per year because the annual flag is set.
    catalog[0].annual_gbp = 4.99 * 10;
    const auto annual = plan_buttons(catalog, "CARE_SOLO", false, true);
    EXPECT_EQ(annual[0].caption, "Cloud 100 GB (\u00A349.90/yr)");
    EXPECT_EQ(annual[1].caption, "Home Care + 250 GB (Current Plan)");
    EXPECT_TRUE(annual[2].highlighted);

    // Either code of the fifth plan marks that button current.
    for (std::string_view code : {"cloud_2tb", "cloud_2000"}) {
        const auto admin = plan_buttons(default_catalog(), code, true, false);
        EXPECT_EQ(admin[4].caption, "Cloud 2 TB (Current Plan)") << code;
        EXPECT_EQ(admin[0].caption, "Cloud 100 GB (1-Click Admin)");
    }
}

// Receipt URLs that open: absolute http or https addresses with a host, the scheme matched in any
// case, and paths starting with a single slash, which are joined to the base. Refused: drive and
// UNC paths, other schemes, protocol-relative and relative forms, an empty host, backslashes,
// spaces, control characters and the empty string.
TEST(ReceiptUrls, OnlyWebAddressesOpen) {
    constexpr std::string_view kBase = "https://cloud.example";
    struct Case { std::string_view url; std::optional<std::string_view> opened; };
    const Case cases[] = {
        {"https://pay.example/r/1?k=a", "https://pay.example/r/1?k=a"},
        {"HTTP://pay.example/r", "HTTP://pay.example/r"},
        {"/r/1", "https://cloud.example/r/1"},
        {"/receipts/7?k=s3cr3t", "https://cloud.example/receipts/7?k=s3cr3t"},
        {"C:\\x.exe", std::nullopt},
        {"\\\\h\\s", std::nullopt},
        {"file:///C:/x.exe", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"//evil.example/r", std::nullopt},
        {"https:///x", std::nullopt},
        {"https://", std::nullopt},
        {"https://a.example/x\\..\\y", std::nullopt},
        {"https://a.example/x y", std::nullopt},
        {"https://a.example/\r\nx", std::nullopt},
        {"receipts/1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto opened = receipt_open_url(kBase, c.url);
        // ASSERT, so a presence mismatch stops before either optional is dereferenced.
        ASSERT_EQ(opened.has_value(), c.opened.has_value());
        if (opened) {
            EXPECT_EQ(*opened, *c.opened);
        }
    }
}

// is_current needs both tokens equal and non-empty, so two empty tokens do not match.
TEST(StaleResults, OnlyTheCurrentTokensResultsApply) {
    EXPECT_TRUE(is_current("tvcl_a", "tvcl_a"));
    EXPECT_FALSE(is_current("tvcl_a", "tvcl_b"));
    EXPECT_FALSE(is_current("tvcl_a", ""));  // signed out since
    EXPECT_FALSE(is_current("", ""));

    // Settings whose current token is tvcl_new, tested against an answer that names a different
    // uid and email.
    Settings s;
    s.sync_token = "tvcl_new";
    s.account_uid = "new-uid";
    s.customer_email = "new@example.com";
    s.holder_name = "New";
    const JsonDocument doc = parse(R"({"ok":true,"has_account":true,"account":{"account_uid":"old-uid","holder_email":"old@example.com"}})");

    // An overview sent before a switch writes nothing back.
    const AccountOverview late = overview_from_answer(200, &doc.root(), default_catalog(), "tvcl_old");
    EXPECT_FALSE(apply_overview_names(s, late));
    EXPECT_EQ(s.account_uid, "new-uid");
    EXPECT_EQ(s.customer_email, "new@example.com");

    // Made under the current token, the same answer overwrites uid and email and reports a change.
    // holder_name is absent from the answer, so it stays.
    const AccountOverview fresh = overview_from_answer(200, &doc.root(), default_catalog(), "tvcl_new");
    EXPECT_TRUE(apply_overview_names(s, fresh));
    EXPECT_EQ(s.account_uid, "old-uid");
    EXPECT_EQ(s.customer_email, "old@example.com");
    EXPECT_EQ(s.holder_name, "New");  // not given: kept

    // An answer with no names has nothing to write, so apply_overview_names reports false even
    // though the token matches.
    const AccountOverview nameless = overview_of("");
    s.sync_token = std::string(kToken);
    EXPECT_FALSE(apply_overview_names(s, nameless));
}

// usage_fill maps a percentage to the range 0 to 1 by dividing by 100 and clamping. For example,
// 50 gives 0.5 and 250 gives 1. NaN and both infinities give 0, not 1.
TEST(UsageFill, NeverLeavesTheTrack) {
    struct Case { double percent; double fill; };
    const Case cases[] = {{50.0, 0.5}, {-3.0, 0.0}, {250.0, 1.0}, {std::nan(""), 0.0},
                          {std::numeric_limits<double>::infinity(), 0.0}, {-std::numeric_limits<double>::infinity(), 0.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(usage_fill(c.percent), c.fill) << c.percent;
}

// A reply as a worker sees it; an empty text is an answer that is not JSON.
struct Answer {
    // Left false to stand for no reply at all, as when the request never completed.
    bool answered = false;
    // Empty when the body was not JSON, in which case reply() passes a null root.
    std::optional<JsonDocument> doc;
    [[nodiscard]] Reply reply() const { return Reply{answered, doc ? &doc->root() : nullptr}; }
};
// A reply that did arrive. Empty text leaves doc unset, so reply() hands on null.
Answer answer(std::string_view json) {
    Answer a;
    a.answered = true;
    if (!json.empty()) a.doc = hub::core::json_parse(json);
    return a;
}

TEST(VaultSwitch, BodyAndAnswers) {
    // The body escapes quotes inside the email and adds the Windows platform and enable_now 1
    // after the ids.
    EXPECT_EQ(switch_vault_body(12, 31, "jo\"x\"@example.com"),
              R"({"action":"switch_cloud_account","switch_account_id":12,"switch_customer_id":31,)"
              R"("target_email":"jo\"x\"@example.com","os_platform":"Windows","enable_now":1})");

    struct Case {
        std::optional<std::string_view> json;
        bool success;
        std::string_view message;
    };
    // No reply gives the network error, and a non-JSON reply gives the generic failure. With ok
    // true, a sync_token like tvcl_vault2 succeeds while abc asks for setup. A string error wins
    // over message, and otherwise message is used. Every result echoes the token the switch
    // started with.
    const Case cases[] = {
        {std::nullopt, false, account_text::kNetworkError},
        {"", false, account_text::kSwitchFailed},
        {R"({"ok":true,"sync_token":"tvcl_vault2","account_uid":"u2"})", true, account_text::kSwitched},
        {R"({"ok":true,"sync_token":"tvcl_vault2","message":"Now in Family"})", true, "Now in Family"},
        {R"({"ok":true,"sync_token":"abc"})", false, account_text::kSwitchNeedsSetup},
        {R"({"ok":true,"message":"Set up first"})", false, "Set up first"},
        {R"({"ok":false,"error":"Not linked","message":"m"})", false, "Not linked"},
        {R"({"ok":false,"error":7,"message":"m"})", false, "m"},
        {R"({"ok":false})", false, account_text::kSwitchFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.value_or("(no answer)"));
        const Answer a = c.json ? answer(*c.json) : Answer{};
        const AccountActionResult r = switch_vault_result(a.reply(), "tvcl_old");
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.token, "tvcl_old");
    }
}

// A switch applies only once its new account_uid is known and the settings still hold the token
// the switch was started under.
TEST(VaultSwitch, RebindsTokenAndAccountTogether) {
    Settings s;
    s.sync_token = "tvcl_old";
    s.account_uid = "old-uid";
    s.primary_account_uid = "old-uid";
    s.saved_accounts.push_back({"tvcl_old", "old-uid", "jo@example.com", "Jo"});
    const Settings before = s;

    // Without an account_uid the switch waits for an overview under the new token.
    const Answer a = answer(R"({"ok":true,"sync_token":"tvcl_vault2"})");
    const AccountActionResult pending = switch_vault_result(a.reply(), "tvcl_old");
    ASSERT_TRUE(switch_needs_account_uid(pending));
    // While pending, nothing is written until an overview supplies the uid.
    EXPECT_FALSE(apply_vault_switch(s, pending));
    EXPECT_EQ(s.sync_token, "tvcl_old");

    const JsonDocument old_view = parse(R"({"ok":true,"has_account":true,"account":{"account_uid":"u2"}})");
    const JsonDocument no_uid = parse(R"({"ok":true,"has_account":true,"account":{}})");
    // An overview made with some other token, or one without a uid, fails the switch.
    for (const auto& [doc, token] : {std::pair{&old_view, "tvcl_old"}, std::pair{&no_uid, "tvcl_vault2"}}) {
        const AccountActionResult failed =
            complete_switch(pending, overview_from_answer(200, &doc->root(), default_catalog(), token));
        EXPECT_FALSE(failed.success);
        EXPECT_EQ(failed.message, account_text::kSwitchFailed);
        EXPECT_FALSE(apply_vault_switch(s, failed));
        EXPECT_EQ(s.sync_token, before.sync_token);
        EXPECT_EQ(s.account_uid, before.account_uid);
    }

    // An overview made under the new token that carries a uid completes the switch.
    const AccountActionResult done =
        complete_switch(pending, overview_from_answer(200, &old_view.root(), default_catalog(), "tvcl_vault2"));
    ASSERT_TRUE(done.success);
    // A switch answered after a sign-out or another switch changes nothing.
    Settings other = s;
    other.sync_token = "tvcl_someone_else";
    EXPECT_FALSE(apply_vault_switch(other, done));
    EXPECT_EQ(other.sync_token, "tvcl_someone_else");

    // Token and uid change together, while primary_account_uid and the saved account list stay as
    // they were.
    EXPECT_TRUE(apply_vault_switch(s, done));
    EXPECT_EQ(s.sync_token, "tvcl_vault2");
    EXPECT_EQ(s.account_uid, "u2");
    EXPECT_EQ(s.primary_account_uid, before.primary_account_uid);
    ASSERT_EQ(s.saved_accounts.size(), 1u);
    EXPECT_EQ(s.saved_accounts[0].sync_token, "tvcl_old");
}

TEST(RestoreAccess, RequestsAndAnswers) {
    // Granting uses a query string and revoking a JSON body, each naming its staff-assist action.
    EXPECT_EQ(restore_access_query(true), "action=grant_staff_assist");
    EXPECT_EQ(restore_access_body(false), R"({"action":"revoke_staff_assist"})");
    struct Case {
        std::optional<std::string_view> json;
        bool grant;
        bool success;
        std::string_view message;
    };
    // A successful answer's message depends on grant or revoke. A failed one passes its error
    // string on even when that string is empty, and falls back to the restore failure text only
    // when error is absent or the body is not JSON.
    const Case cases[] = {
        {R"({"ok":true})", true, true, account_text::kRestoreGranted},
        {R"({"ok":true})", false, true, account_text::kRestoreRevoked},
        {R"({"ok":false,"error":"Not allowed"})", true, false, "Not allowed"},
        {R"({"ok":false,"error":""})", true, false, ""},
        {R"({"ok":false})", true, false, account_text::kRestoreFailed},
        {"", true, false, account_text::kRestoreFailed},
        {std::nullopt, true, false, account_text::kNetworkError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.value_or("(no answer)"));
        const Answer a = c.json ? answer(*c.json) : Answer{};
        const AccountActionResult r = restore_access_result(a.reply(), c.grant, kToken);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.message, c.message);
    }
}

}  // namespace
}  // namespace hub::service

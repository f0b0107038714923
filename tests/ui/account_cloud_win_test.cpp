// The account end to end: the hub's main window in this process, signed in to a localcloud
// account, driven by its commands. Each test checks what the person sees (texts, lists, captions,
// the usage bar's pixels), what the service was sent, and what is stored (config.json). Message
// boxes are answered by caption from a helper thread while the window's thread runs them.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/service/account_overview.h"
#include "hub/service/account_win.h"
#include "hub/service/billing.h"
#include "hub/service/browser_win.h"
#include "hub/service/transport_win.h"
#include "hub/ui/account_link_win.h"
#include "hub/ui/main_window_win.h"
#include "hub/ui/tabs_win.h"
#include "hub/ui/theme_win.h"
#include "common/localcloud_win.h"
#include "common/message_box_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::ui {
namespace {

using namespace std::chrono_literals;
using core::json_get_bool;
using core::json_get_int;
using core::json_get_string;
using core::json_lookup;
using test::localcloud;
using test::test_api;
namespace billing_text = service::billing_text;
namespace account_text = service::account_text;

std::mutex g_opened_mutex;
std::vector<std::wstring> g_opened;
void record_opened(const std::wstring& url) {
    std::lock_guard<std::mutex> guard(g_opened_mutex);
    g_opened.push_back(url);
}
std::vector<std::wstring> opened() {
    std::lock_guard<std::mutex> guard(g_opened_mutex);
    return g_opened;
}

struct Person {
    std::string email, name, token, account_uid;
};

Person new_person(const std::string& email, const std::string& name, std::int64_t quota_bytes = 0) {
    Person p{email, name, {}, {}};
    // The JSON is built by plain concatenation, so the email and name must not contain quotes or
    // backslashes. For example, ("a@x", "A", 2000) gives
    // {"email":"a@x","name":"A","quota_bytes":2000}.
    std::string body = R"({"email":")" + email + R"(","name":")" + name + R"(")";
    if (quota_bytes > 0) body += ",\"quota_bytes\":" + std::to_string(quota_bytes);
    const auto answer = test_api("accounts", body + "}");
    // On failure the EXPECT records it, and the Person comes back with an empty token and
    // account_uid, so later steps fail visibly instead of crashing.
    EXPECT_TRUE(answer);
    if (!answer) return p;
    // Everyone starts on the free plan, with the quota asked for.
    EXPECT_TRUE(test_api("billing", R"({"email":")" + email + R"(","plan_code":"free_starter"})"));
    // The same account body is sent again after the plan is chosen, so the quota asked for is the
    // one that stands.
    if (quota_bytes > 0) EXPECT_TRUE(test_api("accounts", body + "}"));
    // The token is read from the root and the account_uid from the nested "account" object. A
    // missing field leaves an empty string.
    p.token = std::string(json_get_string(&answer->root(), "token", ""));
    p.account_uid = std::string(json_get_string(json_lookup(&answer->root(), "account"), "account_uid", ""));
    return p;
}

// The bodies of the logged requests with this query, oldest first.
std::vector<std::string> sent(std::string_view query) {
    std::vector<std::string> out;
    for (const test::LoggedRequest& r : test::logged_requests()) {
        // The match is exact, so a query that carries parameters, such as the verify call's
        // plan_id and sig, must be given in full.
        if (r.query == query) out.push_back(r.body);
    }
    return out;
}
// Counts by prefix and adds each bool as 0 or 1. "action=verify_upgrade_payment&plan_id=5&sig=..."
// counts toward the prefix "action=verify_upgrade_payment", which sent() would only match with the
// whole query.
int count_sent(std::string_view prefix) {
    int n = 0;
    for (const test::LoggedRequest& r : test::logged_requests()) n += r.query.starts_with(prefix);
    return n;
}

using test::BoxAnswer;

// BoxAnswer matches boxes by a wide caption, while the billing caption constants are UTF-8.
std::wstring box_caption(std::string_view caption) { return core::utf8_to_wide(caption); }

class Account : public testing::Test {
protected:
    // Resets everything a previous test could have left behind: service faults and the request
    // log, the billing settings, the config path, the in-memory settings, the registry sync token
    // and the recorded URLs.
    void SetUp() override {
        // An empty address means the local service was never started for this run.
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        ASSERT_TRUE(test_api("requests/clear", "{}"));
        // Puts omit_switch_uid back to false, because one test turns it on and the service keeps
        // it across tests.
        ASSERT_TRUE(test_api("billing", R"({"large_plan_code":"cloud_2000","omit_switch_uid":false})"));
        // Points config.json into this test's temp dir before any settings are saved, so config()
        // reads what this test wrote.
        core::set_config_path((dir_.path() / "config.json").wstring());
        {
            core::Lock lock(core::state_lock());
            // Each test starts from default settings. The reset happens under the state lock, like
            // every other settings write here.
            core::settings_block() = core::Settings{};
        }
        test::use_service_url(localcloud().plain);
        // Deleted here and again in TearDown, so no sync token left in the registry carries into
        // this test.
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
        {
            std::lock_guard<std::mutex> guard(g_opened_mutex);
            g_opened.clear();
        }
        // Browser opens are recorded into g_opened instead of launching anything, so tests can
        // assert the exact URLs.
        service::set_browser_opener(record_opened);
    }
    void TearDown() override {
        // Only a test that opened the window has one to close. The command is posted and the loop
        // is then run, so the window handles it on this thread before the next test.
        if (IsWindow(window_)) {
            PostMessageW(window_, WM_COMMAND, 2108, 0);
            run_message_loop();
        }
        // Undoes SetUp's hook so record_opened is not installed past this test.
        service::set_browser_opener(nullptr);
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
    }

    // Signed in to the person's account as a sign-in leaves the settings, then the window opens
    // on it and asks for the overview.
    void open_signed_in(const Person& p) {
        {
            core::Lock lock(core::state_lock());
            core::Settings& s = core::settings_block();
            s.sync_token = p.token;
            s.account_uid = p.account_uid;
            s.customer_email = p.email;
            s.holder_name = p.name;
            s.primary_account_uid = p.account_uid;
            core::record_active_account(s);
        }
        core::save_settings();
        // The window asks for the overview on its own, and the wait below holds until the hub
        // shows with the cloud connected.
        window_ = create_main_window(GetModuleHandleW(nullptr), false);
        ASSERT_TRUE(window_);
        ASSERT_TRUE(until([] { return ui_state().hub_shown && !ui_state().without_cloud; }));
    }
    void command(int id) {
        // Sent with BN_CLICKED, the one code a button runs on. Messages are then pumped so that
        // follow-up work the window posted to itself also runs.
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        test::pump_messages();
    }
    // Pumps the window's messages on every poll, because the window's updates only land while its
    // thread handles messages. The default limit is 20 seconds.
    static bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
        return test::eventually([&] {
            test::pump_messages();
            return condition();
        }, limit);
    }
    // The condition is never true, so this pumps messages for the whole time given. Tests use it
    // to let delayed answers arrive.
    static void idle(std::chrono::milliseconds time) { until([] { return false; }, time); }
    // The box's text once it was answered, the window's messages pumped meanwhile.
    static std::string answered(BoxAnswer& box) {
        // The box is modal on this thread, so messages must be pumped until the helper has
        // answered it. Only then does wait() return the box's text.
        until([&] { return box.finished(); }, 40s);
        return box.wait();
    }
    static std::string slot(const std::wstring& text) { return core::wide_to_utf8(text); }
    std::string caption_of(int id) const {
        // Captions longer than 255 characters come back cut.
        wchar_t text[256] = {};
        GetDlgItemTextW(window_, id, text, 256);
        return core::wide_to_utf8(text);
    }
    // Reads the text of the first four columns of every row of the list view with this id, as
    // UTF-8.
    std::vector<std::vector<std::string>> list_rows(int id) const {
        HWND list = GetDlgItem(window_, id);
        std::vector<std::vector<std::string>> rows;
        const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int r = 0; r < n; ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < 4; ++c) {
                wchar_t cell[256] = {};
                LVITEMW item{};
                item.iSubItem = c;
                item.pszText = cell;
                item.cchTextMax = 256;
                SendMessageW(list, LVM_GETITEMTEXTW, r, reinterpret_cast<LPARAM>(&item));
                row.push_back(core::wide_to_utf8(cell));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    std::vector<std::string> vault_box() const {
        // Lists each entry of the combo box with id 1410, as UTF-8.
        HWND box = GetDlgItem(window_, 1410);
        std::vector<std::string> out;
        for (LRESULT i = 0, n = SendMessageW(box, CB_GETCOUNT, 0, 0); i < n; ++i) {
            wchar_t text[300] = {};
            SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            out.push_back(core::wide_to_utf8(text));
        }
        return out;
    }
    // Matches by suffix, because each activity log line begins with a "[hh:mm:ss] " time stamp.
    // "[09:05:07] Switched" matches "Switched".
    bool logged(std::string_view text) const {
        const std::wstring wanted = core::utf8_to_wide(text);
        HWND list = GetDlgItem(window_, kActivityLogId);
        for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; ++i) {
            wchar_t line[400] = {};
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
            const std::wstring_view l(line);
            if (l.size() >= wanted.size() && l.substr(l.size() - wanted.size()) == wanted) return true;
        }
        return false;
    }
    void double_click_payment(int row) {
        // Builds the NM_DBLCLK that the payments list (id 1317) would send and delivers it
        // straight to the window, as if that row were double-clicked.
        NMITEMACTIVATE click{};
        click.hdr.hwndFrom = GetDlgItem(window_, 1317);
        click.hdr.idFrom = 1317;
        click.hdr.code = NM_DBLCLK;
        click.iItem = row;
        SendMessageW(window_, WM_NOTIFY, 1317, reinterpret_cast<LPARAM>(&click));
    }
    // How many pixels of the sidebar's usage bar row are drawn in the danger colour.
    int danger_pixels_in_usage_bar() const {
        // Paints the whole interface into an off-screen bitmap from the current state and text
        // slots. last_layout() is then read after this paint, so the sidebar rectangle matches the
        // pixels drawn.
        RECT client;
        GetClientRect(window_, &client);
        HDC screen = GetDC(window_);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
        HGDIOBJ old = SelectObject(dc, bitmap);
        paint_interface(dc, client, ui_state(), text_slots());
        const Rect s = last_layout().sidebar;
        const int dpi = theme().dpi;
        // Each of the three offsets is scaled for the current DPI on its own, and the sum gives
        // the one pixel row that is sampled.
        const int y = s.bottom - scale(88, dpi) + scale(32, dpi) + scale(4, dpi);
        const COLORREF danger = to_colorref(theme().palette.danger_text);
        int n = 0;
        // Only pixels exactly equal to the danger colour count, so blended edge pixels are not
        // included.
        for (int x = s.left; x < s.right; ++x) n += GetPixel(dc, x, y) == danger;
        // The old bitmap is selected back before the new one is deleted, then the memory DC and
        // the screen DC are released.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(window_, screen);
        return n;
    }
    std::string config() const { return test::read_file((dir_.path() / "config.json").wstring()); }

    // Gives each test its own profile, plus a temp dir that holds config.json.
    test::ProfileSandbox profile_;
    test::TempDir dir_;
    // Stays null until open_signed_in, and TearDown checks it before closing.
    HWND window_ = nullptr;
};

TEST_F(Account, TheOverviewFillsThePagesAndARevokedTokenSignsOut) {
    // 95 % of a small quota.
    const Person jo = new_person("jo.usage@example.com", "Jo Usage", 2000);
    // An empty result means the upload failed.
    ASSERT_FALSE(test::put_vault_file(jo.token, "/big.bin", std::string(1900, 'x')).empty());
    open_signed_in(jo);
    ASSERT_TRUE(until([] { return slot(text_slots().usage_line).find("(95.0%)") != std::string::npos; }))
        << slot(text_slots().usage_line);
    EXPECT_EQ(slot(text_slots().connection_line), "\U0001F464 Jo Usage (jo.usage@example.com)  \u2022  Tovix Cloud Free Starter");
    EXPECT_EQ(slot(text_slots().plan_label), "Tovix Cloud Free Starter");
    EXPECT_EQ(slot(text_slots().billing_line), account_text::kUpgradeAnytimeLine);
    // More than 100 danger pixels on that row means the filled part of the bar is drawn in the
    // danger colour.
    EXPECT_GT(danger_pixels_in_usage_bar(), 100);

    // The catalog's prices in the plan buttons, monthly then annual.
    EXPECT_EQ(caption_of(1310), "Cloud 100 GB (\u00A31.99/mo)");
    EXPECT_EQ(caption_of(1314), "Cloud 2 TB (\u00A39.99/mo)");
    // Command 1303 changes the plan captions to annual prices, and 1302 changes them back to
    // monthly.
    command(1303);
    EXPECT_EQ(caption_of(1312), "Cloud 500 GB (\u00A349.90/yr)");
    command(1302);
    EXPECT_EQ(caption_of(1312), "Cloud 500 GB (\u00A34.99/mo)");
    // Without another vault the vault box holds the connection line.
    EXPECT_EQ(vault_box(), std::vector<std::string>{slot(text_slots().connection_line)});

    // This PC reports its backup choices; the next overview lists it among the devices.
    command(1420);
    ASSERT_TRUE(until([] { return slot(text_slots().status_line) == "Synced folder backup preferences with UK Cloud Vault."; }));
    command(1316);
    // The device list (id 1246) fills once the next overview has arrived, and its second column
    // holds the platform.
    ASSERT_TRUE(until([&] { return !list_rows(1246).empty(); }));
    EXPECT_EQ(list_rows(1246)[0][1], "Windows");

    // The service forgets the token: the next overview signs out.
    ASSERT_TRUE(test_api("revoke", R"({"token":")" + jo.token + R"("})"));
    command(1316);
    ASSERT_TRUE(until([] { return !ui_state().hub_shown; }));
    EXPECT_TRUE(core::settings_copy().sync_token.empty());
    // After sign-out the usage line falls back to "0 B / 1 GB used (0%)", not Jo's 95 %.
    EXPECT_EQ(slot(text_slots().usage_line), "0 B / 1 GB used (0%)");
}

TEST_F(Account, AVaultSwitchChangesTokenAndAccountTogetherAndLateAnswersChangeNothing) {
    const Person ann = new_person("ann.vaults@example.com", "Ann Vaults");
    const auto link = test_api("vault_links", R"({"email":")" + ann.email +
                                                  R"(","linked_email":"family.vault@example.com","linked_name":"Family Vault"})");
    ASSERT_TRUE(link);
    const core::JsonNode* linked = json_lookup(&link->root(), "linked");
    // The linked vault's id, customer id and account_uid are what the switch request and the
    // stored settings are checked against.
    const std::int64_t family_id = json_get_int(linked, "id", 0);
    const std::int64_t family_customer = json_get_int(linked, "customer_id", 0);
    const std::string family_uid(json_get_string(linked, "account_uid", ""));
    open_signed_in(ann);
    ASSERT_TRUE(until([] { return account_page().vaults.size() == 1; }));
    ASSERT_EQ(vault_box().size(), 1u);
    EXPECT_NE(vault_box()[0].find("family.vault@example.com ("), std::string::npos) << vault_box()[0];
    // The first saved account's token, or empty when there is none. The switch must leave it
    // unchanged.
    const std::string saved_before = core::settings_copy().saved_accounts.empty()
                                         ? std::string()
                                         : core::settings_copy().saved_accounts[0].sync_token;

    // An overview asked before the switch and answered after it changes nothing.
    // The overview after the switch is held too, so the stored state is seen before it.
    ASSERT_TRUE(test_api("faults", R"({"action":"overview","kind":"delay","delay_ms":3000,"count":2})"));
    command(1316);
    // Lets the first overview request reach the service before the log is cleared, so sent() below
    // sees only the switch's requests.
    idle(300ms);
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    command(1411);
    // The status line changes as the command runs, before the service has answered.
    EXPECT_EQ(slot(text_slots().status_line), account_text::kSwitchingVault);
    ASSERT_TRUE(until([] { return slot(text_slots().status_line) == account_text::kSwitched; }));
    const std::vector<std::string> bodies = sent("action=switch_cloud_account");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "{\"action\":\"switch_cloud_account\",\"switch_account_id\":" + std::to_string(family_id) +
                             ",\"switch_customer_id\":" + std::to_string(family_customer) +
                             ",\"target_email\":\"family.vault@example.com\",\"os_platform\":\"Windows\",\"enable_now\":1}");
    core::Settings s = core::settings_copy();
    EXPECT_NE(s.sync_token, ann.token);
    // The switch hands the hub a new token of its own, distinct from Ann's, and the account_uid
    // moves to the family vault together with it.
    EXPECT_TRUE(s.sync_token.starts_with("tvcl_"));
    EXPECT_EQ(s.account_uid, family_uid);
    EXPECT_EQ(s.primary_account_uid, ann.account_uid);
    ASSERT_EQ(s.saved_accounts.size(), 1u);
    EXPECT_EQ(s.saved_accounts[0].sync_token, saved_before);
    EXPECT_NE(config().find(s.sync_token), std::string::npos);
    // config.json is checked as text, with its ": " spacing, so the test proves the new uid was
    // written to disk as well as held in memory.
    EXPECT_NE(config().find("\"account_uid\": \"" + family_uid + "\""), std::string::npos) << config();
    EXPECT_TRUE(logged(account_text::kSwitched));

    // The old vault's overview arrives now: its names go nowhere. The new vault's names it.
    idle(3500ms);
    s = core::settings_copy();
    EXPECT_EQ(s.account_uid, family_uid);
    EXPECT_EQ(s.customer_email, "family.vault@example.com");
    EXPECT_EQ(slot(text_slots().connection_line).find("Ann Vaults"), std::string::npos) << slot(text_slots().connection_line);

    // A late 401 for a token that is no longer the hub's does not sign the new vault out.
    ASSERT_TRUE(test_api("faults", R"({"action":"overview","kind":"status","status":401,"answer":{"ok":false}})"));
    {
        core::Lock lock(core::state_lock());
        core::settings_block().sync_token = ann.token;  // as the hub was before the switch
    }
    ASSERT_TRUE(service::refresh_overview(service::default_catalog()));
    {
        core::Lock lock(core::state_lock());
        core::settings_block().sync_token = s.sync_token;
    }
    // Gives the 401 answer time to arrive and be handled.
    idle(1500ms);
    EXPECT_TRUE(ui_state().hub_shown);
    EXPECT_EQ(core::settings_copy().sync_token, s.sync_token);
}

TEST_F(Account, ASwitchAnswerWithoutAnAccountIdTakesItFromTheNewVaultsOverview) {
    const Person ben = new_person("ben.vaults@example.com", "Ben Vaults");
    const auto link = test_api("vault_links", R"({"email":")" + ben.email +
                                                  R"(","linked_email":"ben.work@example.com","linked_name":"Ben Work"})");
    ASSERT_TRUE(link);
    const std::string work_uid(json_get_string(json_lookup(&link->root(), "linked"), "account_uid", ""));
    // From now on the service's switch answer leaves out the account id, so the hub has to learn
    // the new vault from that vault's overview.
    ASSERT_TRUE(test_api("billing", R"({"omit_switch_uid":true})"));
    open_signed_in(ben);
    ASSERT_TRUE(until([] { return account_page().vaults.size() == 1; }));

    // The new vault's overview fails: the switch fails whole and says so.
    ASSERT_TRUE(test_api("faults", R"({"action":"overview","kind":"status","status":500,"count":50})"));
    {
        // A helper thread answers the box captioned "Tovix Hub" with OK, while this thread runs
        // the box.
        BoxAnswer ok(L"Tovix Hub", IDOK);
        command(2130);  // the switcher's first vault
        EXPECT_EQ(answered(ok), account_text::kSwitchFailed);
    }
    core::Settings s = core::settings_copy();
    // A failed switch leaves both the token and the account_uid as they were.
    EXPECT_EQ(s.sync_token, ben.token);
    EXPECT_EQ(s.account_uid, ben.account_uid);

    ASSERT_TRUE(test_api("faults/clear", "{}"));
    command(2130);
    // The switch finishes in the background, so the test waits for the uid from the new vault's
    // overview.
    ASSERT_TRUE(until([&] { return core::settings_copy().account_uid == work_uid; }));
    s = core::settings_copy();
    EXPECT_NE(s.sync_token, ben.token);
    EXPECT_EQ(s.primary_account_uid, ben.account_uid);
    command(2131);  // no second vault: nothing happens
    EXPECT_EQ(core::settings_copy().account_uid, work_uid);
}

TEST_F(Account, ACheckoutPaidOnThePageIsConfirmedOnce) {
    const Person cy = new_person("cy.checkout@example.com", "Cy Checkout");
    open_signed_in(cy);
    ASSERT_TRUE(until([] { return slot(text_slots().billing_line) == account_text::kUpgradeAnytimeLine; }));

    {
        // Answering No to the auto-renew question must send auto_renew 0.
        BoxAnswer no(box_caption(billing_text::kAutoRenewCaption), IDNO);
        command(1312);
        EXPECT_NE(answered(no).find("AUTO-RENEW"), std::string::npos);
    }
    ASSERT_TRUE(until([] { return slot(text_slots().plan_message) == billing_text::kCheckoutOpened; }));
    const std::vector<std::string> bodies = sent("action=create_upgrade_checkout");
    ASSERT_EQ(bodies.size(), 1u);
    // 1312 is the 500 GB plan, and the interval is monthly because the annual prices were never
    // chosen in this test.
    EXPECT_EQ(bodies[0], "{\"action\":\"create_upgrade_checkout\",\"plan_code\":\"cloud_500\",\"addon_code\":\"none\","
                         "\"billing_interval\":\"monthly\",\"auto_renew\":0,\"return_path\":\"/cloud_app.php?platform=windows\"}");
    const auto checkouts = test_api("checkouts?email=" + cy.email);
    ASSERT_TRUE(checkouts);
    const core::JsonNode* list = json_lookup(&checkouts->root(), "checkouts");
    ASSERT_TRUE(list && list->items().size() == 1);
    const core::JsonNode& checkout = list->items()[0];
    const std::int64_t plan_id = json_get_int(&checkout, "plan_id", 0);
    const std::string sig(json_get_string(&checkout, "sig", ""));
    ASSERT_EQ(opened().size(), 1u);
    // The opened page is the service's address followed by the checkout_url path.
    EXPECT_EQ(core::wide_to_utf8(opened()[0]), localcloud().plain + std::string(json_get_string(&checkout, "checkout_url", "")));
    // The default of 1 makes a missing auto_renew field fail this check.
    EXPECT_FALSE(json_get_bool(&checkout, "auto_renew", 1));

    // Not paid yet: the watch keeps asking. Paid on the page: confirmed once, plan activated.
    ASSERT_TRUE(until([&] { return count_sent("action=verify_upgrade_payment") >= 1; }, 10s));
    ASSERT_TRUE(test_api("checkouts/pay", "{\"plan_id\":" + std::to_string(plan_id) + "}"));
    const std::string confirmed = "Payment confirmed! Activated Cloud 500 GB.";
    ASSERT_TRUE(until([&] { return slot(text_slots().plan_message) == confirmed; }, 15s));
    EXPECT_EQ(slot(text_slots().status_line), confirmed);
    EXPECT_TRUE(logged(confirmed));
    // The full query, with plan_id and sig. At least two calls means one before payment and one
    // after.
    const std::string verify = "action=verify_upgrade_payment&plan_id=" + std::to_string(plan_id) + "&sig=" + sig;
    EXPECT_GE(static_cast<int>(sent(verify).size()), 2);
    ASSERT_TRUE(until([&] { return caption_of(1312) == "Cloud 500 GB (Current Plan)"; }));
    EXPECT_NE(slot(text_slots().billing_line).find("Monthly Billing (\u00A34.99/mo)"), std::string::npos)
        << slot(text_slots().billing_line);
    // Once the payment is confirmed, the count must stay the same for 5 seconds, which shows the
    // watch has stopped.
    const int verifies = count_sent("action=verify_upgrade_payment");
    idle(5s);
    EXPECT_EQ(count_sent("action=verify_upgrade_payment"), verifies);
    const auto payments = test_api("payments?email=" + cy.email);
    ASSERT_TRUE(payments);
    // Confirmed once: exactly one payment is recorded.
    EXPECT_EQ(json_lookup(&payments->root(), "payments")->items().size(), 1u);

    // Annual with auto-renewal, for the larger plan.
    command(1303);
    {
        BoxAnswer yes(box_caption(billing_text::kAutoRenewCaption), IDYES);
        command(1314);
        answered(yes);
    }
    ASSERT_TRUE(until([] { return sent("action=create_upgrade_checkout").size() == 2; }));
    const std::string annual = sent("action=create_upgrade_checkout")[1];
    EXPECT_NE(annual.find("\"billing_interval\":\"annual\",\"auto_renew\":1,"), std::string::npos) << annual;
}

TEST_F(Account, AnAlreadyPaidCheckoutWhoseVerificationFailsKeepsWatching) {
    const Person di = new_person("di.paid@example.com", "Di Paid");
    open_signed_in(di);
    ASSERT_TRUE(until([] { return slot(text_slots().billing_line) == account_text::kUpgradeAnytimeLine; }));
    {
        BoxAnswer yes(box_caption(billing_text::kAutoRenewCaption), IDYES);
        command(1310);
        answered(yes);
    }
    ASSERT_TRUE(until([] { return !opened().empty(); }));
    const auto checkouts = test_api("checkouts?email=" + di.email);
    ASSERT_TRUE(checkouts);
    const std::int64_t plan_id = json_get_int(&json_lookup(&checkouts->root(), "checkouts")->items()[0], "plan_id", 0);
    // The first watch is held still; the checkout is paid meanwhile and the plan chosen again.
    KillTimer(window_, kTimerPaymentWatch);
    ASSERT_TRUE(test_api("checkouts/pay", "{\"plan_id\":" + std::to_string(plan_id) + "}"));
    // Only the next verification fails, so later ticks of the watch can succeed.
    ASSERT_TRUE(test_api("faults", R"({"action":"verify_upgrade_payment","kind":"status","status":500,"count":1})"));
    {
        BoxAnswer yes(box_caption(billing_text::kAutoRenewCaption), IDYES);
        command(1310);
        answered(yes);
    }
    // The verification failed: no "verified", the message still says billing is being contacted,
    // no page opens, and the watch confirms the payment on its next tick.
    ASSERT_TRUE(until([] { return !service::billing_busy(); }));
    idle(300ms);
    EXPECT_EQ(slot(text_slots().plan_message), billing_text::kContacting);
    // A single URL still: the already-paid checkout did not open a second page.
    EXPECT_EQ(opened().size(), 1u);
    ASSERT_TRUE(until([] { return slot(text_slots().plan_message) == "Payment confirmed! Activated Cloud 100 GB."; }, 15s));
}

TEST_F(Account, DowngradeCancelResumeAndRestoreAccess) {
    const Person ed = new_person("ed.plans@example.com", "Ed Plans");
    // Ed starts on a paid monthly cloud_500 plan, whose care_plan_id the resume request is checked
    // against.
    ASSERT_TRUE(test_api("billing", R"({"email":"ed.plans@example.com","plan_code":"cloud_500","paid":true,"billing_interval":"monthly"})"));
    const auto billing = test_api("billing?email=" + ed.email);
    ASSERT_TRUE(billing);
    const std::int64_t care_plan_id =
        json_get_int(json_lookup(json_lookup(&billing->root(), "account"), "subscription"), "care_plan_id", 0);
    ASSERT_GT(care_plan_id, 0);
    open_signed_in(ed);
    ASSERT_TRUE(until([&] { return caption_of(1312) == "Cloud 500 GB (Current Plan)"; }));
    switch_tab(6);

    // A smaller plan is offered as a downgrade at the period end.
    {
        // Both helpers wait at the same time. The schedule box comes up only after the auto-renew
        // box is answered, and each is matched by its own caption.
        BoxAnswer yes(box_caption(billing_text::kAutoRenewCaption), IDYES);
        BoxAnswer schedule(box_caption(billing_text::kScheduleCaption), IDYES);
        command(1310);
        answered(yes);
        EXPECT_FALSE(answered(schedule).empty());
    }
    ASSERT_TRUE(until([] { return sent("action=customer_downgrade_plan").size() == 1; }));
    EXPECT_EQ(sent("action=customer_downgrade_plan")[0],
              "{\"action\":\"customer_downgrade_plan\",\"plan_code\":\"cloud_100\",\"addon_code\":\"none\"}");
    ASSERT_TRUE(until([] { return account_page().scheduled_change; }));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(window_, 1301)));
    EXPECT_NE(account_page().scheduled_text.find("Scheduled change: switches to"), std::string::npos);

    // Resume keeps the plan going with its care plan id.
    command(1301);
    ASSERT_TRUE(until([] { return sent("action=resume_subscription").size() == 1; }));
    EXPECT_EQ(sent("action=resume_subscription")[0],
              "{\"action\":\"resume_subscription\",\"care_plan_id\":" + std::to_string(account_page().scheduled_care_plan_id > 0 ? account_page().scheduled_care_plan_id : care_plan_id) + "}");
    ASSERT_TRUE(until([] { return !account_page().scheduled_change; }));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(window_, 1301)));

    // Cancel at the period end names the date the service gave.
    std::string question;
    {
        BoxAnswer yes(box_caption(billing_text::kCancelCaption), IDYES);
        command(1315);
        question = answered(yes);
    }
    // The question quotes the renewal date the page got from the service.
    EXPECT_NE(question.find("stay 100% active until " + account_page().renewal_date), std::string::npos) << question;
    ASSERT_TRUE(until([] { return slot(text_slots().plan_message) == billing_text::kCancelled; }));
    ASSERT_TRUE(until([] { return account_page().scheduled_change; }));

    // Restore access: granted, shown, then a failing revoke puts the box back.
    switch_tab(7);
    HWND box = GetDlgItem(window_, 1408);
    // The check mark is set before the command runs, as a click would leave it. The command acts
    // on that state.
    set_checked(box, true);
    command(1408);
    ASSERT_TRUE(until([] { return slot(text_slots().status_line) == account_text::kRestoreGranted; }));
    ASSERT_TRUE(until([] { return slot(text_slots().restore_access).starts_with("Active until "); }));
    EXPECT_TRUE(is_checked(box));
    ASSERT_TRUE(test_api("faults", R"({"action":"revoke_staff_assist","kind":"status","status":500,"answer":{"ok":false}})"));
    set_checked(box, false);
    command(1408);
    ASSERT_TRUE(until([] { return slot(text_slots().status_line) == account_text::kRestoreFailed; }));
    // A failed revoke must put the check mark back, because access is still granted.
    EXPECT_TRUE(is_checked(box));
}

TEST_F(Account, AReceiptOpensOnlyForItsOwnRowAndOnlyOverTheWeb) {
    const Person fay = new_person("fay.receipts@example.com", "Fay Receipts");
    ASSERT_TRUE(test_api("payments", R"({"email":"fay.receipts@example.com","plan_code":"cloud_100","paid_at":1700000000})"));
    ASSERT_TRUE(test_api("payments", R"({"email":"fay.receipts@example.com","plan_code":"cloud_500","billing_interval":"annual","paid_at":1710000000})"));
    const auto raw = test_api("payments?email=" + fay.email);
    ASSERT_TRUE(raw);
    const auto& rows = json_lookup(&raw->root(), "payments")->items();
    ASSERT_EQ(rows.size(), 2u);
    open_signed_in(fay);
    switch_tab(6);
    ASSERT_TRUE(until([&] { return list_rows(1317).size() == 2; }));
    // The third column shows amount_pence / 100 through format_money. For example, 499 pence gives
    // format_money(4.99).
    EXPECT_EQ(list_rows(1317)[1][2], core::format_money(static_cast<double>(json_get_int(&rows[1], "amount_pence", 0)) / 100.0));

    double_click_payment(1);
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_EQ(core::wide_to_utf8(opened()[0]), localcloud().plain + std::string(json_get_string(&rows[1], "receipt_url", "")));
    // Fetches the receipt page at the opened URL and checks that it returned status 200 and names
    // the plan.
    std::int32_t status = 0;
    const std::string receipt = core::wide_to_utf8(opened()[0]);
    service::Request get;
    get.url = receipt;
    get.status = &status;
    const auto page = service::send_request(get);
    ASSERT_TRUE(page);
    EXPECT_EQ(status, 200) << *page;
    EXPECT_NE(page->find(std::string(json_get_string(&rows[1], "plan_title", ""))), std::string::npos);

    // Links that are not web pages open nothing.
    ASSERT_TRUE(test_api("faults", R"J({"action":"subscription_payments","kind":"status","status":200,"answer":{"ok":true,"payments":[)J"
                                   R"J({"plan_title":"A","receipt_url":"C:\\x.exe"},{"plan_title":"B","receipt_url":"\\\\h\\s"},)J"
                                   R"J({"plan_title":"C","receipt_url":"file:///c:/x"},{"plan_title":"D","receipt_url":"javascript:alert(1)"},)J"
                                   R"J({"plan_title":"E","receipt_url":"https://pay.example/r/9"}]}})J"));
    command(1316);
    ASSERT_TRUE(until([&] { return list_rows(1317).size() == 5; }));
    // Double-clicks the first four rows: none of them opens anything, and the status line says the
    // receipt is unavailable.
    for (int row = 0; row < 4; ++row) double_click_payment(row);
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_EQ(slot(text_slots().status_line), account_text::kReceiptUnavailable);
    double_click_payment(4);
    ASSERT_EQ(opened().size(), 2u);
    // An absolute https link opens exactly as given, without the service's address put in front of
    // it, unlike the relative receipt_url above.
    EXPECT_EQ(opened()[1], L"https://pay.example/r/9");
}

}  // namespace
}  // namespace hub::ui

// The shield in the running hub against localcloud: the real TovixCloud.exe sets its level at the
// first start, writes each level's browser and Windows policies (and gives back what others had
// set), reports its status, follows the service's enforced level, pauses and resumes, and sends
// the Peace-of-Mind request and the Defender hardening's event.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "hub/core/json.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/ui/main_window_win.h"
#include "common/localcloud_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::shield {
namespace {

using namespace std::chrono_literals;
using core::json_get_string;
using core::json_lookup;
using test::eventually;
using test::localcloud;
using test::test_api;
namespace fs = std::filesystem;

constexpr wchar_t kFendrix[] = L"Software\\Tovix\\Fendrix";
constexpr wchar_t kChrome[] = L"Software\\Policies\\Google\\Chrome";
constexpr wchar_t kEdge[] = L"Software\\Policies\\Microsoft\\Edge";
constexpr wchar_t kChromeBlock[] = L"Software\\Policies\\Google\\Chrome\\URLBlocklist";
constexpr wchar_t kEdgeBlock[] = L"Software\\Policies\\Microsoft\\Edge\\URLBlocklist";

std::optional<std::wstring> reg_text(const wchar_t* key, const wchar_t* name) {
    wchar_t value[512] = {};
    DWORD size = sizeof value, type = 0;
    // RRF_RT_REG_SZ accepts only string values, so a DWORD and a missing value both give nullopt;
    // size is in bytes, the whole 512-character buffer.
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, &type, value, &size) != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(value);
}

std::optional<DWORD> reg_number(const wchar_t* key, const wchar_t* name) {
    DWORD value = 0, size = sizeof value;
    // Only DWORD values are accepted, so a text value reads as nullopt, just as a missing one
    // does.
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return std::nullopt;
    return value;
}

std::size_t value_count(const wchar_t* key) {
    HKEY k = nullptr;
    // A key that cannot be opened counts as 0 values.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return 0;
    DWORD count = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(k);
    return count;
}

void clear_shield_registry() {
    // Removes the shield's own key and both browsers' policy keys with all their subkeys, so each
    // test starts with no policies at all.
    for (const wchar_t* key : {kFendrix, kChrome, kEdge}) RegDeleteTreeW(HKEY_CURRENT_USER, key);
}

// The shield reports localcloud received, of one action, oldest first.
struct Reports {
    // items() is an empty span when the document is missing or has no reports member, so empty()
    // and size() work either way; front() and back() need a nonempty list.
    std::optional<core::JsonDocument> doc;
    [[nodiscard]] std::span<const core::JsonNode> items() const {
        const core::JsonNode* list = doc ? json_lookup(&doc->root(), "reports") : nullptr;
        return list ? list->items() : std::span<const core::JsonNode>();
    }
    [[nodiscard]] bool empty() const { return items().empty(); }
    [[nodiscard]] std::size_t size() const { return items().size(); }
    [[nodiscard]] const core::JsonNode& front() const { return items().front(); }
    [[nodiscard]] const core::JsonNode& back() const { return items().back(); }
};
// Asks localcloud's test API for the stored reports of one action.
Reports reports(std::string_view action) { return Reports{test_api("shield/reports?action=" + std::string(action))}; }

std::int64_t body_number(const core::JsonNode& report, std::string_view member) {
    // Gives -1 when the member is missing, so an absent counter can be told apart from a reported
    // 0.
    return core::json_get_int(json_lookup(&report, "body"), member, -1);
}

// A message box of the hub with that caption: its text, after pressing the button.
std::wstring answer_box(const wchar_t* caption, int button) {
    HWND box = nullptr;
    // #32770 is the window class of standard dialogs, which message boxes use; the box is looked
    // up by its caption for up to 20 s.
    if (!eventually([&] { return (box = FindWindowW(L"#32770", caption)) != nullptr; }, 20s)) return L"<no box>";
    wchar_t text[600] = {};
    // Message boxes hold their text in the static control with ID 0xFFFF.
    GetDlgItemTextW(box, 0xFFFF, text, 600);
    // Posting the button ID as WM_COMMAND closes the box as a press would; waiting until it is
    // gone keeps the next lookup from finding the same box.
    PostMessageW(box, WM_COMMAND, button, 0);
    eventually([&] { return !IsWindow(box); });
    return text;
}

std::wstring window_text(HWND control) {
    wchar_t text[128] = {};
    GetWindowTextW(control, text, 128);
    return text;
}

class ShieldUi : public testing::Test {
protected:
    void SetUp() override {
        // Needs the localcloud address from the wrapper and no hub already running, since its
        // window would be found instead of this test's.
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        ASSERT_FALSE(test::find_window(core::kMainWindowClass)) << "another hub is running";
        // Clears faults, instructions and stored reports on the server, so nothing from an earlier
        // test reaches this one.
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        ASSERT_TRUE(test_api("shield/instructions", R"({"clear":true})"));
        ASSERT_TRUE(test_api("shield/reports/clear", "{}"));
        clear_shield_registry();
        data_ = dir_.path() / "appdata" / "TovixCloud";
        fs::create_directories(data_);
        // Points the hub's data folder into the test's temporary folder, where config.json is
        // written below.
        SetEnvironmentVariableW(core::kDataDirOverride, data_.wstring().c_str());
        // A fresh account for each run: the tick count makes the email unique, and its token
        // becomes the hub's sync_token.
        const auto account = test_api("accounts", R"({"email":"shield.)" + std::to_string(GetTickCount64()) + R"(@example.com"})");
        ASSERT_TRUE(account);
        token_ = std::string(json_get_string(&account->root(), "token", ""));
    }
    void TearDown() override {
        // Command 2108 ends the hub, as the signed-out test relies on; the test then waits up to
        // 30 s for the process.
        if (hub_window_) PostMessageW(hub_window_, WM_COMMAND, 2108, 0);
        if (hub_.pid()) (void)hub_.wait(30s);
        test_api("faults/clear", "{}");
        test_api("shield/instructions", R"({"clear":true})");
        SetEnvironmentVariableW(core::kDataDirOverride, nullptr);
        // Removes the sync token and the autostart value the hub may have written under the
        // current user.
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
        core::reg_delete_value(HKEY_CURRENT_USER, core::kRunKey, core::kRunValue);
        clear_shield_registry();
    }

    // Signed in with the test's account unless config is given.
    void start_hub(std::string config = "") {
        // Without a config the test account's token signs the hub in. A given config replaces it
        // and is spliced raw into the JSON object, so it must be complete members with no trailing
        // comma.
        if (config.empty()) config = R"("sync_token":")" + token_ + R"(")";
        test::write_file((data_ / "config.json").wstring(), R"({"server_url":")" + localcloud().plain +
                                                                R"(","auto_mount_drive":false,"auto_backup":false,)" + config + "}");
        ASSERT_TRUE(hub_.start(test::build_path(L"..\\bin\\TovixCloud.exe"), L"--minimized"));
        // The main window is matched by class and by this process's id, so another process's
        // window cannot match.
        ASSERT_TRUE(eventually([&] { return (hub_window_ = test::find_window(core::kMainWindowClass, hub_.pid())) != nullptr; }));
    }
    // Posts a button click with the control ID, as a click on that button would send.
    void command(int id) { PostMessageW(hub_window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    bool level_is(DWORD level) {
        // Polls the stored ShieldLevel for up to 20 s; a missing value never equals a level.
        return eventually([&] { return reg_number(kFendrix, L"ShieldLevel") == level; }, 20s);
    }

    test::TempDir dir_;
    test::ProfileSandbox profile_;
    fs::path data_;
    std::string token_;
    test::ChildProcess hub_;
    HWND hub_window_ = nullptr;
};

TEST_F(ShieldUi, FirstStartGuardsAtLevelTwoReportsAndPausesWithoutLosingOthersPolicies) {
    // A block list and a pop-up choice someone else set before the hub came.
    core::reg_write_text(kChromeBlock, L"1", L"games.example");
    core::reg_write_number(kChrome, L"DefaultPopupsSetting", 1);
    start_hub();

    // A first start with no stored level settles on level 2.
    ASSERT_TRUE(level_is(2));
    EXPECT_EQ(reg_number(kFendrix, L"MigratedToUnifiedHubBuild"), 510u);
    EXPECT_EQ(reg_number(L"Software\\Tovix\\Cloud", L"InstalledBuild"), 510u);
    // The demo feed's domains reach both block lists behind the two protocol handlers.
    ASSERT_TRUE(eventually([&] { return value_count(kEdgeBlock) == 62; }, 20s)) << value_count(kEdgeBlock);
    // The hub's handler has replaced the games.example that stood at number 1.
    EXPECT_EQ(reg_text(kChromeBlock, L"1"), L"ms-msdt://*");
    EXPECT_EQ(reg_text(kEdgeBlock, L"2"), L"search-ms://*");
    const auto feed = test_api("shield/feed");
    const core::JsonNode* domains = json_lookup(json_lookup(&feed->root(), "feed"), "scam_domains");
    ASSERT_TRUE(domains && domains->items().size() > 60);
    // The feed's first domain takes number 3.
    EXPECT_EQ(reg_text(kChromeBlock, L"3"), core::utf8_to_wide(domains->items()[0].text()));
    // The 1 set before the start is overridden by 2.
    EXPECT_EQ(reg_number(kChrome, L"DefaultPopupsSetting"), 2u);
    EXPECT_EQ(reg_text(L"Software\\Policies\\Google\\Chrome\\NotificationsAllowedForUrls", L"1"), L"https://[*.]tovix.example");
    EXPECT_EQ(reg_number(L"Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager", L"SoftLandingEnabled"), 0u);

    // The feed, then the status with every field, under the account's token.
    ASSERT_TRUE(eventually([] { return !reports("threat_feed").empty() && !reports("app_status").empty(); }, 20s));
    const Reports statuses = reports("app_status");
    const core::JsonNode& status = statuses.front();
    EXPECT_EQ(json_get_string(&status, "token_kind", ""), "sync");
    const core::JsonNode* body = json_lookup(&status, "body");
    EXPECT_EQ(json_get_string(body, "app_version", ""), "5.4.1");
    EXPECT_EQ(body_number(status, "app_build"), 510);
    EXPECT_EQ(body_number(status, "shield_level"), 2);
    EXPECT_EQ(json_get_string(body, "canary_status", ""), "paused") << "no canary watcher runs yet";
    EXPECT_EQ(body_number(status, "av_scan_completed"), 0);
    EXPECT_FALSE(json_get_string(body, "device_label", "").empty());
    for (const char* member : {"popups_blocked", "vulns_patched", "malware_quarantined", "ransomware_stopped"}) {
        EXPECT_EQ(body_number(status, member), 0) << member;
    }

    // Pause: level 0 with the flag, the button says Resume, the others' values come back.
    ASSERT_TRUE(test_api("shield/reports/clear", "{}"));
    // Button 1504 toggles the pause; from level 2 it pauses, and its label turns to Resume.
    command(1504);
    ASSERT_TRUE(level_is(0));
    EXPECT_EQ(reg_number(kFendrix, L"UserPausedShield"), 1u);
    EXPECT_TRUE(eventually([&] { return window_text(GetDlgItem(hub_window_, 1504)) == L"\u25B6 Resume"; }));
    // Pausing gives back what stood before the hub: games.example alone at 1, popups at 1 and no
    // notification setting, while the other browser's list, which nobody else wrote, is gone.
    EXPECT_EQ(reg_text(kChromeBlock, L"1"), L"games.example");
    EXPECT_EQ(value_count(kChromeBlock), 1u);
    EXPECT_EQ(value_count(kEdgeBlock), 0u);
    EXPECT_EQ(reg_number(kChrome, L"DefaultPopupsSetting"), 1u);
    EXPECT_EQ(reg_number(kChrome, L"DefaultNotificationsSetting"), std::nullopt);
    ASSERT_TRUE(eventually([] { return !reports("app_status").empty(); }, 20s));
    // The pause reaches the server as a status with level 0.
    EXPECT_EQ(body_number(reports("app_status").back(), "shield_level"), 0);

    // Resume lands on level 2 whatever came before.
    command(1503);
    ASSERT_TRUE(level_is(3));
    // Pausing from 3 and resuming lands on 2, not 3; the pause flag goes back to 0 and the label
    // to Pause.
    command(1504);
    ASSERT_TRUE(level_is(0));
    command(1504);
    ASSERT_TRUE(level_is(2));
    EXPECT_EQ(reg_number(kFendrix, L"UserPausedShield"), 0u);
    EXPECT_TRUE(eventually([&] { return window_text(GetDlgItem(hub_window_, 1504)) == L"\u23F8 Pause"; }));
}

TEST_F(ShieldUi, TheServicesEnforcedLevelWinsAndKeepsThePauseFlag) {
    start_hub();
    ASSERT_TRUE(level_is(2));
    command(1504);
    ASSERT_TRUE(level_is(0));
    ASSERT_TRUE(test_api("shield/instructions", R"({"mode":"sticky","enforced_shield_level":3})"));
    // The report timer message is posted by hand so the status goes out without waiting for the
    // timer.
    PostMessageW(hub_window_, WM_TIMER, ui::kTimerShieldReport, 0);
    ASSERT_TRUE(level_is(3));
    // The enforced level is applied even while paused, and the pause flag stays 1.
    EXPECT_EQ(reg_number(kFendrix, L"UserPausedShield"), 1u);
    EXPECT_EQ(reg_number(kEdge, L"NewTabPageContentEnabled"), 0u);

    // A feed whose answer never arrives whole changes nothing.
    ASSERT_TRUE(test_api("shield/instructions", R"({"clear":true})"));
    ASSERT_TRUE(test_api("shield/feed", R"({"scam_domains":[],"blocked_rmm_exes":[],"malware_sha256":[]})"));
    // An empty feed is loaded on the server and the next app_status answer is cut short by a
    // truncate fault.
    ASSERT_TRUE(test_api("faults", R"({"action":"app_status","kind":"truncate"})"));
    const std::size_t before = value_count(kChromeBlock);
    PostMessageW(hub_window_, WM_TIMER, ui::kTimerShieldReport, 0);
    Sleep(3000);
    // After 3 s the block list still has its earlier count: the cut answer's empty feed was not
    // applied.
    EXPECT_EQ(value_count(kChromeBlock), before);
    // A whole one with an empty list leaves only the two protocol handlers.
    PostMessageW(hub_window_, WM_TIMER, ui::kTimerShieldReport, 0);
    // The next tick's whole answer applies the empty feed.
    EXPECT_TRUE(eventually([&] { return value_count(kChromeBlock) == 2 && value_count(kEdgeBlock) == 2; }, 20s));
}

TEST_F(ShieldUi, SignedOutItReportsWithoutATokenAndAManagedDeviceWithoutTheShieldTurnsItOff) {
    // This config has no sync_token, so the hub runs signed out and reports with token kind none.
    start_hub(R"("customer_email":"")");
    ASSERT_TRUE(eventually([] { return !reports("app_status").empty(); }, 20s));
    EXPECT_EQ(json_get_string(&reports("app_status").front(), "token_kind", ""), "none");
    command(2108);
    ASSERT_TRUE(hub_.wait(30s));
    hub_window_ = nullptr;

    // The device's policy leaves the shield off: level 0's policies, nothing sent, the level kept.
    ASSERT_TRUE(test_api("shield/reports/clear", "{}"));
    // The level stored by the first run is 2, and the managed start must leave it so.
    ASSERT_EQ(reg_number(kFendrix, L"ShieldLevel"), 2u);
    // The device is managed with the shield disallowed.
    start_hub(R"("is_b2b_managed":true,"b2b_allow_shield":false,"b2b_company_name":"Brackwell Dental")");
    EXPECT_TRUE(eventually([&] { return value_count(kChromeBlock) == 0 && value_count(kEdgeBlock) == 0; }, 30s))
        << value_count(kChromeBlock);
    EXPECT_EQ(reg_number(kChrome, L"DefaultNotificationsSetting"), std::nullopt);
    // Two more seconds let any late report or level write show before the checks.
    Sleep(2000);
    EXPECT_EQ(reg_number(kFendrix, L"ShieldLevel"), 2u);
    EXPECT_TRUE(reports("app_status").empty());
    EXPECT_TRUE(reports("threat_feed").empty());
}

TEST_F(ShieldUi, PeaceOfMindAndDefenderHardeningSayWhatHappened) {
    start_hub();
    ASSERT_TRUE(level_is(2));
    // Button 1533 sends the Peace-of-Mind request and a box tells the outcome.
    command(1533);
    EXPECT_EQ(answer_box(L"Tovix Hub \u2014 Peace-of-Mind Check", IDOK),
              L"\u2713 Peace-of-Mind Check sent to our Brackwell workshop queue! An engineer will review your PC telemetry "
              L"shortly.");
    EXPECT_EQ(reports("request_panic_check").size(), 1u);
    // A drop fault loses the next request, so the box shows the fallback text instead.
    ASSERT_TRUE(test_api("faults", R"({"action":"request_panic_check","kind":"drop"})"));
    command(1533);
    EXPECT_EQ(answer_box(L"Tovix Hub \u2014 Peace-of-Mind Check", IDOK),
              L"Request queued locally \u2014 you can also call our Brackwell team directly on 07700 900461.");

    // Defender hardening: Wine's PowerShell ends at once with 0, so the hub says it is done.
    command(1512);
    // Button 1512 asks first: the confirmation box lists PUAProtection = Enabled among its
    // settings, Yes runs the hardening, and a result box follows.
    EXPECT_NE(answer_box(L"Tovix Hub \u2014 Kernel Defender Hardening", IDYES).find(L"PUAProtection = Enabled"), std::wstring::npos);
    EXPECT_EQ(answer_box(L"Tovix Hub", IDOK), L"Kernel Defender PUA/Spyware & Network Exploit Shields are now ACTIVE!");
    // A Done hardening is sent as a security event of type DEFENDER_PUA_HARDENED.
    ASSERT_TRUE(eventually([] { return !reports("report_security_event").empty(); }, 20s));
    const Reports events = reports("report_security_event");
    const core::JsonNode* event = json_lookup(&events.front(), "body");
    EXPECT_EQ(json_get_string(event, "event_type", ""), "DEFENDER_PUA_HARDENED");
}

}  // namespace
}  // namespace hub::shield

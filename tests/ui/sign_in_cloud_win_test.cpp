// Sign-in end to end: the hub's main window in this process, driven by its commands, against
// localcloud. Each test checks what the user sees (the sign-in text, the hub) and what is stored
// (config.json, "SyncToken", the saved accounts).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/service/browser_win.h"
#include "hub/service/sign_in.h"
#include "hub/service/sign_in_win.h"
#include "hub/ui/main_window_win.h"
#include "hub/ui/theme_win.h"
#include "common/localcloud_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::ui {
namespace {

using namespace std::chrono_literals;
using core::json_get_string;
using core::json_lookup;
using test::localcloud;
using test::test_api;
namespace text = service::sign_in_text;

// The registry key under HKEY_CURRENT_USER holding the care token and the unlink override;
// `clean_registry` deletes both values around each test.
constexpr wchar_t kSupportKey[] = L"Software\\Tovix\\Support";

// What the hub asked the browser to open.
std::mutex g_opened_mutex;
// Filled by `record_opened` once it is installed as the browser opener; every read and write goes
// through `g_opened_mutex`.
std::vector<std::wstring> g_opened;
void record_opened(const std::wstring& url) {
    std::lock_guard<std::mutex> guard(g_opened_mutex);
    g_opened.push_back(url);
}
// Returns a copy, so callers can inspect the list after the lock is released.
std::vector<std::wstring> opened() {
    std::lock_guard<std::mutex> guard(g_opened_mutex);
    return g_opened;
}

// The address, token and account id localcloud created, with the care token sent along.
struct Account {
    std::string email, token, account_uid, care_token;
};

// A new account on localcloud; verify_answer "token", "kyc_required" or "provision_notice".
Account new_account(const std::string& email, const std::string& verify_answer = "token") {
    Account a;
    a.email = email;
    const auto answer = test_api("accounts", R"({"email":")" + email + R"(","name":"Test Person","verify_answer":")" +
                                                 verify_answer + R"(","care_token":"tvp_care_)" + email.substr(0, 4) + R"("})");
    EXPECT_TRUE(answer);
    // On a failed call only the address is filled; `EXPECT_TRUE` has already recorded the failure.
    if (!answer) return a;
    a.token = std::string(json_get_string(&answer->root(), "token", ""));
    a.account_uid = std::string(json_get_string(json_lookup(&answer->root(), "account"), "account_uid", ""));
    // Rebuilt locally from the same rule used in the request, rather than read back from the
    // answer.
    a.care_token = "tvp_care_" + email.substr(0, 4);
    return a;
}

// Returns the PIN localcloud issued for the identifier, or an empty string if the call fails.
std::string pin_for(const std::string& identifier) {
    const auto answer = test_api("pin?identifier=" + identifier);
    return answer ? std::string(json_get_string(&answer->root(), "pin", "")) : std::string();
}

// Counts logged requests whose query equals the text exactly; each match adds the bool as 0 or 1.
int logged_requests(std::string_view query) {
    const auto log = test_api("requests");
    const core::JsonNode* requests = log ? json_lookup(&log->root(), "requests") : nullptr;
    int n = 0;
    if (requests) {
        for (const core::JsonNode& r : requests->items()) n += json_get_string(&r, "query", "") == query;
    }
    return n;
}

// The size counts the terminating null. After `SetClipboardData` the system owns the block, so it
// is not freed here.
void put_on_clipboard(const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
}

class SignIn : public testing::Test {
protected:
    // The fault list and request log are cleared first so request counts start at zero. Settings
    // are reset under the state lock before any window reads them. The clipboard is emptied so a
    // paste never finds an earlier token, and the recording opener replaces the real browser.
    void SetUp() override {
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        ASSERT_TRUE(test_api("requests/clear", "{}"));
        core::set_config_path((dir_.path() / "config.json").wstring());
        {
            core::Lock lock(core::state_lock());
            core::settings_block() = core::Settings{};
        }
        test::use_service_url(localcloud().plain);
        clean_registry();
        put_on_clipboard(L"");
        {
            std::lock_guard<std::mutex> guard(g_opened_mutex);
            g_opened.clear();
        }
        service::set_browser_opener(record_opened);
    }
    // Posts command 2108 and runs the message loop until the window's loop returns; the opener is
    // reset after that.
    void TearDown() override {
        if (IsWindow(window_)) {
            PostMessageW(window_, WM_COMMAND, 2108, 0);
            run_message_loop();
        }
        service::set_browser_opener(nullptr);
        clean_registry();
    }
    static void clean_registry() {
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
        core::reg_delete_value(HKEY_CURRENT_USER, core::kRunKey, core::kRunValue);
        core::reg_delete_value(HKEY_CURRENT_USER, kSupportKey, L"CareAuthToken");
        core::reg_delete_value(HKEY_CURRENT_USER, kSupportKey, L"CareUnlinkedOverride");
    }

    // `test::settle_sign_in` is called right after creation, before any command is sent.
    void open_window() {
        window_ = create_main_window(GetModuleHandleW(nullptr), false);
        ASSERT_TRUE(window_);
        test::settle_sign_in();
    }
    // `SendMessageW` runs the handler synchronously; the pump then applies anything the handler
    // posted.
    void command(int id, int code = BN_CLICKED) {
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, code), 0);
        test::pump_messages();
    }
    // Pumping after setting the text lets the edit's change handling run; six digits in the code
    // box start verification without a click.
    void type(int id, const std::string& text) {
        SetDlgItemTextW(window_, id, core::utf8_to_wide(text).c_str());
        test::pump_messages();
    }
    // Pumps this thread's messages until the condition holds (or the limit passes).
    static bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
        return test::eventually([&] {
            test::pump_messages();
            return condition();
        }, limit);
    }
    static std::string shown_text() { return core::wide_to_utf8(text_slots().sign_in_text); }
    // Signed in means the hub is shown and not in the without-cloud mode.
    static bool signed_in() { return ui_state().hub_shown && !ui_state().without_cloud; }
    std::string config() const { return test::read_file((dir_.path() / "config.json").wstring()); }
    // Whether a line of the activity log ends with the text.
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
    std::vector<std::wstring> log_lines() const {
        std::vector<std::wstring> out;
        HWND list = GetDlgItem(window_, kActivityLogId);
        for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; ++i) {
            wchar_t line[400] = {};
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
            out.emplace_back(line);
        }
        return out;
    }

    // The sandbox is declared before `dir_` and is therefore destroyed after it.
    test::ProfileSandbox profile_;  // the sync roots the sign-ins mount go here
    test::TempDir dir_;
    HWND window_ = nullptr;
};

TEST_F(SignIn, ByCodeEndsSignedInWithTheTokenStored) {
    const Account jo = new_account("jo.code@example.com");
    open_window();
    EXPECT_FALSE(ui_state().hub_shown);

    // A second click while the first request runs starts nothing.
    type(1101, jo.email);
    // Two clicks sent back to back, without pumping between them, must still produce exactly one
    // PIN request.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(1102, BN_CLICKED), 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(1102, BN_CLICKED), 0);
    EXPECT_EQ(shown_text(), text::kSendingCode);
    ASSERT_TRUE(until([] { return !service::auth_worker_busy() && shown_text() != text::kSendingCode; }));
    // A condition that never holds just pumps for 300 ms, giving a stray second request time to
    // reach the log before it is counted.
    until([] { return false; }, 300ms);
    EXPECT_EQ(logged_requests("action=app_auth_request_pin"), 1);
    EXPECT_FALSE(ui_state().attention) << shown_text();

    // Codes of the wrong length are refused here; a wrong one by the service.
    type(1103, "12345");
    command(1104);
    EXPECT_EQ(shown_text(), text::kNeedCode);
    EXPECT_TRUE(ui_state().attention);
    const std::string pin = pin_for(jo.email);
    ASSERT_EQ(pin.size(), 6u);
    // A six-digit code that is not the real PIN, so the service itself must refuse it with
    // `kWrongCode`.
    type(1103, pin == "000000" ? "111111" : "000000");  // six digits verify by themselves
    ASSERT_TRUE(until([] { return !service::auth_worker_busy() && shown_text() != text::kVerifyingCode; }));
    until([] { return false; }, 300ms);
    EXPECT_FALSE(signed_in());
    EXPECT_TRUE(ui_state().attention);
    EXPECT_EQ(shown_text(), text::kWrongCode);

    // The real PIN starts verification as soon as it is typed.
    type(1103, pin);
    ASSERT_TRUE(until(signed_in)) << shown_text();
    EXPECT_TRUE(logged(service::kLogSignedIn));
    const core::Settings s = core::settings_copy();
    EXPECT_EQ(s.customer_email, jo.email);
    EXPECT_EQ(s.account_uid, jo.account_uid);  // the service names the account: keep it
    // The token is checked in three places: the settings, config.json written in the JSON layout
    // shown, and the "SyncToken" registry value.
    ASSERT_TRUE(core::is_sync_token(s.sync_token));
    EXPECT_NE(config().find("\"sync_token\": \"" + s.sync_token + "\""), std::string::npos);
    EXPECT_EQ(core::reg_read_text(core::kCloudKey, core::kSyncTokenValue), core::utf8_to_wide(s.sync_token));
    ASSERT_EQ(s.saved_accounts.size(), 1u);
    EXPECT_EQ(s.saved_accounts[0].account_uid, jo.account_uid);
    for (int box : {1404, 1405, 1420}) EXPECT_TRUE(is_checked(GetDlgItem(window_, box))) << box;
    // The token never shows on screen or in the log.
    for (const std::wstring& line : log_lines()) EXPECT_EQ(line.find(core::utf8_to_wide(s.sync_token)), std::wstring::npos);
}

TEST_F(SignIn, ProfileSetupAndRefusalsDoNotSignIn) {
    const Account kyc = new_account("kyc.person@example.com", "kyc_required");
    open_window();
    // Clicking with an empty address is refused with `kNeedIdentifier` before any request.
    command(1102);
    EXPECT_EQ(shown_text(), text::kNeedIdentifier);
    EXPECT_TRUE(ui_state().attention);

    type(1101, kyc.email);
    command(1102);
    ASSERT_TRUE(until([] { return !service::auth_worker_busy() && shown_text() != text::kSendingCode; }));
    type(1103, pin_for(kyc.email));
    // A KYC answer switches to web setup and stores no token.
    ASSERT_TRUE(until([] { return shown_text() == text::kKycRequired; })) << shown_text();
    EXPECT_TRUE(ui_state().web_setup);
    EXPECT_FALSE(ui_state().attention);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(window_, 1105)));
    EXPECT_FALSE(signed_in());
    EXPECT_TRUE(core::settings_copy().sync_token.empty());

    // Completing in the web app opens it (no token yet: the plain page).
    command(1105);
    ASSERT_FALSE(opened().empty());
    EXPECT_EQ(opened().back(), core::utf8_to_wide(localcloud().plain) + L"/cloud_app.php");
}

TEST_F(SignIn, APastedTokenIsCheckedAndSignOutForgetsIt) {
    const Account pat = new_account("pat.token@example.com");
    open_window();
    // Line breaks and spaces around the token must be trimmed before the box is filled.
    put_on_clipboard(L"\r\n  " + core::utf8_to_wide(pat.token) + L"\r\n");
    command(1107);  // the empty box takes the clipboard's token
    EXPECT_EQ(core::wide_to_utf8([&] {
                  wchar_t box[300] = {};
                  GetDlgItemTextW(window_, 1106, box, 300);
                  return std::wstring(box);
              }()),
              pat.token);
    ASSERT_TRUE(until(signed_in)) << shown_text();
    EXPECT_EQ(core::settings_copy().account_uid, pat.account_uid);

    // The web vault gets the token along.
    command(1202);
    ASSERT_FALSE(opened().empty());
    EXPECT_NE(opened().back().find(L"/cloud_app.php?platform=windows&connect_token=tvcl_"), std::wstring::npos);

    // The service forgets the token; signing out still ends cleanly here.
    ASSERT_TRUE(test_api("revoke", R"({"token":")" + pat.token + R"("})"));
    command(1203);
    EXPECT_FALSE(ui_state().hub_shown);
    EXPECT_EQ(shown_text(), text::kSignedOut);
    const core::Settings s = core::settings_copy();
    EXPECT_TRUE(s.sync_token.empty());
    EXPECT_TRUE(s.saved_accounts.empty());
    EXPECT_EQ(core::reg_read_text(core::kCloudKey, core::kSyncTokenValue), L"");
    EXPECT_EQ(config().find(pat.token), std::string::npos);

    // A token the service no longer knows is refused with its answer.
    type(1106, pat.token);
    command(1107);
    ASSERT_TRUE(until([] { return !service::auth_worker_busy() && shown_text() != text::kCheckingToken; }));
    until([] { return false; }, 300ms);
    EXPECT_FALSE(signed_in());
    EXPECT_TRUE(ui_state().attention);
    // Too short or not a sync token: refused before any request.
    type(1106, "tvcl_12345678901234");
    command(1107);
    EXPECT_EQ(shown_text(), text::kNeedToken);
}

TEST_F(SignIn, BrowserApprovalCancelAndDecline) {
    const Account bo = new_account("bo.browser@example.com");
    open_window();
    // Returns everything after "user_code=" (10 characters) in the last opened URL, or an empty
    // string when there is none.
    const auto user_code_opened = [] {
        const std::vector<std::wstring> urls = opened();
        if (urls.empty()) return std::string();
        const std::wstring& url = urls.back();
        const std::size_t at = url.find(L"user_code=");
        return at == std::wstring::npos ? std::string() : core::wide_to_utf8(url.substr(at + 10));
    };
    const auto decide = [&](const std::string& code, const char* decision) {
        ASSERT_TRUE(test_api("device_decide", R"({"user_code":")" + code + R"(","decision":")" + decision +
                                                  R"(","email":")" + bo.email + R"("})"));
    };

    // Cancelled, then approved in the browser: the approval is ignored.
    command(1109);
    ASSERT_TRUE(until([&] { return !user_code_opened().empty(); })) << shown_text();
    std::string code = user_code_opened();
    EXPECT_NE(shown_text().find("(Code: " + code + ")"), std::string::npos) << shown_text();
    command(1109);
    EXPECT_EQ(shown_text(), text::kBrowserCancelled);
    decide(code, "approved");
    // Pumps for 3 s so a late approval has time to be noticed, and then checks that it was
    // ignored.
    until([] { return false; }, 3s);
    EXPECT_FALSE(ui_state().hub_shown);

    // Declined.
    command(1109);
    // Each new attempt is awaited until its code differs from the last one, so decisions never go
    // to an old request.
    ASSERT_TRUE(until([&] { return user_code_opened() != code; }));
    code = user_code_opened();
    decide(code, "denied");
    ASSERT_TRUE(until([] { return ui_state().attention; }, 10s)) << shown_text();
    EXPECT_FALSE(ui_state().hub_shown);

    // Expired before anyone decided.
    command(1109);
    ASSERT_TRUE(until([&] { return user_code_opened() != code; }));
    code = user_code_opened();
    decide(code, "expired");
    EXPECT_TRUE(until([] { return shown_text() == "Browser sign-in request expired."; }, 10s)) << shown_text();
    EXPECT_TRUE(ui_state().attention);
    EXPECT_FALSE(ui_state().hub_shown);

    // Approved while the hub polls.
    command(1109);
    ASSERT_TRUE(until([&] { return user_code_opened() != code; }));
    decide(user_code_opened(), "approved");
    ASSERT_TRUE(until(signed_in, 10s)) << shown_text();
    EXPECT_TRUE(logged(service::kLogSignedInByBrowser));
    EXPECT_EQ(core::settings_copy().account_uid, bo.account_uid);
}

TEST_F(SignIn, TheCareSessionSignsInAtStart) {
    const Account cy = new_account("cy.care@example.com");
    // The care token is written before the window opens, because the claim is made at start.
    core::reg_write_text(kSupportKey, L"CareAuthToken", core::utf8_to_wide(cy.care_token));
    // Unlinked from the care program: the claim goes without its token and is refused, quietly.
    core::reg_write_number(kSupportKey, L"CareUnlinkedOverride", 1);
    open_window();
    EXPECT_FALSE(ui_state().hub_shown);
    EXPECT_EQ(shown_text(), text::kAfterHandoff);
    EXPECT_FALSE(ui_state().attention);
    // The window is closed and reopened so the claim is made again at the next start, now with the
    // override gone.
    PostMessageW(window_, WM_COMMAND, 2108, 0);
    run_message_loop();

    core::reg_delete_value(HKEY_CURRENT_USER, kSupportKey, L"CareUnlinkedOverride");
    open_window();
    ASSERT_TRUE(until(signed_in)) << shown_text();
    EXPECT_TRUE(logged(service::kLogSignedInByHandoff));
    EXPECT_EQ(core::settings_copy().account_uid, cy.account_uid);
}

TEST_F(SignIn, AddAnotherAccountAndSwitchBack) {
    const Account first = new_account("first.saved@example.com");
    const Account second = new_account("second.saved@example.com");
    open_window();
    type(1106, first.token);
    command(1107);
    ASSERT_TRUE(until(signed_in));
    // Command 2117 shows the sign-in screen with `kAddAccount` and keeps the current account in
    // the saved list.
    command(2117);  // add or switch: the first account stays saved
    EXPECT_FALSE(ui_state().hub_shown);
    EXPECT_EQ(shown_text(), text::kAddAccount);
    type(1106, second.token);
    command(1107);
    ASSERT_TRUE(until(signed_in));
    core::Settings s = core::settings_copy();
    ASSERT_EQ(s.saved_accounts.size(), 2u);
    // The account signed in most recently sits first in the saved list.
    EXPECT_EQ(s.saved_accounts[0].account_uid, second.account_uid);

    // Command 2121 switches back at once, without a request: the token, account id and first saved
    // entry all return to the first account.
    command(2121);
    s = core::settings_copy();
    EXPECT_EQ(s.sync_token, first.token);
    EXPECT_EQ(s.account_uid, first.account_uid);
    EXPECT_EQ(s.saved_accounts[0].account_uid, first.account_uid);
    // The switch names the account at once; the account overview that follows adds its plan.
    const std::string line = core::wide_to_utf8(text_slots().connection_line);
    const std::string switched = service::switch_connection_line("Test Person", first.email);
    // Only the text before the first bullet separator is compared, because the plan appended later
    // may not have arrived yet.
    EXPECT_EQ(line.substr(0, line.find("  \u2022  ")), switched.substr(0, switched.find("  \u2022  "))) << line;
    command(2125);  // no sixth account: nothing happens
    EXPECT_EQ(core::settings_copy().sync_token, first.token);
}

}  // namespace
}  // namespace hub::ui

// The managed-device policy against localcloud: the machine-wide file and the policy worker.
#include "hub/core/policy_win.h"

#include <aclapi.h>
#include "hub/service/transport_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "hub/core/activity_notes.h"
#include "hub/core/locks_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "common/localcloud_win.h"
#include "common/test_env.h"

namespace hub::core {
namespace {

using hub::test::localcloud;
using hub::test::test_api;

// Takes the state lock and returns the settings block by value, so a test holds a snapshot to
// compare without keeping the lock while the code under test runs.
Settings block() {
    Lock lock(state_lock());
    return settings_block();
}

// Every test gets its own temporary ProgramData and config path, default settings, the localcloud
// service reached through the token-less transport, and a cleared fault list and request log. A
// message-only window is registered as the main window so that policy results posted to it can be
// drained with next_policy_result.
class Policy : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        // The policy file lives under %ProgramData%; each test gets its own.
        SetEnvironmentVariableW(L"ProgramData", dir_.path().wstring().c_str());
        // The policy folder must exist before write_policy_file runs, because an ofstream does not
        // create missing directories.
        std::filesystem::create_directories(dir_.path() / "TovixRMM");
        // The config file lives in the temporary folder, so config_saved tells whether anything
        // under test wrote the settings to disk.
        set_config_path((dir_.path() / "config.json").wstring());
        {
            Lock lock(state_lock());
            // The settings block is shared global state, so it is reset here to keep one test's
            // changes out of the next.
            settings_block() = Settings{};
        }
        hub::test::use_service_url(localcloud().plain);
        // All policy requests go through the transport that sends no token; the enrolment test
        // checks that no Authorization header reaches the service.
        set_policy_transport(hub::service::post_json_without_token);
        // Faults and the request log are cleared so that each test's request counts start at zero
        // and no earlier fault is still armed.
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        ASSERT_TRUE(test_api("requests/clear", "{}"));
        // With HWND_MESSAGE as its parent, the window is never shown but still receives posted
        // messages, which is all next_policy_result needs.
        window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        set_main_window(window_);
    }
    void TearDown() override {
        // The window is unregistered before it is destroyed, so the handle is no longer the main
        // window once it stops being valid.
        set_main_window(nullptr);
        DestroyWindow(window_);
    }

    void write_policy_file(std::string_view text) {
        // Binary mode writes the bytes exactly as given, so the byte-order mark in the first test
        // reaches the reader unchanged. Each call replaces the whole file.
        std::ofstream(dir_.path() / "TovixRMM" / "hub-policy.json", std::ios::binary) << text;
    }
    bool config_saved() const { return std::filesystem::exists(dir_.path() / "config.json"); }

    // The wParam of the next policy result posted to the main window; -1 when none came.
    int next_policy_result(DWORD wait_ms = 0) {
        // With the default wait of 0, the loop checks once and returns -1, because the elapsed
        // time is already at least 0. The DWORD subtraction stays correct across a tick-count
        // wrap. MsgWaitForMultipleObjects sleeps until a message is posted or 50 ms pass.
        const DWORD start = GetTickCount();
        MSG msg;
        for (;;) {
            if (PeekMessageW(&msg, window_, kMsgPolicyApplied, kMsgPolicyApplied, PM_REMOVE)) {
                return static_cast<int>(msg.wParam);
            }
            if (GetTickCount() - start >= wait_ms) return -1;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_POSTMESSAGE);
        }
    }

    // Returns -1 when the log cannot be read or has no requests array, so a failed query can never
    // pass for a count of 0 or 1.
    static std::int64_t logged_requests() {
        auto log = test_api("requests");
        const JsonNode* requests = log ? json_lookup(&log->root(), "requests") : nullptr;
        return requests ? static_cast<std::int64_t>(requests->count()) : -1;
    }

    hub::test::TempDir dir_;
    HWND window_ = nullptr;
};

TEST_F(Policy, FileMarksTheDeviceManagedWithoutSaving) {
    // The file starts with a UTF-8 byte-order mark and asks for a dark theme. The theme stays
    // System, focus moves to the business page, and the file's settings are applied without being
    // saved to config.json.
    write_policy_file("\xEF\xBB\xBF{\"is_b2b\":true,\"company_name\":\"Acme IT\",\"theme_mode\":\"dark\"}");
    apply_policy_file();
    const Settings s = block();
    EXPECT_TRUE(s.is_b2b_managed);
    EXPECT_EQ(s.b2b_company_name, "Acme IT");
    EXPECT_EQ(s.entry_focus, "b2b");
    EXPECT_EQ(s.theme, Theme::System);
    EXPECT_FALSE(config_saved());
}

// Where no management agent locked the folder down, any user could have written the file: it may
// name the business, but not the service, the account or the backed-up folders.
TEST_F(Policy, AFileUsersCanWriteCannotChangeTheServiceOrTheAccount) {
    // The test user writes this file, so it is not admin-only. Besides the business keys, it
    // carries a service URL, a token, an account and backup folders.
    write_policy_file(R"({"is_b2b":true,"company_name":"Acme IT","server_url":"http://attacker.example",
        "sync_token":"tvcl_theirs","account_uid":"acct_theirs","backup_desktop":true,
        "custom_backup_folders":["C:\\Users\\Public\\Drop"]})");
    const std::wstring path = policy_file_path();
    const auto file = read_object_security(path);
    // The folder is the policy path cut at its last backslash.
    const auto folder = read_object_security(path.substr(0, path.find_last_of(L'\\')));
    // What this system's security calls report, for the record (Wine: the creating user owns both).
    std::printf("policy file: %s\npolicy folder: %s\n", file ? describe_security(*file).c_str() : "(unreadable)",
                folder ? describe_security(*folder).c_str() : "(unreadable)");
    // The creating user owns the file and can write it, so it must not count as protected.
    EXPECT_FALSE(policy_file_protected(path));

    std::vector<std::string> lines;
    // The sink captures activity lines by reference. It is reset to empty afterwards, because a
    // later call would otherwise write into a vector that no longer exists.
    set_activity_sink([&](std::string_view line) { lines.emplace_back(line); });
    const Settings before = block();
    apply_policy_file();
    apply_policy_file();  // the 90-second timer: no second line
    set_activity_sink({});
    const Settings s = block();
    EXPECT_TRUE(s.is_b2b_managed);
    EXPECT_EQ(s.b2b_company_name, "Acme IT");
    EXPECT_EQ(s.service_url, before.service_url);
    EXPECT_EQ(s.sync_token, before.sync_token);
    EXPECT_EQ(s.account_uid, before.account_uid);
    EXPECT_EQ(s.backup_desktop, before.backup_desktop);
    EXPECT_TRUE(s.custom_backup_folders.empty());
    // Two applications of the same file must log the ignored keys only once.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("were ignored"), std::string::npos) << lines[0];
}

// Gives the object to Administrators with a DACL that lets only SYSTEM and Administrators write,
// as a management agent would; false when this system does not take it.
bool lock_down(const std::wstring& path) {
    // Every SID buffer has the maximum SID size. The size is reset before each CreateWellKnownSid
    // call because that argument is both input and output.
    BYTE admins[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE], users[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(admins);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
    size = sizeof(system);
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
    size = sizeof(users);
    CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size);
    EXPLICIT_ACCESSW access[3] = {};
    // SYSTEM and Administrators get full access; Users get read access only.
    const std::pair<BYTE*, DWORD> grants[] = {{system, GENERIC_ALL}, {admins, GENERIC_ALL}, {users, GENERIC_READ}};
    for (int i = 0; i < 3; ++i) {
        access[i].grfAccessPermissions = grants[i].second;
        // SET_ACCESS replaces whatever the trustee had. Because SetEntriesInAclW is given no old
        // ACL, the result holds exactly these three entries.
        access[i].grfAccessMode = SET_ACCESS;
        access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(grants[i].first);
    }
    PACL acl = nullptr;
    if (SetEntriesInAclW(3, access, nullptr, &acl) != ERROR_SUCCESS) return false;
    // Administrators become the owner. The protected-DACL flag stops entries inherited from the
    // parent, such as ProgramData's own, from being added back.
    const DWORD result = SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                   PROTECTED_DACL_SECURITY_INFORMATION,
                                               admins, nullptr, acl, nullptr);
    // SetEntriesInAclW allocates the new ACL with LocalAlloc, so it is freed here whether or not
    // the call succeeded.
    LocalFree(acl);
    return result == ERROR_SUCCESS;
}

// The same file, locked down as a management agent leaves it, is the agent's word.
TEST_F(Policy, AFileOnlyAdministratorsCanWriteMayChangeTheService) {
    write_policy_file(R"({"is_b2b":true,"server_url":"https://rmm.example","sync_token":"tvcl_managed"})");
    const std::wstring path = policy_file_path();
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    // Both the file and its folder are locked down, and policy_file_protected must then agree;
    // otherwise the test skips rather than fails.
    if (!lock_down(path) || !lock_down(folder) || !policy_file_protected(path)) {
        const auto now = read_object_security(path);
        GTEST_SKIP() << "this system keeps no owner or DACL that was set: "
                     << (now ? describe_security(*now) : std::string("(unreadable)"));
    }
    apply_policy_file();
    EXPECT_EQ(block().service_url, "https://rmm.example");
    EXPECT_EQ(block().sync_token, "tvcl_managed");
}

TEST_F(Policy, UnusableFilesAreIgnored) {
    const Settings before = block();
    // This is a valid object padded with 8 << 20 = 8,388,608 spaces, so only its size can make it
    // unusable.
    const std::string oversized = "{\"is_b2b\":true}" + std::string((std::size_t{8} << 20), ' ');
    // The cases are an empty file, an array, a bare string and text that is not JSON, plus the
    // oversized object. Each must leave the settings exactly as they were, and so must a missing
    // file.
    const std::string cases[] = {"", "[{\"is_b2b\":true}]", "\"is_b2b\"", "is_b2b: true", oversized};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        write_policy_file(text);
        apply_policy_file();
        EXPECT_TRUE(block() == before);
    }
    std::filesystem::remove(dir_.path() / "TovixRMM" / "hub-policy.json");
    apply_policy_file();
    EXPECT_TRUE(block() == before);
}

TEST_F(Policy, AnEnrolmentCodeFetchesAppliesAndSavesTheServicePolicy) {
    const auto enrolled = test_api("enrolments", R"({"company_enroll":"ACME-42",
        "policy":{"company_name":"Acme IT","modules":{"cloud":false,"fendrix":false}}})");
    ASSERT_TRUE(enrolled);
    // localcloud assigns the company id at enrolment; the test reads it back to check that it is
    // copied into the settings.
    const std::int64_t company_id = json_get_int(json_lookup(&enrolled->root(), "policy"), "company_id", 0);
    EXPECT_GT(company_id, 0);
    {
        Lock lock(state_lock());
        settings_block().b2b_company_enroll = "ACME-42";
        // A sync token is present so that the request log can show it is never sent: there is no
        // Authorization header, and the body length matches a body holding only the action and the
        // code.
        settings_block().sync_token = "tvcl_never_sent_to_the_policy_service";
    }
    // run_policy_worker runs the request in place and returns 1 on success. It has already posted
    // the result, so next_policy_result finds it without waiting.
    EXPECT_EQ(run_policy_worker(), 1u);
    EXPECT_EQ(next_policy_result(), 1);

    const Settings s = block();
    EXPECT_TRUE(s.is_b2b_managed);
    EXPECT_EQ(s.b2b_company_name, "Acme IT");
    EXPECT_EQ(s.b2b_company_id, company_id);
    // The modules map turns cloud off, and it turns fendrix off, which shows up as
    // b2b_allow_shield being false.
    EXPECT_FALSE(s.b2b_allow_cloud);
    EXPECT_FALSE(s.b2b_allow_shield);
    ASSERT_TRUE(config_saved());
    auto saved = read_whole_file((dir_.path() / "config.json").wstring());
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("Acme IT"), std::string::npos);

    auto log = test_api("requests");
    ASSERT_TRUE(log);
    const JsonNode* requests = json_lookup(&log->root(), "requests");
    ASSERT_EQ(requests->count(), 1u);
    const JsonNode& request = requests->items()[0];
    const JsonNode* headers = json_lookup(&request, "headers");
    EXPECT_EQ(json_get_string(&request, "method", ""), "POST");
    EXPECT_EQ(json_get_string(&request, "path", ""), "/remote_api.php");
    EXPECT_EQ(json_get_string(headers, "Authorization", "(none)"), "(none)");
    EXPECT_EQ(json_get_string(headers, "Content-Type", ""), "application/json; charset=utf-8");
    // 57 bytes, the exact length of a body with just the action and the enrolment code, so no
    // token or other field was added.
    EXPECT_EQ(json_get_int(&request, "body_len", 0),
              static_cast<std::int64_t>(std::string_view(R"({"action":"hub_device_policy","company_enroll":"ACME-42"})").size()));
}

TEST_F(Policy, RefusedOrUnreadableAnswersApplyNothing) {
    ASSERT_TRUE(test_api("enrolments", R"({"company_enroll":"ACME-42","policy":{"company_name":"Acme IT"}})"));
    // The cases are a 500 carrying an otherwise good answer, a bare 403, a 200 whose ok is false,
    // a body that is not JSON, and a cut-off response. Each starts from fresh settings that hold
    // only the code.
    const std::string cases[] = {
        R"({"action":"remote_api.php","kind":"status","status":500,"answer":{"ok":true,"is_b2b":true,"company_name":"Bad"}})",
        R"({"action":"remote_api.php","kind":"status","status":403})",
        R"({"action":"remote_api.php","kind":"status","status":200,"answer":{"ok":false,"is_b2b":true,"company_name":"Bad"}})",
        R"({"action":"remote_api.php","kind":"non_json"})",
        R"({"action":"remote_api.php","kind":"truncate"})",
    };
    for (const std::string& fault : cases) {
        SCOPED_TRACE(fault);
        {
            Lock lock(state_lock());
            settings_block() = Settings{};
            settings_block().b2b_company_enroll = "ACME-42";
        }
        ASSERT_TRUE(test_api("faults", fault));
        // A refused answer gives 0 both as the return value and as the posted result, and nothing
        // is applied or saved.
        EXPECT_EQ(run_policy_worker(), 0u);
        EXPECT_EQ(next_policy_result(), 0);
        EXPECT_FALSE(block().is_b2b_managed);
        EXPECT_EQ(block().b2b_company_name, "");
        EXPECT_FALSE(config_saved());
    }
}

TEST_F(Policy, TheWorkerStartsOnlyWhenThereIsSomethingToAskAndOneAtATime) {
    // Neither managed nor enrolled: nothing starts, nothing is sent.
    EXPECT_FALSE(start_policy_worker());
    // Waits 300 ms to make sure the refused start posts no result at all.
    EXPECT_EQ(next_policy_result(300), -1);

    ASSERT_TRUE(test_api("enrolments", R"({"company_enroll":"ACME-42"})"));
    // The answer is held back for 1.5 s, so the first worker is still waiting when the second
    // start is tried.
    ASSERT_TRUE(test_api("faults", R"({"action":"remote_api.php","kind":"delay","delay_ms":1500})"));
    {
        Lock lock(state_lock());
        settings_block().b2b_company_enroll = "ACME-42";
    }
    ASSERT_TRUE(start_policy_worker());
    EXPECT_FALSE(start_policy_worker()) << "a second worker while the first waits for its answer";
    EXPECT_EQ(next_policy_result(20000), 1);
    EXPECT_EQ(logged_requests(), 1);

    // Once it is done the next one may start; a managed device without a code sends nothing.
    {
        Lock lock(state_lock());
        settings_block().b2b_company_enroll.clear();
        settings_block().is_b2b_managed = true;
    }
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    bool started = false;
    // A start may still be refused for a moment after the first result arrives, so it is retried
    // up to 100 times, 20 ms apart, about 2 s in all.
    for (int i = 0; i < 100 && !started; ++i) {
        started = start_policy_worker();
        if (!started) Sleep(20);
    }
    ASSERT_TRUE(started);
    // A managed device with no code still runs the worker, which posts 0 and sends no request.
    EXPECT_EQ(next_policy_result(20000), 0);
    EXPECT_EQ(logged_requests(), 0);
}

}  // namespace
}  // namespace hub::core

// The update check end to end: the window in this process, "Check Now" (1407) against localcloud's
// release, and what a manual check reports, asks and fetches.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/support/update.h"
#include "hub/support/update_win.h"
#include "hub/ui/main_window_win.h"
#include "common/localcloud_win.h"
#include "common/message_box_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::support {
namespace {

using namespace std::chrono_literals;
using test::localcloud;
using test::test_api;

class UpdateCheck : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        ASSERT_TRUE(test_api("requests/clear", "{}"));
        ASSERT_TRUE(test_api("release", R"({"build":510,"version":"5.4.1"})"));
        core::set_config_path((dir_.path() / "config.json").wstring());
        {
            core::Lock lock(core::state_lock());
            core::settings_block() = core::Settings{};
            core::settings_block().auto_update = false;  // the start-up check ends at once
        }
        test::use_service_url(localcloud().plain);
        window_ = ui::create_main_window(GetModuleHandleW(nullptr), false);
        ASSERT_TRUE(window_);
        // Past the start-up check (timer 4003), so Check Now is not refused as a second check.
        until([] { return false; }, 1800ms);
        ASSERT_TRUE(until([] { return !update_check_running(); }));
        ASSERT_TRUE(test_api("requests/clear", "{}"));
    }
    void TearDown() override {
        if (IsWindow(window_)) {
            PostMessageW(window_, WM_COMMAND, 2108, 0);
            ui::run_message_loop();
        }
    }
    static bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
        return test::eventually([&] {
            test::pump_messages();
            return condition();
        }, limit);
    }
    // Check Now, its box answered; the box's text.
    std::string check_now() {
        test::BoxAnswer ok(core::utf8_to_wide(update_text::kCaption), IDOK);
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(1407, BN_CLICKED), 0);
        EXPECT_EQ(core::wide_to_utf8(ui::text_slots().status_line), update_text::kChecking);
        until([&] { return ok.finished(); }, 40s);
        return ok.wait();
    }
    static int requests_for(std::string_view part) {
        int n = 0;
        for (const test::LoggedRequest& r : test::logged_requests()) {
            n += (r.path + "?" + r.query).find(part) != std::string::npos;
        }
        return n;
    }
    // Files the download left beside the program.
    static int leftovers() {
        int n = 0;
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        const std::filesystem::path program(path);
        for (const auto& e : std::filesystem::directory_iterator(program.parent_path())) {
            n += e.path().filename().wstring().find(L".upd.") != std::wstring::npos;
        }
        return n;
    }

    test::TempDir dir_;
    HWND window_ = nullptr;
};

TEST_F(UpdateCheck, TheRunningBuildIsTheLatestAndNothingIsFetched) {
    EXPECT_EQ(check_now(), update_text::kLatest);
    EXPECT_EQ(core::wide_to_utf8(ui::text_slots().status_line), update_text::kLatest);
    EXPECT_EQ(requests_for("action=app_release_manifest"), 1);
    EXPECT_EQ(requests_for("meta=1"), 1);
    EXPECT_EQ(requests_for("/downloads/") + requests_for("update_win_exe"), 0);

    // A newer build without a usable digest is not fetched either.
    ASSERT_TRUE(test_api("release", R"({"build":512,"version":"5.4.2","exe_sha256":"abc"})"));
    EXPECT_EQ(check_now(), update_text::kLatest);
    EXPECT_EQ(requests_for("/downloads/") + requests_for("update_win_exe"), 0);
}

TEST_F(UpdateCheck, AnUnreachableServiceIsSaidSo) {
    test::use_service_url("http://127.0.0.1:9");
    EXPECT_EQ(check_now(), update_text::kUnreachable);
}

TEST_F(UpdateCheck, AnUnsignedBuildIsRefusedAndNotFetchedAgainAutomatically) {
    // An image of the right size and digest, but without a signature.
    std::string image = "MZ" + std::string(20'000, '\x01');
    const std::string b64 = test::base64(image);
    ASSERT_TRUE(test_api("downloads", R"({"name":"TovixCloud.exe","content_b64":")" + b64 + R"("})"));
    ASSERT_TRUE(test_api("release", R"({"build":512,"version":"5.4.2","exe_name":"TovixCloud.exe"})"));
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(1407, BN_CLICKED), 0);
    ASSERT_TRUE(until([] { return !update_check_running(); }));
    EXPECT_EQ(requests_for("/downloads/TovixCloud.exe"), 1);
    EXPECT_EQ(leftovers(), 0);
    // The automatic check skips the digest that failed this run.
    {
        core::Lock lock(core::state_lock());
        core::settings_block().auto_update = true;
    }
    ASSERT_TRUE(check_for_updates(false));
    ASSERT_TRUE(until([] { return !update_check_running(); }));
    EXPECT_EQ(requests_for("/downloads/TovixCloud.exe"), 1);
}

TEST_F(UpdateCheck, AFileThatIsNotTheAnnouncedSignedBuildIsRefused) {
    const std::string signed_bytes = test::read_file(test::build_path(L"signed\\started_signed.exe"));
    const std::string tampered = test::read_file(test::build_path(L"signed\\started_tampered.exe"));
    ASSERT_FALSE(signed_bytes.empty());
    const std::string host = localcloud().plain.substr(std::string("http://127.0.0.1").size());  // ":PORT"
    {
        core::Lock lock(core::state_lock());
        core::settings_block().sync_token = "tvcl_update_token_must_stay_home";
    }
    struct Case {
        const char* name;
        const std::string* bytes;  // served; nothing: 404
        std::string release;       // the /_test/release body
        const char* fault;         // a fault on the download, or nothing
    };
    const std::string digest_of_other = std::string(R"("exe_sha256":")") + test::sha256_hex("other") + "\"";
    const Case cases[] = {
        {"another digest", &signed_bytes, R"({"build":512,"exe_name":"TovixCloud.exe",)" + digest_of_other + "}", nullptr},
        {"tampered after signing", &tampered, R"({"build":513,"exe_name":"TovixCloud.exe"})", nullptr},
        {"cut short", &signed_bytes, R"({"build":514,"exe_name":"TovixCloud.exe"})", "truncate"},
        {"missing", nullptr,
         R"({"build":515,"exe_name":"","exe_sha256":")" + test::sha256_hex(signed_bytes) +
             R"(","update_exe_url":"http://localhost)" + host + R"(/downloads/Gone.exe"})",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes) ASSERT_TRUE(test::serve_download("TovixCloud.exe", *c.bytes));
        ASSERT_TRUE(test_api("release", c.release));
        if (c.fault) {
            ASSERT_TRUE(test_api("faults", std::string(R"({"action":"/downloads/TovixCloud.exe","kind":")") + c.fault + R"("})"));
        }
        ASSERT_TRUE(test_api("requests/clear", "{}"));
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(1407, BN_CLICKED), 0);
        ASSERT_TRUE(until([] { return !update_check_running(); }));
        EXPECT_EQ(requests_for("/downloads/"), 1);
        EXPECT_EQ(leftovers(), 0);
        ASSERT_TRUE(test_api("faults/clear", "{}"));
    }
    // The last release named the service by another host name: no token went there.
    for (const test::LoggedRequest& r : test::logged_requests()) {
        if (r.path.starts_with("/downloads/")) EXPECT_TRUE(r.authorization.empty()) << r.path;
    }
}

}  // namespace
}  // namespace hub::support

// What starts sync passes in the running hub: the real TovixCloud.exe, signed in to a fresh
// localcloud account with a sync root of its own, brings a vault file down when another program
// asks it to refresh (WM_APP+27, wParam 0) and sends a file written into the root up by itself
// (the change watcher, then the 5 s timer).
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/on_demand_win.h"
#include "common/localcloud_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::ui {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::localcloud;
using test::test_api;

TEST(SyncTriggers, ARefreshRequestAndAChangeInTheRootStartPasses) {
    ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
    ASSERT_FALSE(test::find_window(core::kMainWindowClass)) << "another hub is running";
    const std::string email = "sync.triggers." + std::to_string(GetTickCount64()) + "@example.com";
    const auto account = test_api("accounts", R"({"email":")" + email + R"("})");
    ASSERT_TRUE(account);
    const std::string token(core::json_get_string(&account->root(), "token", ""));
    const std::string uid(core::json_get_string(core::json_lookup(&account->root(), "account"), "account_uid", ""));
    test::use_service_url(localcloud().plain);
    test::use_sync_token(token);
    core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);

    test::TempDir dir;
    test::ProfileSandbox profile;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    SetEnvironmentVariableW(core::kDataDirOverride, data.wstring().c_str());
    test::write_file((data / "config.json").wstring(), R"({"server_url":")" + localcloud().plain + R"(","sync_token":")" +
                                                           token + R"(","account_uid":")" + uid + R"(","customer_email":")" +
                                                           email + R"("})");
    test::ChildProcess hub;
    ASSERT_TRUE(hub.start(test::build_path(L"..\\bin\\TovixCloud.exe"), L"--minimized"));
    HWND window = nullptr;
    ASSERT_TRUE(eventually([&] { return (window = test::find_window(core::kMainWindowClass, hub.pid())) != nullptr; }));
    const std::wstring root = profile.path() + L"\\Tovix Cloud";
    ASSERT_TRUE(eventually([&] { return test::file_exists(root + L"\\.tovix-root"); }, 30s)) << "the root is bound";

    // Another program (a one-shot command) asks for a refresh: the pass brings the file down.
    Sleep(3000);  // past the first pass of the mount
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    ASSERT_FALSE(test::put_vault_file(token, "/From the web.txt", "web").empty());
    PostMessageW(window, WM_APP + 27, 0, 0);
    EXPECT_TRUE(eventually([&] { return test::read_file(root + L"\\From the web.txt") == "web"; }, 30s));
    bool asked = false;
    for (const test::LoggedRequest& r : test::logged_requests()) asked |= r.query == "action=manifest&limit=25000";
    EXPECT_TRUE(asked) << "a pass ran on the request";

    // A file written into the root goes up without being asked.
    Sleep(3000);  // the watcher stays quiet for 2.5 s after a pass
    ASSERT_TRUE(test::write_file(root + L"\\From the disk.txt", "disk"));
    EXPECT_TRUE(eventually([&] { return drive::resolve_item("/From the disk.txt").has_value(); }, 40s));

    PostMessageW(window, WM_COMMAND, 2108, 0);
    EXPECT_TRUE(hub.wait(30s).has_value());
    SetEnvironmentVariableW(core::kDataDirOverride, nullptr);
    core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
    core::reg_delete_value(HKEY_CURRENT_USER, core::kRunKey, core::kRunValue);
    test::use_sync_token("");
}

}  // namespace
}  // namespace hub::ui

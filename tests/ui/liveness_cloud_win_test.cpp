// The user-interface thread never waits on the network: with every answer of the service held
// back for 20 s, the hub's window keeps answering messages.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "hub/core/startup_win.h"
#include "hub/ui/main_window_win.h"
#include "common/localcloud_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::ui {
namespace {

using namespace std::chrono_literals;

// The policy request reached the service and is being held back: it has taken one of the
// delay faults (requests are logged only once answered).
bool policy_request_held() {
    auto faults = test::test_api("faults");
    if (!faults) return false;
    const auto* list = core::json_lookup(&faults->root(), "faults");
    if (!list || list->count() == 0) return true;
    return core::json_get_int(&list->items()[0], "count", 50) < 50;
}

TEST(Liveness, WindowAnswersWhileTheServiceStalls) {
    ASSERT_FALSE(test::localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
    ASSERT_TRUE(test::test_api("faults/clear", "{}"));
    ASSERT_TRUE(test::test_api("requests/clear", "{}"));
    ASSERT_TRUE(test::test_api("enrolments", R"({"company_enroll":"LIVE-1","policy":{"company_name":"Live Ltd"}})"));
    ASSERT_TRUE(test::test_api("faults", R"({"action":"*","kind":"delay","delay_ms":20000,"count":50})"));

    test::TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    test::write_file((data / "config.json").wstring(),
                     "{\"server_url\":\"" + test::localcloud().plain + "\",\"b2b_company_enroll\":\"LIVE-1\"}");
    SetEnvironmentVariableW(core::kDataDirOverride, data.wstring().c_str());

    test::ChildProcess hub;
    ASSERT_TRUE(hub.start(test::build_path(L"..\\bin\\TovixCloud.exe"), L""));
    HWND window = nullptr;
    ASSERT_TRUE(test::eventually([&] { return (window = test::find_window(core::kMainWindowClass, hub.pid())) != nullptr; }));
    // The policy worker has asked and is waiting for its answer.
    ASSERT_TRUE(test::eventually(policy_request_held, 10s));

    int answered = 0;
    const auto end = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < end) {
        DWORD_PTR result = 0;
        const LRESULT ok = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result);
        ASSERT_NE(ok, 0) << "the window did not answer within 1 s";
        ++answered;
        Sleep(200);
    }
    EXPECT_GT(answered, 20);

    // Exit ends the hub at once, whatever its workers are waiting for.
    PostMessageW(window, WM_COMMAND, kCmdExit, 0);
    EXPECT_EQ(hub.wait(20s), std::optional<DWORD>(0));
    SetEnvironmentVariableW(core::kDataDirOverride, nullptr);
    test::test_api("faults/clear", "{}");
}

}  // namespace
}  // namespace hub::ui

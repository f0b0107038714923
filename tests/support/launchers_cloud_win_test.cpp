// The support tool and mover launchers end to end: the window in this process, its commands, and
// localcloud serving signed, spoilt and unsigned copies of a stand-in program that records how it
// was started. Each test checks what was fetched (and without the token), what was started, from
// where and with which command line, and what the Support tab says.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/service/browser_win.h"
#include "hub/service/transport_win.h"
#include "hub/support/launchers.h"
#include "hub/ui/main_window_win.h"
#include "common/localcloud_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::support {
namespace {

using namespace std::chrono_literals;
using test::localcloud;
using test::test_api;
namespace fs = std::filesystem;

// Runs the support and mover launchers end to end through the main window's commands, in this
// process, with localcloud serving the downloads and logging every request. The fixture resets
// faults, settings, the data folder, both launcher folders and the served programs. It then swaps
// the browser opener for a recorder and creates the window. Each started program writes a line
// with its quoted path, a tab and its folder to the file named in TOVIX_STARTED_LOG, which started
// reads back. until and run_until_said pump the window's messages between polls.
std::mutex g_opened_mutex;
std::vector<std::wstring> g_opened;
// Records each URL the launchers open; the mutex guards every read and write of g_opened.
void record_opened(const std::wstring& url) {
    std::lock_guard<std::mutex> guard(g_opened_mutex);
    g_opened.push_back(url);
}
// Returns a copy, so callers can read it without holding the lock.
std::vector<std::wstring> opened() {
    std::lock_guard<std::mutex> guard(g_opened_mutex);
    return g_opened;
}

// Reads one of the prebuilt programs from the build's signed folder.
std::string program_bytes(const wchar_t* copy) {
    return test::read_file(test::build_path(std::wstring(L"signed\\") + copy));
}

// A failed ASSERT returns only from this helper, so the calling test keeps running.
void serve(const std::string& name, const std::string& bytes) { ASSERT_TRUE(test::serve_download(name, bytes)); }

fs::path local_app_data() {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return fs::path(path);
}

class Launchers : public testing::Test {
protected:
    void SetUp() override {
        // localcloud's URL must be known before anything else can be set up.
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        core::use_data_folder((dir_.path() / "data").wstring());
        core::set_config_path((dir_.path() / "data" / "config.json").wstring());
        {
            core::Lock lock(core::state_lock());
            core::settings_block() = core::Settings{};
            // Set to a value the downloads can be checked against: no download request may carry
            // it.
            core::settings_block().sync_token = "tvcl_launchers_never_sent_to_downloads";
        }
        test::use_service_url(localcloud().plain);
        std::error_code ignored;
        fs::remove_all(local_app_data() / "Tovix" / "Support", ignored);
        fs::remove_all(local_app_data() / "TovixPCMover", ignored);
        log_ = (dir_.path() / "started.log").wstring();
        SetEnvironmentVariableW(L"TOVIX_STARTED_LOG", log_.c_str());
        serve("Tovix-Support.exe", program_bytes(L"started_signed.exe"));
        serve("Tovix-PC-Mover.exe", program_bytes(L"started_signed.exe"));
        {
            std::lock_guard<std::mutex> guard(g_opened_mutex);
            g_opened.clear();
        }
        // The recorder is installed before the window is created, and requests/clear comes last so
        // that setup's own requests are not counted.
        service::set_browser_opener(record_opened);
        window_ = ui::create_main_window(GetModuleHandleW(nullptr), false);
        ASSERT_TRUE(window_);
        ASSERT_TRUE(test_api("requests/clear", "{}"));
    }
    void TearDown() override {
        // The command is posted and the loop run only when the window still exists.
        if (IsWindow(window_)) {
            PostMessageW(window_, WM_COMMAND, 2108, 0);
            ui::run_message_loop();
        }
        // Restores the process-wide opener and environment so later tests start clean.
        service::set_browser_opener(nullptr);
        SetEnvironmentVariableW(L"TOVIX_STARTED_LOG", nullptr);
        std::error_code ignored;
        fs::remove_all(local_app_data() / "Tovix" / "Support", ignored);
        fs::remove_all(local_app_data() / "TovixPCMover", ignored);
    }
    // Each poll pumps messages before it checks the condition. The default limit is 20 seconds.
    static bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
        return test::eventually([&] {
            test::pump_messages();
            return condition();
        }, limit);
    }
    // Sent as a button click and handled before SendMessageW returns.
    void command(int id) { SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    static std::string support_text() { return core::wide_to_utf8(ui::text_slots().support_status); }
    std::vector<std::string> started() const {
        std::vector<std::string> lines;
        const std::string text = test::read_file(log_);
        std::size_t start = 0;
        // A last line with no newline yet is left out, so a line still being written is never
        // read.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    static std::vector<test::LoggedRequest> downloads() {
        std::vector<test::LoggedRequest> out;
        for (const test::LoggedRequest& r : test::logged_requests()) {
            if (r.path.starts_with("/downloads/")) out.push_back(r);
        }
        return out;
    }
    // Runs a support launcher command (pressed again while the last run is still ending) until its
    // last message came: started (code 0) or a failure text.
    void run_until_said(int id, std::string_view text) {
        // For id 1535 the first press is enough. Other ids are pressed again until the support
        // text reads kSupportPreparing, which covers a press that lands while the last run is
        // still ending. The final wait prints the actual text on failure.
        ASSERT_TRUE(until([&] {
            command(id);
            return id == 1535 || support_text() == kSupportPreparing;
        }));
        ASSERT_TRUE(until([&] { return support_text() == text; })) << support_text();
    }

    test::TempDir dir_;
    std::wstring log_;
    HWND window_ = nullptr;
};

std::string started_text(Launcher launcher) { return launcher_text(launcher, kLaunchStarted, ""); }
std::string failed_text(Launcher launcher) {
    return launcher_text(launcher, failure_code(launcher), localcloud().plain.substr(std::string("http://").size()));
}

TEST_F(Launchers, TheSupportToolIsFetchedOnceCheckedAndStartedFromItsFolder) {
    const fs::path folder = local_app_data() / "Tovix" / "Support";
    const fs::path tool = folder / "Tovix-Support.exe";
    run_until_said(1530, started_text(Launcher::Support));
    ASSERT_EQ(downloads().size(), 1u);
    EXPECT_EQ(downloads()[0].path, "/downloads/Tovix-Support.exe");
    // The download carried no Authorization header, so the sync token stayed out of it.
    EXPECT_TRUE(downloads()[0].authorization.empty());
    ASSERT_TRUE(until([&] { return started().size() == 1; }));
    // The tool was started by its quoted full path, with its own folder as the working folder.
    EXPECT_EQ(started()[0], "\"" + core::wide_to_utf8(tool.wstring()) + "\"\t" + core::wide_to_utf8(folder.wstring()));
    EXPECT_EQ(core::wide_to_utf8(ui::text_slots().status_line), started_text(Launcher::Support));

    // The signed copy is used again without the network; the refresh fetches it first.
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    run_until_said(1530, started_text(Launcher::Support));
    ASSERT_TRUE(until([&] { return started().size() == 2; }));
    // A second run reuses the verified copy with no request, while 1531 fetches it again.
    EXPECT_TRUE(downloads().empty());
    run_until_said(1531, started_text(Launcher::Support));
    ASSERT_TRUE(until([&] { return started().size() == 3; }));
    EXPECT_EQ(downloads().size(), 1u);

    // A cached copy spoilt since, and a DLL planted beside it: fetched again, the DLL gone first.
    ASSERT_TRUE(test::write_file(tool.wstring(), program_bytes(L"started_tampered.exe")));
    ASSERT_TRUE(test::write_file((folder / "version.dll").wstring(), "not a library"));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    run_until_said(1530, started_text(Launcher::Support));
    // The failure message adds the text, the count and the raw log to help trace a missed start.
    ASSERT_TRUE(until([&] { return started().size() == 4; })) << support_text() << " " << started().size() << " "
                                                               << test::read_file(log_);
    EXPECT_EQ(downloads().size(), 1u);
    // The planted DLL is removed and the tampered copy is replaced by the signed bytes.
    EXPECT_FALSE(fs::exists(folder / "version.dll"));
    EXPECT_EQ(test::read_file(tool.wstring()), program_bytes(L"started_signed.exe"));
}

TEST_F(Launchers, AToolThatCannotBeFetchedOrVerifiedStartsNothingAndOpensThePage) {
    struct Case {
        const char* name;
        const wchar_t* served;  // nothing: the download is missing (404)
    };
    for (const Case& c : {Case{"tampered", L"started_tampered.exe"}, Case{"unsigned", L"started_unsigned.exe"},
                          Case{"missing", nullptr}}) {
        SCOPED_TRACE(c.name);
        if (c.served) {
            serve("Tovix-Support.exe", program_bytes(c.served));
        } else {
            ASSERT_TRUE(test_api("downloads", R"({"name":"Tovix-Support.exe","remove":true})"));
        }
        // Taken before each case, so each case expects exactly one more opened page.
        const std::size_t pages = opened().size();
        run_until_said(1530, failed_text(Launcher::Support));
        ASSERT_TRUE(until([&] { return opened().size() == pages + 1; }));
        EXPECT_EQ(core::wide_to_utf8(opened().back()), localcloud().plain + "/support");
        // A copy that failed to fetch or to verify is not left on disk.
        EXPECT_FALSE(fs::exists(local_app_data() / "Tovix" / "Support" / "Tovix-Support.exe"));
    }
    EXPECT_TRUE(started().empty());
}

TEST_F(Launchers, AVerifiedToolThatWillNotStartIsReportedAndThePageOpens) {
    serve("Tovix-Support.exe", program_bytes(L"dll_signed.exe"));
    // A verified program that fails to start gets its own code, and the extra true argument adds
    // to the text.
    const std::string text = launcher_text(Launcher::Support, kLaunchSupportFailed,
                                           localcloud().plain.substr(std::string("http://").size()), true);
    run_until_said(1530, text);
    ASSERT_TRUE(until([&] { return opened().size() == 1; }));
    EXPECT_EQ(core::wide_to_utf8(opened()[0]), localcloud().plain + "/support");
    EXPECT_TRUE(started().empty());
}

TEST_F(Launchers, TheMoverStartsFromTheDataFolderOnlyWhereAllowed) {
    const fs::path bin = dir_.path() / "data" / "bin";
    run_until_said(1535, started_text(Launcher::Mover));
    ASSERT_TRUE(until([&] { return started().size() == 1; }));
    // The mover is placed in the data folder's bin and started from there.
    EXPECT_EQ(started()[0], "\"" + core::wide_to_utf8((bin / "Tovix-PC-Mover.exe").wstring()) + "\"\t" +
                                core::wide_to_utf8(bin.wstring()));
    EXPECT_EQ(ui::ui_state().tab, 0u);  // not signed in: the sign-in screen stays

    // A managed device without the mover's switch fetches nothing.
    {
        core::Lock lock(core::state_lock());
        core::settings_block().is_b2b_managed = true;
    }
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    // None of the three commands may fetch or start anything while the mover is not allowed.
    for (int id : {1535, 2115, 1247}) command(id);
    // Its condition is never true, so this only pumps messages for 1.5 seconds, and the result is
    // ignored.
    until([] { return false; }, 1500ms);
    EXPECT_TRUE(downloads().empty());
    EXPECT_EQ(started().size(), 1u);

    // Allowed again: an installed mover opens as it is, unchecked.
    {
        core::Lock lock(core::state_lock());
        core::settings_block().b2b_allow_mover = true;
    }
    const fs::path installed = local_app_data() / "TovixPCMover" / "TovixPCMover.exe";
    fs::create_directories(installed.parent_path());
    ASSERT_TRUE(test::write_file(installed.wstring(), program_bytes(L"started_unsigned.exe")));
    command(1247);
    ASSERT_TRUE(until([&] { return started().size() == 2; }));
    // The installed copy is unsigned and still starts, with no download made.
    EXPECT_NE(started()[1].find("TovixPCMover.exe"), std::string::npos) << started()[1];
    EXPECT_TRUE(downloads().empty());
}

}  // namespace
}  // namespace hub::support

// Uploading from the window against localcloud: the real TovixCloud.exe's "+ Upload Files" with
// its file dialog, a second upload while one runs, the hash cache it leaves at exit; and files
// dropped on a window of this process (a drop cannot come from another process).
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/selection_upload_win.h"
#include "hub/service/transport_win.h"
#include "hub/ui/main_window_win.h"
#include "common/localcloud_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::ui {
namespace {

using namespace std::chrono_literals;
using core::json_get_string;
using core::json_lookup;
using test::ChildProcess;
using test::eventually;
using test::localcloud;
using test::test_api;

// FindWindowW matches this caption exactly, so the picker is only found while the hub's dialog
// carries this same title.
constexpr wchar_t kPickerTitle[] = L"Select File(s) to Upload to Tovix Cloud";

// Makes an account through the test API and returns its token. When the call fails, the EXPECT
// records the failure and an empty token comes back, so later steps still run and fail on their
// own.
std::string new_token(const std::string& email) {
    const auto answer = test_api("accounts", R"({"email":")" + email + R"(","name":"Up Loader"})");
    EXPECT_TRUE(answer);
    return answer ? std::string(json_get_string(&answer->root(), "token", "")) : std::string();
}

// Looks for an exact rel_path match in the manifest. A failed call or a missing "files" node
// counts as absent, and only the entries within the requested limit of 25000 are searched.
bool vault_has(const std::string& cloud_path) {
    std::int32_t status = 0;
    const auto manifest = service::api_call("action=manifest&limit=25000", std::nullopt, &status);
    const core::JsonNode* files = manifest ? json_lookup(&manifest->root(), "files") : nullptr;
    if (!files) return false;
    for (const core::JsonNode& f : files->items()) {
        if (json_get_string(&f, "rel_path", "") == cloud_path) return true;
    }
    return false;
}

// Written an hour ago, so the hash cache may keep it.
void old_file(const std::filesystem::path& path, std::string_view content) {
    // An ASSERT in a void helper only returns from this helper; the calling test goes on.
    ASSERT_TRUE(test::write_file(path.wstring(), content));
    HANDLE file = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts 100-nanosecond units, so one hour is 3600 × 10,000,000 = 36,000,000,000
    // units taken off the current time.
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    t.QuadPart -= 3600ull * 10'000'000ull;
    const FILETIME then{t.LowPart, t.HighPart};
    // Only the last-write time is moved back; the creation and access times are passed as null and
    // keep their values.
    SetFileTime(file, nullptr, nullptr, &then);
    CloseHandle(file);
}

// The open-file dialog of a process, once it shows.
HWND find_picker() {
    HWND dialog = nullptr;
    // Returns null if no window with that title shows within 15 seconds. The result of eventually
    // is ignored, and dialog keeps whatever the last lookup found.
    eventually([&] { return (dialog = FindWindowW(L"#32770", kPickerTitle)) != nullptr; }, 15s);
    return dialog;
}

// Chooses files in the dialog as a person types them: the folder first, then the names.
void choose(HWND dialog, const std::wstring& folder, const std::wstring& names) {
    // The folder is entered first, and OK then moves the dialog into it instead of closing it. The
    // pause gives the dialog time to switch folders before the names are typed.
    SendMessageW(GetDlgItem(dialog, 0x47c), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    Sleep(300);
    SendMessageW(GetDlgItem(dialog, 0x47c), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(names.c_str()));
    // Posted rather than sent, so this returns at once while the dialog closes in the hub's own
    // thread.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

// Reads each line of the activity log list box. A line of 400 characters or more stays empty, so
// it cannot overrun the buffer.
std::vector<std::wstring> log_lines(HWND window) {
    std::vector<std::wstring> out;
    HWND list = GetDlgItem(window, kActivityLogId);
    for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; ++i) {
        wchar_t line[400] = {};
        if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < 400) SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
        out.emplace_back(line);
    }
    return out;
}

// Matches the end of each line, so whatever the log puts before the message does not affect the
// check.
bool logged(HWND window, std::wstring_view text) {
    for (const std::wstring& line : log_lines(window)) {
        if (line.ends_with(text)) return true;
    }
    return false;
}

class UploadUi : public testing::Test {
protected:
    void SetUp() override {
        // The local cloud address comes from the wrapper that starts localcloud; without it no
        // call in these tests has a server.
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        // Clears faults left by an earlier test, so the delay and status faults below apply only
        // where a test sets them.
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        token_ = new_token("window.uploader@example.com");
        test::use_service_url(localcloud().plain);
        test::use_sync_token(token_);
        // Removes any token kept in the registry, so the hub uses the one just set and not one
        // left by a previous run.
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
    }
    void TearDown() override {
        test_api("faults/clear", "{}");
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
        // Also removes the run value, so no startup entry outlives the test.
        core::reg_delete_value(HKEY_CURRENT_USER, core::kRunKey, core::kRunValue);
    }
    std::string token_;
    test::TempDir dir_;
    test::ProfileSandbox profile_;
};

TEST_F(UploadUi, TheUploadButtonsDialogUploadsThePickedFiles) {
    // Windows are looked up by class, so a hub that is already running could be found in place of
    // the child started here.
    ASSERT_FALSE(test::find_window(core::kMainWindowClass)) << "another hub is running";
    const auto bin = dir_.path() / "bin";
    const auto data = dir_.path() / "data";
    const auto picked = dir_.path() / "picked";
    for (const auto& d : {bin, data, picked}) std::filesystem::create_directories(d);
    std::filesystem::copy_file(test::build_path(L"..\\bin\\TovixCloud.exe"), bin / "TovixCloud.exe");
    std::filesystem::copy_file(test::build_path(L"powershell.exe"), bin / "powershell.exe");
    SetEnvironmentVariableW(core::kDataDirOverride, data.wstring().c_str());
    SetEnvironmentVariableW(L"TOVIX_POWERSHELL_LOG", (dir_.path() / "powershell.log").wstring().c_str());
    // The data directory override makes the child read this config, which points it at localcloud
    // with the new token.
    test::write_file((data / "config.json").wstring(),
                     R"({"server_url":")" + localcloud().plain + R"(","sync_token":")" + token_ + R"("})");
    // Both files are backdated so the hash cache keeps their entries, which the check after exit
    // relies on.
    old_file(picked / "a.txt", "first");
    old_file(picked / "b c.txt", "second");

    ChildProcess hub;
    ASSERT_TRUE(hub.start((bin / "TovixCloud.exe").wstring(), L"--minimized"));
    HWND window = nullptr;
    // The process id is also matched, so only the child's window counts.
    ASSERT_TRUE(eventually([&] { return (window = test::find_window(core::kMainWindowClass, hub.pid())) != nullptr; }));

    PostMessageW(window, WM_COMMAND, MAKEWPARAM(1213, BN_CLICKED), 0);
    HWND dialog = find_picker();
    ASSERT_TRUE(dialog);
    // Several files are entered as quoted names separated by spaces; the quotes keep "b c.txt" as
    // one name.
    choose(dialog, picked.wstring(), L"\"a.txt\" \"b c.txt\"");
    EXPECT_TRUE(eventually([&] { return logged(window, L"Uploaded 2 of 2 encrypted file(s) to /."); }, 30s))
        << testing::PrintToString(log_lines(window));
    EXPECT_TRUE(vault_has("/a.txt"));
    EXPECT_TRUE(vault_has("/b c.txt"));

    // While an upload runs, the button says so instead of starting another.
    ASSERT_TRUE(test_api("faults", R"({"action":"upload","kind":"delay","delay_ms":4000})"));
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(1213, BN_CLICKED), 0);
    dialog = find_picker();
    ASSERT_TRUE(dialog);
    choose(dialog, picked.wstring(), L"a.txt");
    Sleep(500);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(1213, BN_CLICKED), 0);
    EXPECT_EQ(test::answer_message_box(), L"An upload is already in progress. Please wait for it to finish.");
    // The second press may only bring up the message box, never a second picker.
    EXPECT_FALSE(FindWindowW(L"#32770", kPickerTitle)) << "no dialog for an upload that cannot start";
    EXPECT_TRUE(eventually([&] { return logged(window, L"Uploaded 1 of 1 encrypted file(s) to /."); }, 30s));

    // The fingerprints stay for the next run.
    PostMessageW(window, WM_COMMAND, 2108, 0);
    EXPECT_TRUE(hub.wait(30s).has_value());
    // Each cache entry ends in the picked file's path and CRLF; both files must still be listed
    // after the hub exits.
    const std::string cache = test::read_file((data / "stat_hash_cache.tsv").wstring());
    EXPECT_NE(cache.find("\\picked\\a.txt\r\n"), std::string::npos) << cache;
    EXPECT_NE(cache.find("\\picked\\b c.txt\r\n"), std::string::npos) << cache;
    // Cleared so later tests in this process do not inherit the child's data directory or log
    // path.
    SetEnvironmentVariableW(core::kDataDirOverride, nullptr);
    SetEnvironmentVariableW(L"TOVIX_POWERSHELL_LOG", nullptr);
}

TEST_F(UploadUi, AFolderDroppedOnTheFilesViewGoesIntoItsFolder) {
    const auto photos = dir_.path() / "Photos";
    std::filesystem::create_directories(photos / "2024");
    old_file(photos / "2024" / "a.jpg", "jpeg bytes");
    old_file(photos / "cover.png", "png bytes");
    // The window runs inside this process because a drop cannot come from another process; the
    // config path points into the temporary directory.
    core::set_config_path((dir_.path() / "config.json").wstring());
    HWND window = create_main_window(GetModuleHandleW(nullptr), false);
    ASSERT_TRUE(window);
    test::settle_sign_in();
    ASSERT_TRUE(ui_state().hub_shown);
    // Set after sign-in, so the dropped files are expected under /Family.
    edit_ui_state().cloud_folder = "/Family";  // the file list shows this folder

    // Paths too long to name whole are left out, not cut.
    const std::wstring too_long = L"C:\\" + std::wstring(300, L'x');
    // The overlong path is dropped together with the folder. Only the two files under Photos get
    // uploaded, which shows the long path was skipped.
    PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(test::drop_of({photos.wstring(), too_long})), 0);
    ASSERT_TRUE(eventually([&] {
        // The window belongs to this thread, so its messages must be pumped while the test waits.
        test::pump_messages();
        return logged(window, L"Uploaded 2 of 2 encrypted file(s) to /Family.");
    }, 30s)) << testing::PrintToString(log_lines(window));
    EXPECT_FALSE(ui_state().progress);
    EXPECT_TRUE(vault_has("/Family/Photos/2024/a.jpg"));
    EXPECT_TRUE(vault_has("/Family/Photos/cover.png"));

    // Seen from the Photos view, uploads go to the top folder; a failure is shown in a box.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(1228, BN_CLICKED), 0);
    test::pump_messages();
    // Status faults on the next three upload requests make the one-file upload fail.
    ASSERT_TRUE(test_api("faults", R"({"action":"upload","kind":"status","count":3})"));
    std::wstring warning;
    // The failure box appears during this thread's message handling, so another thread answers it
    // and keeps its text.
    std::thread watcher([&] { warning = test::answer_message_box(); });
    PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(test::drop_of({(photos / "cover.png").wstring()})), 0);
    // Waits for the upload to end and the box to be answered. The result is not asserted; the
    // EXPECT on the warning carries the check.
    eventually([&] {
        test::pump_messages();
        return !drive::selection_upload_running() && !warning.empty();
    }, 30s);
    watcher.join();
    // After the switch to the Photos view the target is "/", even though cloud_folder still holds
    // /Family.
    EXPECT_EQ(warning, L"Uploaded 0 of 1 encrypted file(s) to /.");

    // The exit command is posted first, so the message loop handles it and the test does not end
    // with the window still open.
    PostMessageW(window, WM_COMMAND, kCmdExit, 0);
    run_message_loop();
}

}  // namespace
}  // namespace hub::ui

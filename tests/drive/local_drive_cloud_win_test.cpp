// The local drive end to end: the real TovixCloud.exe signs in against localcloud and maps,
// brands and registers the drive; the test runner links the letter as Wine needs, checks,
// repairs, moves off an occupied letter, disconnects, switches accounts and signs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hub/core/handles_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/explorer_integration.h"
#include "hub/drive/local_drive.h"
#include "hub/ui/main_window_win.h"
#include "common/localcloud_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::drive {
namespace {

using namespace std::chrono_literals;
using core::json_get_string;
using core::json_lookup;
using test::ChildProcess;
using test::eventually;
using test::localcloud;
using test::test_api;

// What new_account hands back: the address it was created with, the token pasted into the hub to
// sign in, and the account's uid.
struct Account {
    std::string email, token, account_uid;
};

// Creates the account through localcloud's test API. When the call fails, it records a test
// failure and returns the account with an empty token and uid, so later steps fail visibly rather
// than crash.
Account new_account(const std::string& email) {
    Account a{email, "", ""};
    const auto answer = test_api("accounts", R"({"email":")" + email + R"(","name":"Drive Tester"})");
    EXPECT_TRUE(answer);
    if (!answer) return a;
    a.token = std::string(json_get_string(&answer->root(), "token", ""));
    // The token sits at the top level of the answer, and the uid inside its nested "account"
    // object.
    a.account_uid = std::string(json_get_string(json_lookup(&answer->root(), "account"), "account_uid", ""));
    return a;
}

// The first target of a drive letter; empty when it has none.
std::wstring dos_target(char letter) {
    // QueryDosDeviceW wants the device name as "I:" with no trailing backslash.
    const wchar_t name[] = {static_cast<wchar_t>(letter), L':', L'\0'};
    wchar_t target[1024] = {};
    // Asking for 1023 characters leaves the last one zero. The answer is a list of null-separated
    // targets, and building a wstring stops at the first null, so only the newest target comes
    // back. A letter with no definition makes the call fail and gives an empty string.
    return QueryDosDeviceW(name, target, 1023) ? std::wstring(target) : std::wstring();
}

// Reads a string value under HKEY_CURRENT_USER, with nullopt when either the key or the value is
// missing. An empty name reads the key's default value.
std::optional<std::wstring> reg_text(const std::string& key, const std::string& name) {
    core::UniqueKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, core::utf8_to_wide(key).c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    wchar_t buffer[1024] = {};
    // One wchar_t of the zeroed buffer is held back, so the text stays terminated even if the
    // stored value has no terminator of its own.
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    const std::wstring wname = core::utf8_to_wide(name);
    if (RegQueryValueExW(k.get(), name.empty() ? nullptr : wname.c_str(), nullptr, nullptr,
                         reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(buffer);
}

// Each test runs its own copy of the hub from a temporary folder. The copy has its own data folder
// and profile sandbox and talks to localcloud, and the window handle is kept for posting commands.
class Drive : public testing::Test {
protected:
    void SetUp() override {
        // plain is the localcloud server URL. It is empty when the server was not started for this
        // run.
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        // Fails early when a hub window already exists, since the tests drive and inspect exactly
        // one hub.
        ASSERT_FALSE(test::find_window(core::kMainWindowClass)) << "another hub is running";
        const auto bin = dir_.path() / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(dir_.path() / "data");
        // A copy of the hub with the PowerShell recorder beside it (the program's folder comes first).
        std::filesystem::copy_file(test::build_path(L"..\\bin\\TovixCloud.exe"), bin / "TovixCloud.exe");
        std::filesystem::copy_file(test::build_path(L"powershell.exe"), bin / "powershell.exe");
        exe_ = (bin / "TovixCloud.exe").wstring();
        powershell_log_ = (dir_.path() / "powershell.log").wstring();
        // The copy keeps its settings and files here. The first test reads config.json and
        // TovixCloud.ico from this folder.
        SetEnvironmentVariableW(core::kDataDirOverride, (dir_.path() / "data").wstring().c_str());
        // The recorder appends one line per PowerShell call to this file. The first test counts
        // those lines to see how many pins were made.
        SetEnvironmentVariableW(L"TOVIX_POWERSHELL_LOG", powershell_log_.c_str());
        // Clears any sync token left in the registry from an earlier run.
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
        // Points the hub at localcloud instead of any other server.
        test::write_file(config_path(), R"({"server_url":")" + localcloud().plain + R"("})");
        // The first account's root inside the sandboxed profile. A second account gets a root with
        // its address appended, as the last test shows.
        root_ = profile_.path() + L"\\Tovix Cloud";
    }
    // Stops the hub before undoing anything else, so it cannot rewrite what is being cleaned. It
    // also unlinks the letters the tests may link and removes the Run value the hub may have
    // written.
    void TearDown() override {
        stop();
        for (const char l : {'I', 'J'}) test::unlink_drive_letter(l);
        SetEnvironmentVariableW(core::kDataDirOverride, nullptr);
        SetEnvironmentVariableW(L"TOVIX_POWERSHELL_LOG", nullptr);
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
        core::reg_delete_value(HKEY_CURRENT_USER, core::kRunKey, core::kRunValue);
    }

    std::wstring config_path() const { return (dir_.path() / "data" / "config.json").wstring(); }
    // Read fresh on every call, so eventually polls see each save the hub makes.
    std::string config() const { return test::read_file(config_path()); }

    // Starts the hub at the sign-in screen and waits until its check for a care session has been
    // answered (a sign-in command while that runs is ignored).
    void start() {
        // Empties localcloud's request log, so the wait below only sees this run's handoff check.
        ASSERT_TRUE(test_api("requests/clear", "{}"));
        ASSERT_TRUE(hub_.start(exe_, L"--minimized"));
        // Matches the window by class and by the child's pid, and stores it in window_ for later
        // commands.
        ASSERT_TRUE(eventually([&] { return (window_ = test::find_window(core::kMainWindowClass, hub_.pid())) != nullptr; }));
        ASSERT_TRUE(eventually([] {
            const auto log = test_api("requests");
            const core::JsonNode* requests = log ? json_lookup(&log->root(), "requests") : nullptr;
            if (!requests) return false;
            for (const core::JsonNode& r : requests->items()) {
                // A non-zero status means the handoff request was answered, not merely sent.
                if (json_get_string(&r, "query", "") == "action=claim_desktop_handoff" &&
                    core::json_get_int(&r, "status", 0) != 0) {
                    return true;
                }
            }
            return false;
        }));
        Sleep(300);
    }
    // Asks the hub to close with command 2108 and waits up to 30 s, then kills whatever is left.
    // This also covers a start that never found its window.
    void stop() {
        if (window_ && IsWindow(window_)) {
            PostMessageW(window_, WM_COMMAND, 2108, 0);
            EXPECT_TRUE(hub_.wait(30s).has_value());
        }
        hub_.kill();
        window_ = nullptr;
    }
    // Posted as a button-click notification, as if the control with that id had been pressed.
    void command(int id) { PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    void paste_and_connect(const std::string& token) {
        const std::wstring text = core::utf8_to_wide(token);
        // Sets the text of control 1106 directly, then posts command 1107 as a click.
        SendMessageW(GetDlgItem(window_, 1106), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        command(1107);
    }
    std::vector<std::wstring> log_lines() const {
        std::vector<std::wstring> out;
        HWND list = GetDlgItem(window_, ui::kActivityLogId);
        for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; ++i) {
            wchar_t line[400] = {};
            // A line of 400 characters or more stays empty instead of overflowing the buffer, but
            // it still counts as a line.
            if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < 400) SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
            out.emplace_back(line);
        }
        return out;
    }
    int logged(const std::string& text) const {
        const std::wstring wanted = core::utf8_to_wide(text);
        int n = 0;
        // Matches on the end of each line, so whatever the log puts before the text does not
        // matter.
        for (const std::wstring& line : log_lines()) n += line.size() >= wanted.size() && line.ends_with(wanted);
        return n;
    }

    test::TempDir dir_;
    test::ProfileSandbox profile_;  // the sync roots, and what the hub maps into them
    std::wstring exe_, powershell_log_, root_;
    ChildProcess hub_;
    HWND window_ = nullptr;
};

TEST_F(Drive, ASignInMapsBrandsAndRegistersAndTheDriveWorks) {
    const Account jo = new_account("jo.drive@example.com");
    start();
    paste_and_connect(jo.token);
    // Exactly one mounted line, so the sign-in mounts once. A second line would mean a remount.
    ASSERT_TRUE(eventually([&] { return logged(mounted_text('I')) == 1; }, 30s)) << testing::PrintToString(log_lines());
    EXPECT_EQ(dos_target('I'), L"\\??\\" + root_);

    // The icon file holds resource 105, the source's icon bytes.
    const std::wstring icon_file = (dir_.path() / "data" / "TovixCloud.ico").wstring();
    EXPECT_EQ(test::read_file(icon_file), test::read_file((test::source_dir() / "hub/ui/resources/tovix_cloud.ico").wstring()));
    // ",0" selects the first icon in the file.
    const std::string icon_reference = core::wide_to_utf8(icon_file) + ",0";
    for (const RegValue& v : drive_branding_values('I', icon_reference)) {
        // Each value in this loop is compared with the text the library itself would write, so the
        // test follows any change there.
        if (v.hive != Hive::CurrentUser) continue;  // the machine-wide copy is best effort
        SCOPED_TRACE(v.key + " " + v.name);
        EXPECT_EQ(reg_text(v.key, v.name), core::utf8_to_wide(v.text));
    }
    for (const RegValue& v : integration_values(core::wide_to_utf8(exe_), icon_reference, core::wide_to_utf8(root_))) {
        // reg_text reads only strings, so DWORD values are skipped.
        if (v.kind == RegKind::Dword) continue;
        SCOPED_TRACE(v.key + " " + v.name);
        EXPECT_EQ(reg_text(v.key, v.name), core::utf8_to_wide(v.text));
    }
    // The root's decoration: desktop.ini in UTF-16 with its byte-order mark, hidden and system.
    const std::wstring ini = root_ + L"\\desktop.ini";
    const std::wstring expected_ini = L"\uFEFF" + core::utf8_to_wide(desktop_ini_text(icon_reference));
    // Compared as raw bytes, two per wchar_t, so both the encoding and the mark are checked.
    EXPECT_EQ(test::read_file(ini), std::string(reinterpret_cast<const char*>(expected_ini.data()), expected_ini.size() * 2));
    EXPECT_EQ(GetFileAttributesW(ini.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // One Quick Access pin, remembered in the settings.
    ASSERT_TRUE(eventually([&] { return config().find("\"pinned_quick_access\": true") != std::string::npos; }));
    const std::string pins = test::read_file(powershell_log_);
    // One line means the pin was made exactly once, even though start-up and sign-in both mount.
    EXPECT_EQ(std::count(pins.begin(), pins.end(), '\n'), 1) << pins;
    EXPECT_NE(pins.find("Namespace('" + core::wide_to_utf8(root_) + "').Self.InvokeVerb('pintohome')"), std::string::npos) << pins;

    // Under Wine the letter works once the runner links it: the drive is the root.
    ASSERT_TRUE(test::link_drive_letter('I', root_));
    // The linked letter reports as a fixed disk and not as a network or substituted drive.
    ASSERT_EQ(GetDriveTypeW(L"I:\\"), static_cast<UINT>(DRIVE_FIXED));
    ASSERT_TRUE(test::write_file(L"I:\\through the drive.txt", "hello"));
    EXPECT_EQ(test::read_file(root_ + L"\\through the drive.txt"), "hello");

    // A check of a usable drive writes nothing to the log; one whose label was deleted repairs it.
    // (Start-up's own mount, 1.4 s after the window, and the first backup, 3.8 s after the sign-in,
    // come first.)
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::wstring> lines = log_lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::wstring& l) { return l.find(L"Last backup ") != std::wstring::npos; });
    }, 30s));
    // The pause lets any line that follows the backup land before the count is taken.
    Sleep(500);
    const std::size_t before = log_lines().size();
    // Asks for a check, going by the comment above and the repair that follows. wParam 1 is passed
    // as the hub expects.
    PostMessageW(window_, WM_APP + 27, 1, 0);
    Sleep(1500);
    // A usable drive gives an unchanged line count after the check.
    EXPECT_EQ(log_lines().size(), before) << testing::PrintToString(log_lines());
    const std::string mount_key = mount_points_key('I');
    // Removing the label under the letter's mount-points key is what makes the next check see the
    // drive as unbranded.
    core::reg_delete_value(HKEY_CURRENT_USER, core::utf8_to_wide(mount_key).c_str(), L"_LabelFromReg");
    PostMessageW(window_, WM_APP + 27, 1, 0);
    EXPECT_TRUE(eventually([&] { return log_lines().size() == before + 1; }, 15s));
    // The repair's line shows at the top, so the newest entry comes first in the list.
    EXPECT_TRUE(log_lines().front().ends_with(core::utf8_to_wide(mounted_text('I'))));
    // The repair writes the label back with its branded text.
    EXPECT_EQ(reg_text(mount_key, "_LabelFromReg"), L"Tovix Hub");
}

TEST_F(Drive, AnOccupiedLetterMovesTheDriveThenDisconnect) {
    const Account sam = new_account("sam.drive@example.com");
    const std::wstring elsewhere = profile_.path() + L"\\someone else's";
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    // Flags 0 map I: to the folder the way subst does, making the letter look taken to the hub.
    ASSERT_TRUE(DefineDosDeviceW(0, L"I:", elsewhere.c_str()));  // a subst of the user's
    start();
    paste_and_connect(sam.token);
    ASSERT_TRUE(eventually([&] { return logged(mounted_text('J')) == 1; }, 30s)) << testing::PrintToString(log_lines());
    EXPECT_EQ(dos_target('J'), L"\\??\\" + root_);
    // The hub takes the next letter, J:, and leaves the user's mapping on I: untouched.
    EXPECT_EQ(dos_target('I'), L"\\??\\" + elsewhere);  // theirs stays
    EXPECT_TRUE(eventually([&] { return config().find("\"drive_letter\": \"J:\"") != std::string::npos; }));
    // Control 1230's selection becomes index 1 once the moved letter has been saved.
    EXPECT_TRUE(eventually([&] { return SendMessageW(GetDlgItem(window_, 1230), CB_GETCURSEL, 0, 0) == 1; }));

    // Command 1232 disconnects the drive, after which only the hub's mapping and label on J: are
    // gone.
    command(1232);
    ASSERT_TRUE(eventually([&] { return logged(unmounted_text('J')) == 1; }, 15s));
    EXPECT_EQ(dos_target('J'), L"");
    EXPECT_FALSE(reg_text(mount_points_key('J'), "_LabelFromReg"));
    EXPECT_EQ(dos_target('I'), L"\\??\\" + elsewhere);
    // Removes the test's own subst by its exact raw target, so no other definition of I: is
    // touched.
    DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, L"I:",
                     (L"\\??\\" + elsewhere).c_str());
}

TEST_F(Drive, AnotherAccountGetsItsOwnRootOnTheSameLetterAndSignOutLeavesTheFiles) {
    const Account first = new_account("first.drive@example.com");
    const Account second = new_account("second.drive@example.com");
    start();
    paste_and_connect(first.token);
    ASSERT_TRUE(eventually([&] { return dos_target('I') == L"\\??\\" + root_; }, 30s));
    ASSERT_TRUE(test::write_file(root_ + L"\\mine.txt", "first's"));

    command(2117);  // add another account
    // Adding an account first unmaps the current one's letter, and the test waits for that before
    // pasting the second token.
    ASSERT_TRUE(eventually([&] { return dos_target('I').empty(); }, 15s));
    paste_and_connect(second.token);
    // The second account's root carries its address in the folder name, while the letter stays I:.
    const std::wstring second_root = profile_.path() + L"\\Tovix Cloud (second.drive@example.com)";
    ASSERT_TRUE(eventually([&] { return dos_target('I') == L"\\??\\" + second_root; }, 30s))
        << core::wide_to_utf8(dos_target('I'));

    command(1203);  // sign out
    EXPECT_TRUE(eventually([&] { return dos_target('I').empty(); }, 15s));
    // The label goes right after the letter, on the same worker.
    EXPECT_TRUE(eventually([&] { return !reg_text(mount_points_key('I'), "_LabelFromReg"); }, 15s));
    // Signing out unmaps the drive but leaves files in both roots on disk.
    EXPECT_EQ(test::read_file(root_ + L"\\mine.txt"), "first's");
    EXPECT_TRUE(std::filesystem::is_directory(second_root));
}

}  // namespace
}  // namespace hub::drive

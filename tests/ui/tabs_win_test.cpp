// The interface in this process: sidebar and selector clicks switch tabs and controls, commands
// without their feature say so, the sign-in screen and without-cloud mode.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstring>
#include <iostream>
#include <thread>

#include "hub/core/settings_store_win.h"
#include "hub/ui/commands.h"
#include "hub/ui/main_window_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::ui {
namespace {

void pump() { test::pump_messages(); }

class Tabs : public testing::Test {
protected:
    void start(std::string token) {
        core::set_config_path((dir_.path() / "config.json").wstring());
        {
            core::Lock lock(core::state_lock());
            core::settings_block() = core::Settings{};
            core::settings_block().sync_token = std::move(token);
        }
        window_ = create_main_window(GetModuleHandleW(nullptr), false);
        ASSERT_TRUE(window_);
        test::settle_sign_in();
    }
    void TearDown() override {
        if (IsWindow(window_)) {
            PostMessageW(window_, WM_COMMAND, kCmdExit, 0);
            run_message_loop();
        }
    }
    void click(int id) {
        SendMessageW(GetDlgItem(window_, id), BM_CLICK, 0, 0);
        pump();
    }
    bool shown(int id) { return IsWindowVisible(GetDlgItem(window_, id)) != FALSE; }
    std::wstring log_top() {
        wchar_t line[400] = {};
        SendMessageW(GetDlgItem(window_, kActivityLogId), LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
        return line;
    }

    test::TempDir dir_;
    HWND window_ = nullptr;
};

TEST_F(Tabs, SidebarSwitchesTabsAndControls) {
    start("tvcl_signed_in");
    EXPECT_TRUE(ui_state().hub_shown);
    EXPECT_TRUE(shown(1220));
    EXPECT_FALSE(shown(1109));
    struct Case { int button; std::uint32_t tab; int shows; int hides; };
    const Case cases[] = {
        {1206, 2, 1243, 1220}, {1224, 3, 1510, 1243}, {1225, 4, 1530, 1510},
        {1209, 7, kActivityLogId, 1530}, {1435, 6, 1317, kActivityLogId}, {1228, 1, 1220, 1214},
        {1229, 5, 1221, 1213}, {1204, 0, 1214, 1221},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        click(c.button);
        EXPECT_EQ(ui_state().tab, c.tab);
        EXPECT_TRUE(shown(c.shows));
        EXPECT_FALSE(shown(c.hides));
    }
    EXPECT_FALSE(ui_state().grid);
    click(1219);
    EXPECT_TRUE(ui_state().grid);
}

TEST_F(Tabs, CommandsWithoutTheirFeatureSaySo) {
    start("tvcl_signed_in");
    click(1215);
    EXPECT_NE(log_top().find(L"Downloading is not available in this build yet."), std::wstring::npos) << log_top();
    // Typing into a box is not a command.
    const LRESULT before = SendMessageW(GetDlgItem(window_, kActivityLogId), LB_GETCOUNT, 0, 0);
    SetDlgItemTextW(window_, 1211, L"report");
    pump();
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, kActivityLogId), LB_GETCOUNT, 0, 0), before);
}

// Commands run from their handler lists; what has none is listed as still to come.
TEST(CommandHandlers, ListTheCommandsNotWiredYet) {
    const std::vector<int> ids = unwired_command_ids();
    std::cout << "commands not wired in this build (" << ids.size() << "):";
    for (int id : ids) std::cout << ' ' << id;
    std::cout << '\n';
    EXPECT_FALSE(ids.empty());
    for (int wired : {1102, 1103, 1104, 1105, 1107, 1108, 1109, 1202, 1203, 1204, 1213, 1401, 1404, 1409, 1534, 2101, 2107,
                      2108, 2109, 2117, 2120, 2125}) {
        EXPECT_TRUE(has_command_handler(wired)) << wired;
    }
    for (int id : {1101, 1106}) EXPECT_FALSE(has_command_handler(id)) << id;  // Enter sends the button's command
}

// A double-click on a button is one press: the button reports BN_CLICKED, then BN_DOUBLECLICKED.
TEST_F(Tabs, ADoubleClickRunsOneAction) {
    start("tvcl_signed_in");
    HWND button = GetDlgItem(window_, 1215);  // Download: a press writes one log line for now
    ASSERT_TRUE(IsWindowVisible(button));
    const auto lines = [&] { return SendMessageW(GetDlgItem(window_, kActivityLogId), LB_GETCOUNT, 0, 0); };
    const LRESULT before = lines();
    const LPARAM at = MAKELPARAM(5, 5);
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(button, WM_LBUTTONUP, 0, at);
    SendMessageW(button, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(button, WM_LBUTTONUP, 0, at);
    pump();
    EXPECT_EQ(lines(), before + 1) << log_top();
    // The second notification alone runs nothing either.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(1215, BN_DOUBLECLICKED), reinterpret_cast<LPARAM>(button));
    EXPECT_EQ(lines(), before + 1);
}

TEST_F(Tabs, DroppedFilesNeedASignIn) {
    start("");
    std::wstring shown;
    std::thread watcher([&] { shown = test::answer_message_box(); });
    PostMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(test::drop_of({L"C:\\report.pdf"})), 0);
    pump();
    watcher.join();
    EXPECT_EQ(shown, L"Please sign in to your Tovix Cloud Vault first to upload files.");
}

TEST_F(Tabs, ThemeAndPreferenceCommandsSave) {
    start("tvcl_signed_in");
    click(1403);
    EXPECT_EQ(core::settings_copy().theme, core::Theme::Dark);
    EXPECT_EQ(core::reg_read_text(core::kCloudKey, core::kThemeModeValue), L"dark");
    click(1209);
    click(1406);  // a check box flips, then its command stores the new state
    EXPECT_FALSE(core::settings_copy().auto_update);
    click(1401);
    EXPECT_EQ(core::settings_copy().theme, core::Theme::System);
}

TEST_F(Tabs, SignInScreenAndWithoutCloudMode) {
    start("");
    EXPECT_FALSE(ui_state().hub_shown);
    EXPECT_TRUE(shown(1109));
    EXPECT_FALSE(shown(1204));
    click(1108);
    EXPECT_TRUE(ui_state().hub_shown);
    EXPECT_TRUE(ui_state().without_cloud);
    EXPECT_EQ(ui_state().tab, 3u);
    EXPECT_TRUE(shown(1510));
    EXPECT_FALSE(shown(1200));  // no cloud header actions
    // The files page needs a sign-in: back to the sign-in screen.
    SendMessageW(window_, WM_COMMAND, 1204, 0);
    pump();
    EXPECT_FALSE(ui_state().hub_shown);
    EXPECT_NE(text_slots().sign_in_text.find(L"to access your Encrypted UK Cloud Drive"), std::wstring::npos);
}

}  // namespace
}  // namespace hub::ui

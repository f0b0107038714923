// The main window in this process: worker results, close-to-tray, DPI changes, the activity
// log from another thread, and the folder-name prompt.
#include <gtest/gtest.h>

#include <thread>

#include "hub/core/locks_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/ui/activity_log_win.h"
#include "hub/ui/main_window_rules.h"
#include "hub/ui/main_window_win.h"
#include "common/process_win.h"

namespace hub::ui {
namespace {

void pump() { test::pump_messages(); }

HWND log_box(HWND window) { return GetDlgItem(window, kActivityLogId); }

std::wstring log_top(HWND window) {
    wchar_t line[400] = {};
    SendMessageW(log_box(window), LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
    return line;
}

class MainWindow : public testing::Test {
protected:
    void SetUp() override {
        window_ = create_main_window(GetModuleHandleW(nullptr), true);
        ASSERT_TRUE(window_);
        test::settle_sign_in();
    }
    void TearDown() override {
        if (IsWindow(window_)) {
            PostMessageW(window_, WM_COMMAND, kCmdExit, 0);
            EXPECT_EQ(run_message_loop(), 0);
        }
        EXPECT_EQ(core::outstanding_blocks(), 0);
    }
    HWND window_ = nullptr;
};

TEST_F(MainWindow, WorkerResultsAreAppliedAndFreed) {
    EXPECT_EQ(core::main_window(), window_);
    EXPECT_EQ(SendMessageW(log_box(window_), LB_GETCOUNT, 0, 0), 1);  // the ready line

    ASSERT_TRUE(core::post_text(nullptr, WM_APP + 23, 40, L"Downloading report.pdf..."));
    pump();
    EXPECT_TRUE(ui_state().progress);
    EXPECT_EQ(ui_state().progress_percent, 40);
    EXPECT_EQ(text_slots().status_line, L"Downloading report.pdf...");
    PostMessageW(window_, WM_APP + 23, 0, 0);
    pump();
    EXPECT_FALSE(ui_state().progress);

    ASSERT_TRUE(core::post_text(nullptr, WM_APP + 26, 0, L"Last backup 10:05 \u2022 3 uploaded, 9 unchanged"));
    ASSERT_TRUE(core::post_text(nullptr, WM_APP + 26, 0, L"Scanning selected PC folders..."));
    pump();
    EXPECT_EQ(text_slots().backup_status, L"Scanning selected PC folders...");
    EXPECT_NE(log_top(window_).find(L"Last backup 10:05"), std::wstring::npos);  // only "Last backup" is logged

    // Results of features that have not landed are freed all the same, as the table says.
    int unhandled = 0;
    for (const WorkerMessage& m : worker_messages()) {
        if (m.payload != Payload::Block || has_worker_handler(m.offset)) continue;
        ASSERT_TRUE(core::post_block(nullptr, WM_APP + m.offset, 0, core::alloc_block(256))) << m.offset;
        ++unhandled;
    }
    EXPECT_GE(unhandled, 1);
    pump();
    EXPECT_EQ(core::outstanding_blocks(), 0);

    // A long text is cut to its slot.
    ASSERT_TRUE(core::post_text(nullptr, WM_APP + 36, 1, std::wstring(600, L'!')));
    pump();
    EXPECT_TRUE(ui_state().alert);
    EXPECT_EQ(text_slots().alert_banner.size(), 255u);
}

TEST_F(MainWindow, CloseHidesAndExitEnds) {
    ShowWindow(window_, SW_SHOW);
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window_));
    EXPECT_FALSE(IsWindowVisible(window_));
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window_));
    PostMessageW(window_, WM_COMMAND, kCmdExit, 0);
    EXPECT_EQ(run_message_loop(), 0);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_EQ(core::main_window(), nullptr);
    // A worker that posts after the window is gone frees its own block.
    EXPECT_FALSE(core::post_text(nullptr, WM_APP + 23, 5, L"late"));
}

TEST_F(MainWindow, DpiChangesAreAppliedUnlessBogus) {
    RECT suggested{10, 20, 10 + 1200, 20 + 900};
    SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(ui_state().dpi, 144);
    RECT now;
    GetWindowRect(window_, &now);
    EXPECT_EQ(now.right - now.left, 1200);
    RECT bogus{0, 0, 100, 100};
    SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(20, 20), reinterpret_cast<LPARAM>(&bogus));
    EXPECT_EQ(ui_state().dpi, 144);
    SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(480, 480), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(ui_state().dpi, 480);
}

TEST_F(MainWindow, LogLinesFromAnotherThreadLandWhole) {
    std::thread worker([] {
        for (int i = 0; i < 40; ++i) log_line(L"from the scan thread " + std::to_wstring(i));
    });
    // The worker's lines are carried out by this thread while it pumps.
    while (SendMessageW(log_box(window_), LB_GETCOUNT, 0, 0) < 41) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        pump();
    }
    worker.join();
    EXPECT_NE(log_top(window_).find(L"from the scan thread 39"), std::wstring::npos);
    for (int i = 0; i < 200; ++i) log_line(L"x");
    EXPECT_EQ(SendMessageW(log_box(window_), LB_GETCOUNT, 0, 0), 150);
    log_line(L"");
    EXPECT_EQ(SendMessageW(log_box(window_), LB_GETCOUNT, 0, 0), 150);
}

// A worker logs while it holds a lock this thread waits for: the line is posted, so the worker
// never waits for this thread and neither side hangs.
TEST_F(MainWindow, LoggingWorkerNeverWaitsForTheWindow) {
    std::thread worker([] {
        core::Lock lock(core::state_lock());
        log_line(L"logged under the state lock");
    });
    worker.join();  // without pumping: a sent line would block the worker here for good
    { core::Lock lock(core::state_lock()); }
    pump();
    EXPECT_NE(log_top(window_).find(L"logged under the state lock"), std::wstring::npos);
}

// Answers the folder prompt from another thread once it is up.
std::thread answer_prompt(std::function<void(HWND prompt, HWND edit)> answer) {
    return std::thread([answer] {
        HWND prompt = nullptr, edit = nullptr;
        // The prompt is ready once its edit box exists and it is shown.
        test::eventually([&] {
            prompt = FindWindowW(L"TovixCloudModalPromptV400", nullptr);
            edit = prompt ? FindWindowExW(prompt, nullptr, L"EDIT", nullptr) : nullptr;
            return edit != nullptr && IsWindowVisible(prompt);
        });
        if (!edit) return;
        answer(prompt, edit);
    });
}

TEST_F(MainWindow, FolderPrompt) {
    auto enter = answer_prompt([](HWND, HWND edit) { PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0); });
    EXPECT_EQ(ask_folder_name(window_), std::optional<std::wstring>(L"New Folder"));
    enter.join();
    EXPECT_TRUE(IsWindowEnabled(window_));

    auto escape = answer_prompt([](HWND, HWND edit) { PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0); });
    EXPECT_EQ(ask_folder_name(window_), std::nullopt);
    escape.join();

    auto close = answer_prompt([](HWND prompt, HWND) { PostMessageW(prompt, WM_CLOSE, 0, 0); });
    EXPECT_EQ(ask_folder_name(window_), std::nullopt);
    close.join();

    auto emptied = answer_prompt([](HWND prompt, HWND edit) {
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
        PostMessageW(prompt, WM_COMMAND, 1, 0);
    });
    EXPECT_EQ(ask_folder_name(window_), std::nullopt);
    emptied.join();

    auto named = answer_prompt([](HWND prompt, HWND edit) {
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Tax 2026 \u00e9"));
        PostMessageW(prompt, WM_COMMAND, 1, 0);
    });
    EXPECT_EQ(ask_folder_name(window_), std::optional<std::wstring>(L"Tax 2026 \u00e9"));
    named.join();
}

TEST(Generation, StaleAnswersAreRecognised) {
    core::Generation generation;
    const auto first = generation.next();
    const auto second = generation.next();
    EXPECT_FALSE(generation.is_current(first));
    EXPECT_TRUE(generation.is_current(second));
}

}  // namespace
}  // namespace hub::ui

// The notification icon against the shell, balloons and the user notice's message box, and the
// pop-up menus shown for real: another thread finds the open menu, reads it and dismisses it
// (or picks an item) with the keyboard, so no test leaves a menu or a box open.
#include "hub/ui/tray_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hub/core/locks_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"

namespace hub::ui {
namespace {

constexpr wchar_t kClass[] = L"TovixTrayTestWindow";

// What the test window saw.
std::vector<UINT> g_commands;
std::vector<TrayClick> g_clicks;

LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kMsgTrayCallback) {
        const TrayClick click = tray_click(lparam);
        g_clicks.push_back(click);
        if (click == TrayClick::Menu) {
            open_tray_menu(window, true, false);
            return 0;
        }
        if (click == TrayClick::Open) return 0;
    }
    if (message == WM_COMMAND) {
        g_commands.push_back(LOWORD(wparam));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class TestWindow {
public:
    TestWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = test_window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);  // fails harmlessly when a previous test registered it
        window_ = CreateWindowExW(0, kClass, L"Tray test", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        g_commands.clear();
        g_clicks.clear();
    }
    ~TestWindow() {
        core::set_main_window(nullptr);
        DestroyWindow(window_);
    }
    HWND get() const { return window_; }
    // Delivers what the menu posted (WM_COMMAND, WM_NULL).
    void pump() const {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }

private:
    HWND window_ = nullptr;
};

// Polls for a top-level window of the class (and title) for up to ten seconds.
HWND wait_for_window(const wchar_t* window_class, const wchar_t* title) {
    for (int i = 0; i < 500; ++i) {
        HWND found = FindWindowW(window_class, title);
        if (found && IsWindowVisible(found)) return found;
        Sleep(20);
    }
    return nullptr;
}

// Drives the next pop-up menu from another thread: reads its lines, then sends keys to it.
class MenuDriver {
public:
    explicit MenuDriver(std::vector<WPARAM> keys) : keys_(std::move(keys)) {
        thread_ = std::thread([this] { run(); });
    }
    ~MenuDriver() {
        if (thread_.joinable()) thread_.join();
    }
    // After the menu closed: whether it was seen, and its lines as the menu holds them.
    bool seen() {
        thread_.join();
        return seen_;
    }
    const std::vector<std::wstring>& lines() const { return lines_; }

private:
    void run() {
        HWND popup = wait_for_window(L"#32768", nullptr);
        if (!popup) return;
        seen_ = true;
        const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
        if (menu) {
            for (int i = 0; i < GetMenuItemCount(menu); ++i) {
                wchar_t text[256] = {};
                GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
                lines_.push_back((GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR) ? L"-" : text);
            }
        }
        for (WPARAM key : keys_) PostMessageW(popup, WM_KEYDOWN, key, 0);
    }

    std::vector<WPARAM> keys_;
    std::vector<std::wstring> lines_;
    bool seen_ = false;
    std::thread thread_;
};

void set_settings(const core::Settings& settings) {
    core::Lock lock(core::state_lock());
    core::settings_block() = settings;
}

TEST(TrayIcon, AddTooltipBalloonAndDelete) {
    TestWindow window;
    ASSERT_TRUE(window.get());
    core::set_main_window(window.get());
    const std::wstring version_tip = L"Tovix Hub (v5.4.1 \u2022 Build 510)";

    ASSERT_TRUE(add_tray_icon(window.get()));
    EXPECT_EQ(tray_tooltip(), version_tip);

    EXPECT_TRUE(set_tray_tooltip(L"Connected \u2022 2 devices"));
    EXPECT_EQ(tray_tooltip(), L"Tovix Hub \u2014 Connected \u2022 2 devices");
    EXPECT_TRUE(set_tray_tooltip(std::wstring(300, L'x')));
    EXPECT_EQ(tray_tooltip().size(), 127u);

    // The taskbar came back: the icon is there again with the version, not the last status.
    EXPECT_TRUE(add_tray_icon(window.get()));
    EXPECT_EQ(tray_tooltip(), version_tip);

    EXPECT_TRUE(show_balloon(L"Tovix Hub \u2014 Canary Shield", L"Mass deletion stopped.", BalloonIcon::Warning));
    EXPECT_TRUE(show_balloon(std::wstring(100, L't'), std::wstring(400, L'b'), BalloonIcon::Error));
    // With the window present the notice is a balloon: this returns without waiting for anyone.
    user_notice(L"", L"Running quietly in your system tray.", BalloonIcon::Info);
    EXPECT_EQ(tray_tooltip(), version_tip);  // balloons leave the record alone

    EXPECT_TRUE(remove_tray_icon());
    EXPECT_FALSE(remove_tray_icon());

    core::set_main_window(nullptr);
    EXPECT_FALSE(show_balloon(L"Tovix Hub", L"nobody to show it", BalloonIcon::Info));
}

TEST(UserNotice, WithoutMainWindowAsksWithAMessageBox) {
    core::set_main_window(nullptr);
    struct Case { const wchar_t* title; const wchar_t* caption; BalloonIcon icon; };
    const Case cases[] = {
        {L"", L"Tovix Hub", BalloonIcon::Info},
        {L"Tovix Hub \u2014 Space Freed", L"Tovix Hub \u2014 Space Freed", BalloonIcon::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.icon));
        std::atomic<bool> returned{false};
        std::thread notice([&] {
            user_notice(c.title, L"Freed 12 MB on this PC.", c.icon);
            returned = true;
        });
        HWND box = wait_for_window(L"#32770", c.caption);
        if (!box) {
            notice.detach();  // the process ends with the test program; nothing is left open
            FAIL() << "no message box appeared";
        }
        wchar_t text[128] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 128);  // the message box's text control
        EXPECT_STREQ(text, L"Freed 12 MB on this PC.");
        EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
        EXPECT_FALSE(returned.load());
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        notice.join();
        EXPECT_TRUE(returned.load());
    }
}

TEST(PopupMenu, CreatedFromTheItemList) {
    const Menu items = {
        {false, "\U0001F464 Ada", 0, false, false},
        {true, "", 0, true, false},
        {false, "Open Tovix Hub Hub", 2101, true, true},
        {false, "\U0001F6DF Support & Repairs...", 2110, true, false},
    };
    UniqueMenu menu = create_popup_menu(items);
    ASSERT_TRUE(menu);
    ASSERT_EQ(GetMenuItemCount(menu.get()), 4);
    wchar_t text[128] = {};
    GetMenuStringW(menu.get(), 0, text, 128, MF_BYPOSITION);
    EXPECT_STREQ(text, L"\U0001F464 Ada");
    EXPECT_TRUE(GetMenuState(menu.get(), 0, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(menu.get(), 1, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(GetMenuItemID(menu.get(), 2), 2101u);
    EXPECT_EQ(GetMenuDefaultItem(menu.get(), FALSE, 0), 2101u);
    // "&" would underline the next letter; doubled it shows as itself.
    GetMenuStringW(menu.get(), 3, text, 128, MF_BYPOSITION);
    EXPECT_STREQ(text, L"\U0001F6DF Support && Repairs...");
}

TEST(PopupMenu, PickedItemSendsItsCommandAndEscapeSendsNone) {
    TestWindow window;
    const Menu items = {{false, "Open Tovix Hub Hub", 2101, true, true}, {false, "Exit", 2108, true, false}};
    struct Case { const char* name; std::vector<WPARAM> keys; std::vector<UINT> commands; };
    const Case cases[] = {
        {"escape", {VK_ESCAPE}, {}},
        {"second item", {VK_DOWN, VK_DOWN, VK_RETURN}, {2108}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_commands.clear();
        MenuDriver driver(c.keys);
        EXPECT_TRUE(show_popup_menu(window.get(), items, {{40, 40}, TPM_RIGHTBUTTON, true, true}));
        ASSERT_TRUE(driver.seen());
        window.pump();
        EXPECT_EQ(g_commands, c.commands);
    }
    EXPECT_FALSE(show_popup_menu(window.get(), {}, {}));  // nothing to show: no menu at all
}

TEST(TrayCallback, RightClickOpensTheTrayMenuAndLeftClickOpensTheHub) {
    core::Settings settings;
    settings.sync_token = "tvcl_test";
    settings.holder_name = "Ada";
    settings.customer_email = "ada@example.com";
    set_settings(settings);
    TestWindow window;

    MenuDriver driver({VK_ESCAPE});
    SendMessageW(window.get(), kMsgTrayCallback, kTrayIconId, WM_RBUTTONUP);
    ASSERT_TRUE(driver.seen());
    ASSERT_GE(driver.lines().size(), 3u);
    EXPECT_EQ(driver.lines()[0], L"\U0001F464 Ada (ada@example.com)");
    EXPECT_EQ(driver.lines()[2], L"\U0001F4C2 Open Local Drive (I:)");
    EXPECT_EQ(driver.lines().back(), L"Exit");

    SendMessageW(window.get(), kMsgTrayCallback, kTrayIconId, WM_LBUTTONDBLCLK);
    SendMessageW(window.get(), kMsgTrayCallback, kTrayIconId, WM_MOUSEMOVE);
    EXPECT_EQ(g_clicks, (std::vector<TrayClick>{TrayClick::Menu, TrayClick::Open, TrayClick::None}));
    window.pump();
    EXPECT_TRUE(g_commands.empty());
    set_settings(core::Settings{});
}

TEST(TrayCallback, MouseMessagesMapToActions) {
    struct Case { UINT message; TrayClick click; };
    const Case cases[] = {{WM_LBUTTONUP, TrayClick::Open},   {WM_LBUTTONDBLCLK, TrayClick::Open},
                          {WM_RBUTTONUP, TrayClick::Menu},   {WM_CONTEXTMENU, TrayClick::Menu},
                          {WM_LBUTTONDOWN, TrayClick::None}, {WM_MOUSEMOVE, TrayClick::None}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(tray_click(c.message), c.click);
    }
}

TEST(WindowsUser, NameIsKnown) {
    // Wine reports the Linux user; the menus fall back to "Local" only when this is empty.
    EXPECT_FALSE(windows_user_name().empty());
}

}  // namespace
}  // namespace hub::ui

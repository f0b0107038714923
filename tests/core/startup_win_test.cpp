// The real TovixCloud.exe under Wine: first start, settings from the registry and other
// programs, the one-time seed, second starts, and saves from several processes at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/ui/main_window_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::core {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::eventually;
using test::file_exists;
using test::read_file;
using test::write_file;

constexpr wchar_t kFendrixKey[] = L"Software\\Tovix\\Fendrix";

std::wstring hub_exe() { return test::build_path(L"..\\bin\\TovixCloud.exe"); }

void delete_value(const wchar_t* key, const wchar_t* name) { reg_delete_value(HKEY_CURRENT_USER, key, name); }

// Each test gets a fresh data folder and a clean slate of the hub's registry values.
class HubStart : public testing::Test {
protected:
    void SetUp() override {
        data_ = dir_.path() / "Local" / "TovixCloud";
        SetEnvironmentVariableW(kDataDirOverride, data_.wstring().c_str());
        for (const wchar_t* name : {kSyncTokenValue, kThemeModeValue, kInstalledBuildValue}) delete_value(kCloudKey, name);
        delete_value(kFendrixKey, L"AuthToken");
        ASSERT_FALSE(find_window(kMainWindowClass)) << "another hub is running";
    }
    void TearDown() override {
        stop(hub_);
        SetEnvironmentVariableW(kDataDirOverride, nullptr);
        delete_value(kCloudKey, kSyncTokenValue);
        delete_value(kFendrixKey, L"AuthToken");
    }

    HWND find_window(const wchar_t* cls, DWORD pid = 0) { return test::find_window(cls, pid); }

    // Starts the hub and waits for its window.
    HWND start(ChildProcess& process, const std::wstring& args, const std::wstring& exe = hub_exe()) {
        EXPECT_TRUE(process.start(exe, args));
        HWND window = nullptr;
        EXPECT_TRUE(eventually([&] { return (window = find_window(kMainWindowClass, process.pid())) != nullptr; }));
        return window;
    }

    // Ends the hub the way the tray's Exit does.
    void stop(ChildProcess& process) {
        if (HWND window = find_window(kMainWindowClass, process.pid())) {
            PostMessageW(window, WM_COMMAND, ui::kCmdExit, 0);
            const auto code = process.wait(20s);
            EXPECT_TRUE(code.has_value());
            if (code) {
                EXPECT_EQ(*code, 0u);
            }
        }
        process.kill();
    }

    std::string config() { return read_file((data_ / "config.json").wstring()); }

    // Whether a line of the running hub's activity log contains the text.
    static bool logged(HWND window, std::wstring_view text) {
        HWND list = GetDlgItem(window, ui::kActivityLogId);
        const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t line[512] = {};
            if (SendMessageW(list, LB_GETTEXTLEN, i, 0) >= 512) continue;
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
            if (std::wstring_view(line).find(text) != std::wstring_view::npos) return true;
        }
        return false;
    }

    test::TempDir dir_;
    std::filesystem::path data_;
    ChildProcess hub_;
};

TEST_F(HubStart, FirstStartCreatesDataFolderAndMarksTheBuild) {
    HWND window = start(hub_, L"");
    ASSERT_TRUE(window);
    EXPECT_TRUE(std::filesystem::is_directory(data_));
    EXPECT_EQ(reg_read_number(kCloudKey, kInstalledBuildValue), 510u);
    // Found as soon as it is created; shown a moment later.
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(window) != FALSE; }));
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    EXPECT_STREQ(title, L"Tovix Hub \u2014 v5.4.1 \u2022 Build 510");
    // A missing theme value is written from the settings.
    EXPECT_EQ(reg_read_text(kCloudKey, kThemeModeValue), L"system");

    // Closing only hides the window; the hub keeps running.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(window); }));
    EXPECT_FALSE(hub_.wait(300ms).has_value());
}

TEST_F(HubStart, RegistryTokenAndThemeFillConfig) {
    std::filesystem::create_directories(data_);
    write_file((data_ / "config.json").wstring(),
               R"({"server_url":"http://127.0.0.1:9//","theme_mode":"light","holder_name":"Jo"})");
    reg_write_text(kCloudKey, kSyncTokenValue, L"tvcl_fromregistry");
    reg_write_text(kCloudKey, kThemeModeValue, L"DARK");
    ASSERT_TRUE(start(hub_, L"--minimized"));
    const std::string text = config();
    EXPECT_NE(text.find("\"sync_token\": \"tvcl_fromregistry\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"theme_mode\": \"dark\""), std::string::npos);
    EXPECT_NE(text.find("\"server_url\": \"http://127.0.0.1:9\""), std::string::npos);
    EXPECT_NE(text.find("\"holder_name\": \"Jo\""), std::string::npos);
}

// An unusable config.json is never replaced: its bytes are kept beside it before the first
// save, the registry's token is taken in and joins the saved accounts, and the log says so.
TEST_F(HubStart, UnreadableConfigIsKeptAndTheRegistryTokenRecorded) {
    std::filesystem::create_directories(data_);
    const std::wstring path = (data_ / "config.json").wstring();
    const std::string broken =
        R"({"sync_token":"tvcl_mine","drive_letter":"K:","saved_accounts":[{"sync_token":"tvcl_mine"},]})";
    write_file(path, broken);
    reg_write_text(kCloudKey, kSyncTokenValue, L"tvcl_fromregistry");
    HWND window = start(hub_, L"--minimized");
    ASSERT_TRUE(window);
    EXPECT_EQ(read_file(path + L".unreadable"), broken);
    const std::string text = config();
    EXPECT_NE(text.find("\"sync_token\": \"tvcl_fromregistry\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"saved_accounts\": [{\"sync_token\":\"tvcl_fromregistry\""), std::string::npos) << text;
    EXPECT_TRUE(eventually([&] { return logged(window, L"it was kept as config.json.unreadable"); }, 5s));
    stop(hub_);

    // Another unusable file (a NUL byte inside) gets a time-stamped name; the first one stays.
    const std::string with_nul("{\"holder_name\":\"Jo\0\"}", 21);
    write_file(path, with_nul);
    ChildProcess again;
    ASSERT_TRUE(start(again, L"--minimized"));
    EXPECT_EQ(read_file(path + L".unreadable"), broken);
    std::vector<std::string> stamped;
    for (const auto& entry : std::filesystem::directory_iterator(data_)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("config.json.unreadable.")) stamped.push_back(read_file(entry.path().wstring()));
    }
    EXPECT_EQ(stamped, std::vector<std::string>{with_nul});
    stop(again);
}

// A config.json another program holds open cannot be read or kept: the hub starts on defaults
// and leaves it alone until a later save can keep its bytes.
TEST_F(HubStart, ConfigHeldByAnotherProgramIsNeverOverwritten) {
    std::filesystem::create_directories(data_);
    const std::wstring path = (data_ / "config.json").wstring();
    const std::string original = R"({"holder_name":"Kept Safe","drive_letter":"K:"})";
    write_file(path, original);
    ChildProcess holder;
    ASSERT_TRUE(holder.start(test::build_path(L"hold_file.exe"), L"\"" + path + L"\" 6000"));
    ASSERT_TRUE(eventually([&] { return file_exists(path + L".held"); }, 10s));
    reg_write_text(kCloudKey, kSyncTokenValue, L"tvcl_fromregistry");  // start-up saves with it
    HWND window = start(hub_, L"--minimized");
    ASSERT_TRUE(window);
    EXPECT_EQ(holder.wait(20s), std::optional<DWORD>(0));
    EXPECT_EQ(read_file(path), original);

    PostMessageW(window, WM_COMMAND, 1402, 0);  // the Light theme, which saves
    EXPECT_TRUE(eventually([&] { return config().find("\"theme_mode\": \"light\"") != std::string::npos; }, 10s))
        << config();
    EXPECT_EQ(read_file(path + L".unreadable"), original);
    EXPECT_TRUE(logged(window, L"will not be overwritten"));
}

TEST_F(HubStart, HandoffTokenSignsIn) {
    reg_write_text(kFendrixKey, L"AuthToken", L"tvcl_handoff");
    ASSERT_TRUE(start(hub_, L"--minimized"));
    EXPECT_NE(config().find("\"sync_token\": \"tvcl_handoff\""), std::string::npos);
    EXPECT_EQ(reg_read_text(kCloudKey, kSyncTokenValue), L"tvcl_handoff");
}

TEST_F(HubStart, SeedConfigIsAppliedOnceAndDeleted) {
    // The seed lives beside the program, so run a copy of it.
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto exe = bin / "TovixCloud.exe";
    std::filesystem::copy_file(hub_exe(), exe);
    const auto seed = bin / "seed-config.json";

    write_file(seed.wstring(), "\xEF\xBB\xBF{\"entry_focus\":\"shield\",\"theme_mode\":\"dark\",\"auto_backup\":false}");
    // The updater's left-over copy of the previous version goes at start.
    const std::wstring old = exe.wstring() + L".old";
    write_file(old, "MZ");
    SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(start(hub_, L"--minimized", exe.wstring()));
    EXPECT_FALSE(file_exists(seed.wstring()));
    EXPECT_TRUE(eventually([&] { return !file_exists(old); }));
    const std::string text = config();
    EXPECT_NE(text.find("\"entry_focus\": \"shield\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"theme_mode\": \"system\""), std::string::npos);  // a seed never sets the theme
    EXPECT_NE(text.find("\"auto_backup\": true"), std::string::npos);
    stop(hub_);

    // A seed that is not JSON is deleted and changes nothing.
    write_file(seed.wstring(), "not json {");
    const std::string before = config();
    ChildProcess again;
    ASSERT_TRUE(start(again, L"--minimized", exe.wstring()));
    EXPECT_FALSE(file_exists(seed.wstring()));
    EXPECT_EQ(config(), before);
    stop(again);
}

TEST_F(HubStart, SecondStartIsForwarded) {
    const std::wstring record = (dir_.path() / "record.txt").wstring();
    ChildProcess fake;
    ASSERT_TRUE(fake.start(test::build_path(L"fake_hub.exe"), L"\"" + record + L"\""));
    ASSERT_TRUE(eventually([&] { return read_file(record).find("ready") != std::string::npos; }));

    struct Case { const wchar_t* args; const char* expected; };
    const Case cases[] = {
        {L"--minimized --set-level=2", "ipc 1 2"},
        {L"", "show"},
        {L"--minimized", nullptr},
        {L"--av-scan --tab=shield", "ipc 12 0"},
        {L"--pin", "show"},  // a one-shot option given last is ignored: a plain second start
        {L"--mover", "ipc 48 0"},
        {L"--b2b", "ipc 80 0"},  // the focus group goes along (0x40)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::build_path(L"") + c.args);
        write_file(record, "");
        ChildProcess second;
        ASSERT_TRUE(second.start(hub_exe(), c.args));
        const auto code = second.wait(20s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0u);
        if (c.expected) {
            EXPECT_TRUE(eventually([&] { return read_file(record) == std::string(c.expected) + "\n"; }, 5s))
                << read_file(record);
        } else {
            Sleep(300);
            EXPECT_EQ(read_file(record), "");
        }
    }

    // A one-shot command runs beside the running hub without touching it; the operation's
    // failure is its exit code.
    write_file(record, "");
    ChildProcess one_shot;
    ASSERT_TRUE(one_shot.start(hub_exe(), L"--pin \"C:\\no such file.txt\""));
    EXPECT_EQ(test::answer_message_box(), L"Please sign in to Tovix Cloud first.");
    EXPECT_EQ(one_shot.wait(20s), std::optional<DWORD>(1));
    EXPECT_EQ(read_file(record), "");
    PostMessageW(find_window(kMainWindowClass, fake.pid()), WM_CLOSE, 0, 0);
    EXPECT_TRUE(fake.wait(10s).has_value());
}

// A second start's focus options reach the running hub, which saves them: the second start
// itself saves nothing that the running hub's next save would undo.
TEST_F(HubStart, SecondStartFocusIsKeptByTheRunningHub) {
    HWND window = start(hub_, L"--minimized");
    ASSERT_TRUE(window);
    const auto second = [&](const wchar_t* args) {
        ChildProcess process;
        ASSERT_TRUE(process.start(hub_exe(), args));
        EXPECT_EQ(process.wait(20s), std::optional<DWORD>(0));
    };
    second(L"--minimized --focus=shield");
    EXPECT_TRUE(eventually([&] { return config().find("\"entry_focus\": \"shield\"") != std::string::npos; }, 10s))
        << config();
    second(L"--b2b");
    EXPECT_TRUE(eventually([&] { return config().find("\"is_b2b_managed\": true") != std::string::npos; }, 10s))
        << config();
    EXPECT_NE(config().find("\"entry_focus\": \"b2b\""), std::string::npos);

    // The running hub's next save keeps them.
    PostMessageW(window, WM_COMMAND, 1402, 0);  // the Light theme, which saves
    EXPECT_TRUE(eventually([&] { return config().find("\"theme_mode\": \"light\"") != std::string::npos; }, 10s));
    const std::string text = config();
    EXPECT_NE(text.find("\"is_b2b_managed\": true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"entry_focus\": \"b2b\""), std::string::npos) << text;
}

TEST_F(HubStart, PlainSecondStartShowsTheRunningHub) {
    HWND window = start(hub_, L"--minimized");
    ASSERT_TRUE(window);
    EXPECT_FALSE(IsWindowVisible(window));
    ChildProcess second;
    ASSERT_TRUE(second.start(hub_exe(), L""));
    EXPECT_EQ(second.wait(20s), std::optional<DWORD>(0));
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(window) != FALSE; }));
}

TEST(Autostart, RunValueIsWrittenAndRemoved) {
    constexpr wchar_t kExe[] = L"C:\\Users\\jo\\AppData\\Local\\TovixCloud\\TovixCloud.exe";
    set_autostart_for(kExe, true);
    EXPECT_EQ(reg_read_text(kRunKey, kRunValue), std::wstring(L"\"") + kExe + L"\" --minimized");
    set_autostart_for(kExe, false);
    EXPECT_EQ(reg_read_text(kRunKey, kRunValue), L"");
}

// Saves from several threads and processes at once: config.json is always one whole save.
TEST(SettingsStore, OverlappingSavesNeverMixOrLoseTheFile) {
    test::TempDir dir;
    const std::wstring path = (dir.path() / "config.json").wstring();
    std::vector<ChildProcess> savers(3);
    for (std::size_t i = 0; i < savers.size(); ++i) {
        ASSERT_TRUE(savers[i].start(test::build_path(L"settings_saver.exe"),
                                    L"\"" + path + L"\" 40 p" + std::to_wstring(i)));
    }
    set_config_path(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                {
                    Lock lock(state_lock());
                    settings_block().holder_name = "thread " + std::to_string(t) + " " + std::to_string(i);
                }
                save_settings();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (auto& s : savers) EXPECT_EQ(s.wait(120s), std::optional<DWORD>(0));

    const std::string text = read_file(path);
    EXPECT_TRUE(is_complete_config(text)) << text;
    EXPECT_FALSE(file_exists(path + L".tmp"));

    // The newest change lands: one more save from here is what the file holds.
    {
        Lock lock(state_lock());
        settings_block().holder_name = "the last word";
    }
    save_settings();
    EXPECT_NE(read_file(path).find("\"holder_name\": \"the last word\""), std::string::npos);
}

TEST(SettingsStore, StartFallsBackToACompleteTemporaryFile) {
    test::TempDir dir;
    const std::wstring path = (dir.path() / "config.json").wstring();
    set_config_path(path);
    Settings s;
    s.holder_name = "from tmp";
    const std::string text = settings_to_config_json(s, FolderContext{});
    write_file(path + L".tmp", text.substr(0, text.size() / 2));  // a cut file is never taken
    {
        Lock lock(state_lock());
        settings_block() = Settings{};
    }
    EXPECT_EQ(load_config_file(), ConfigLoad::Missing);
    write_file(path + L".tmp", text);
    EXPECT_EQ(load_config_file(), ConfigLoad::Loaded);
    EXPECT_EQ(settings_copy().holder_name, "from tmp");
    // config.json, once there, wins over a stray temporary file.
    Settings newer;
    newer.holder_name = "from config";
    write_file(path, settings_to_config_json(newer, FolderContext{}));
    EXPECT_EQ(load_config_file(), ConfigLoad::Loaded);
    EXPECT_EQ(settings_copy().holder_name, "from config");
}

TEST(SettingsStore, WholeFileReaderLimits) {
    test::TempDir dir;
    const std::wstring path = (dir.path() / "f.bin").wstring();
    EXPECT_FALSE(read_whole_file(path));
    write_file(path, "");
    EXPECT_FALSE(read_whole_file(path));
    write_file(path, std::string("a\0b", 3));
    EXPECT_EQ(read_whole_file(path), std::string("a\0b", 3));
    write_file(path, std::string(8u << 20, 'x'));
    EXPECT_TRUE(read_whole_file(path));
    write_file(path, std::string((8u << 20) + 1, 'x'));
    EXPECT_FALSE(read_whole_file(path));

    // Nested folders come with their parents; trailing separators are ignored.
    const std::wstring nested = (dir.path() / "a" / "b" / "c").wstring() + L"\\\\";
    create_folder_with_parents(nested);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));
}

}  // namespace
}  // namespace hub::core

// The update end to end with a copy of the real hub in a folder of its own: it finds a newer
// signed build on localcloud, puts it in its own place and restarts into it, or, when the new
// build will not run, puts itself back and carries on as the one hub.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/service/transport_win.h"
#include "common/localcloud_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::support {
namespace {

using namespace std::chrono_literals;
using test::localcloud;
using test::test_api;
namespace fs = std::filesystem;

class UpdateSwap : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        ASSERT_FALSE(test::find_window(core::kMainWindowClass)) << "another hub is running";
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        bin_ = dir_.path() / "bin";
        data_ = dir_.path() / "data";
        fs::create_directories(bin_);
        fs::create_directories(data_);
        fs::copy_file(test::build_path(L"..\\bin\\TovixCloud.exe"), bin_ / "TovixCloud.exe");
        hub_bytes_ = test::read_file((bin_ / "TovixCloud.exe").wstring());
        new_bytes_ = test::read_file(test::build_path(L"signed\\started_signed.exe"));
        log_ = (dir_.path() / "started.log").wstring();
        SetEnvironmentVariableW(core::kDataDirOverride, data_.wstring().c_str());
        SetEnvironmentVariableW(L"TOVIX_STARTED_LOG", log_.c_str());
        test::write_file((data_ / "config.json").wstring(),
                         R"({"server_url":")" + localcloud().plain + R"(","auto_update":true})");
        serve(new_bytes_);
        ASSERT_TRUE(test_api("release", R"({"build":512,"version":"5.4.2","exe_name":"TovixCloud.exe"})"));
        ASSERT_TRUE(test_api("requests/clear", "{}"));
    }
    void TearDown() override {
        if (HWND w = test::find_window(core::kMainWindowClass, hub_.pid())) PostMessageW(w, WM_COMMAND, 2108, 0);
        if (!hub_.wait(20s)) hub_.kill();
        SetEnvironmentVariableW(core::kDataDirOverride, nullptr);
        SetEnvironmentVariableW(L"TOVIX_STARTED_LOG", nullptr);
        SetEnvironmentVariableW(L"TOVIX_STARTED_MUTEX_MS", nullptr);
        ASSERT_TRUE(test_api("release", R"({"build":510,"version":"5.4.1"})"));
        // The stand-in lets go of the mutex before the next test starts a hub.
        test::eventually([] {
            HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, core::kSingleInstanceMutex);
            if (m) CloseHandle(m);
            return m == nullptr;
        });
    }
    static void serve(const std::string& bytes) { ASSERT_TRUE(test::serve_download("TovixCloud.exe", bytes)); }
    // Names in the hub's folder that only an update in progress would leave.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(bin_)) {
            const std::string name = core::wide_to_utf8(e.path().filename().wstring());
            if (name.find(".upd.") != std::string::npos || name.find(".part.") != std::string::npos) out.push_back(name);
        }
        return out;
    }
    std::string program() const { return test::read_file((bin_ / "TovixCloud.exe").wstring()); }

    test::TempDir dir_;
    fs::path bin_, data_;
    std::string hub_bytes_, new_bytes_;
    std::wstring log_;
    test::ChildProcess hub_;
};

TEST_F(UpdateSwap, AHiddenHubRestartsIntoTheNewBuild) {
    SetEnvironmentVariableW(L"TOVIX_STARTED_MUTEX_MS", L"4000");
    ASSERT_TRUE(hub_.start((bin_ / "TovixCloud.exe").wstring(), L"--minimized"));
    const std::optional<DWORD> code = hub_.wait(60s);
    ASSERT_TRUE(code) << "the hub did not end";
    EXPECT_EQ(*code, 0u);
    EXPECT_TRUE(program() == new_bytes_);
    EXPECT_TRUE(test::read_file((bin_ / "TovixCloud.exe.old").wstring()) == hub_bytes_);
    EXPECT_TRUE(leftovers().empty());
    const std::string exe = core::wide_to_utf8((bin_ / "TovixCloud.exe").wstring());
    EXPECT_EQ(test::read_file(log_), "\"" + exe + "\" --updated --minimized\t" + core::wide_to_utf8(data_.wstring()) + "\n");
    int meta = 0, downloads = 0;
    for (const test::LoggedRequest& r : test::logged_requests()) {
        meta += r.query.find("meta=1") != std::string::npos;
        downloads += r.path == "/downloads/TovixCloud.exe";
    }
    EXPECT_EQ(meta, 0);  // the manifest's build sufficed
    EXPECT_EQ(downloads, 1);
}

TEST_F(UpdateSwap, ANewBuildThatEndsAtOnceLeavesTheOldHubRunning) {
    // Without the mutex variable the new build records its start and ends before holding it.
    ASSERT_TRUE(hub_.start((bin_ / "TovixCloud.exe").wstring(), L"--minimized"));
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(log_).empty(); }, 40s));
    ASSERT_TRUE(test::eventually([&] { return program() == hub_bytes_; }, 30s));
    EXPECT_FALSE(hub_.wait(2s)) << "the old hub must carry on";
    EXPECT_TRUE(leftovers().empty());
    // It is the one hub again: a second start hands over and ends.
    test::ChildProcess second;
    ASSERT_TRUE(second.start((bin_ / "TovixCloud.exe").wstring(), L"--minimized"));
    EXPECT_EQ(second.wait(30s), std::optional<DWORD>(0));
    EXPECT_TRUE(test::find_window(core::kMainWindowClass, hub_.pid()));
}

TEST_F(UpdateSwap, ANewBuildWindowsWillNotStartIsPutBack) {
    // A signed library named as a program: it passes every check, then does not start.
    serve(test::read_file(test::build_path(L"signed\\dll_signed.exe")));
    ASSERT_TRUE(test_api("release", R"({"build":513,"version":"5.4.3","exe_name":"TovixCloud.exe"})"));
    ASSERT_TRUE(hub_.start((bin_ / "TovixCloud.exe").wstring(), L"--minimized"));
    ASSERT_TRUE(test::eventually(
        [] {
            for (const test::LoggedRequest& r : test::logged_requests()) {
                if (r.path == "/downloads/TovixCloud.exe" && r.status == 200) return true;
            }
            return false;
        },
        40s));
    EXPECT_FALSE(hub_.wait(5s)) << "the old hub must carry on";
    EXPECT_TRUE(program() == hub_bytes_);
    EXPECT_FALSE(test::file_exists((bin_ / "TovixCloud.exe.old").wstring()));
    EXPECT_TRUE(leftovers().empty());
    // It holds the single-instance mutex again: a second start hands over and ends.
    test::ChildProcess second;
    ASSERT_TRUE(second.start((bin_ / "TovixCloud.exe").wstring(), L"--minimized"));
    EXPECT_EQ(second.wait(30s), std::optional<DWORD>(0));
}

TEST_F(UpdateSwap, APreviousProgramHeldOpenStopsTheSwap) {
    const std::wstring old = (bin_ / "TovixCloud.exe.old").wstring();
    ASSERT_TRUE(test::write_file(old, "the build before"));
    test::ChildProcess holder;
    ASSERT_TRUE(holder.start(test::build_path(L"hold_file.exe"), L"\"" + old + L"\" 20000"));
    ASSERT_TRUE(test::eventually([&] { return test::file_exists(old + L".held"); }, 10s));
    ASSERT_TRUE(hub_.start((bin_ / "TovixCloud.exe").wstring(), L"--minimized"));
    ASSERT_TRUE(test::eventually(
        [] {
            for (const test::LoggedRequest& r : test::logged_requests()) {
                if (r.path == "/downloads/TovixCloud.exe" && r.status == 200) return true;
            }
            return false;
        },
        40s));
    EXPECT_FALSE(hub_.wait(4s)) << "the hub must carry on";
    EXPECT_TRUE(program() == hub_bytes_);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(test::read_file(log_).empty());
    holder.kill();
}

TEST_F(UpdateSwap, TheMoverOptionFetchesAndStartsTheMover) {
    ASSERT_TRUE(test_api("release", R"({"build":510,"version":"5.4.1"})"));
    ASSERT_TRUE(test::serve_download("Tovix-PC-Mover.exe", new_bytes_));
    ASSERT_TRUE(hub_.start((bin_ / "TovixCloud.exe").wstring(), L"--mover --minimized"));
    const std::wstring mover = (data_ / "bin" / "Tovix-PC-Mover.exe").wstring();
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(log_).empty(); }, 40s));
    EXPECT_EQ(test::read_file(log_), "\"" + core::wide_to_utf8(mover) + "\"\t" +
                                         core::wide_to_utf8((data_ / "bin").wstring()) + "\n");
}

}  // namespace
}  // namespace hub::support

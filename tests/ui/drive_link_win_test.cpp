// Showing a cloud item in Explorer: only checked local paths are ever selected.
#include <gtest/gtest.h>

#include <filesystem>

#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/drive/sync_root_win.h"
#include "hub/service/browser_win.h"
#include "hub/ui/drive_link_win.h"
#include "common/process_win.h"

namespace hub::ui {
namespace {

// Holds the last string given to the opener. Each call replaces it.
std::wstring g_opened;
void record(const std::wstring& what) { g_opened = what; }

TEST(ShowCloudItem, SelectsTheFileItsStubOrOpensTheRoot) {
    test::ProfileSandbox profile;
    {
        core::Lock lock(core::state_lock());
        core::settings_block() = core::Settings{};
        // The sync root is bound for this account, so the folders below are created inside that
        // account's root.
        core::settings_block().account_uid = "acc_show";
        core::settings_block().customer_email = "show@example.com";
    }
    const std::wstring root = drive::bind_sync_root().path;
    ASSERT_FALSE(root.empty());
    std::filesystem::create_directories(root + L"\\Docs");
    std::filesystem::create_directories(root + L"\\Photos");
    ASSERT_TRUE(test::write_file(root + L"\\Docs\\a.txt", "a"));
    // A file that is not on disk is a stub named with ".tovixcloud" added, and a cloud path
    // without that suffix must select the stub.
    ASSERT_TRUE(test::write_file(root + L"\\Photos\\b.jpg.tovixcloud", "stub"));
    service::set_browser_opener(record);

    struct Case { std::optional<std::string> cloud; std::wstring opened; };
    const Case cases[] = {
        {"/Docs/a.txt", L"explorer.exe /select,\"" + root + L"\\Docs\\a.txt\""},
        {"/Photos/b.jpg", L"explorer.exe /select,\"" + root + L"\\Photos\\b.jpg.tovixcloud\""},
        {"/Docs/missing.txt", root},
        {"/../../Windows/win.ini", root},  // never selected outside the root
        {std::nullopt, root},              // no drive under this Wine without its link: the root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cloud.value_or("(none)"));
        // Cleared first, so that a case which opens nothing shows up as an empty string.
        g_opened.clear();
        show_cloud_item(c.cloud);
        EXPECT_EQ(g_opened, c.opened);
    }
    // Undoes the hook before other tests run.
    service::set_browser_opener(nullptr);
}

}  // namespace
}  // namespace hub::ui

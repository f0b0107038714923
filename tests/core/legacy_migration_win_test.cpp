// Retiring the older programs: autostart hand-over, Run values, shortcuts, uninstall entries,
// the version value and left-over files.
#include "hub/core/legacy_migration_win.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>

#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::core {
namespace {

constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::filesystem::path desktop() {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

bool key_exists(const std::wstring& key) {
    UniqueKey k;
    return RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

TEST(LegacyMigration, RetiresTheOlderPrograms) {
    test::TempDir data;
    const std::wstring exe = L"C:\\Users\\jo\\AppData\\Local\\TovixCloud\\TovixCloud.exe";
    remove_run_value(kRunValue);
    reg_write_text(kRunKey, L"TovixFendrix", L"\"C:\\old\\Tovix-Fendrix.exe\" --tray");
    reg_write_text((std::wstring(kUninstall) + L"TovixCloudDrive").c_str(), L"DisplayName", L"Tovix Cloud Drive");
    const auto shortcut = desktop() / "Tovix Fendrix.lnk";
    ASSERT_TRUE(test::write_file(shortcut.wstring(), "not a real shortcut"));
    SetFileAttributesW(shortcut.wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    const auto leftover = data.path() / "TovixCloudDrive.exe";
    ASSERT_TRUE(test::write_file(leftover.wstring(), "MZ"));

    migrate_legacy_programs(exe, data.path().wstring());

    // The older program started with Windows, so the hub does now.
    EXPECT_EQ(reg_read_text(kRunKey, kRunValue), L"\"" + exe + L"\" --minimized");
    EXPECT_EQ(reg_read_text(kRunKey, L"TovixFendrix"), L"");
    EXPECT_FALSE(test::file_exists(shortcut.wstring()));
    EXPECT_FALSE(key_exists(std::wstring(kUninstall) + L"TovixCloudDrive"));
    EXPECT_EQ(reg_read_text((std::wstring(kUninstall) + L"TovixCloud").c_str(), L"DisplayVersion"), L"5.4.1");
    EXPECT_FALSE(test::file_exists(leftover.wstring()));

    // Without an older autostart value, the hub's own choice is left alone.
    remove_run_value(kRunValue);
    migrate_legacy_programs(exe, data.path().wstring());
    EXPECT_EQ(reg_read_text(kRunKey, kRunValue), L"");
}

}  // namespace
}  // namespace hub::core

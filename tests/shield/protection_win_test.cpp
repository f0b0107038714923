// The shield's registry side and the Defender command under Wine: the stored state read back,
// policy writers racing a pause, and what counts as a finished hardening.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/shield/policy_apply_win.h"
#include "hub/shield/protection_win.h"
#include "hub/shield/shield_store_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::shield {
namespace {

constexpr wchar_t kChromeBlock[] = L"Software\\Policies\\Google\\Chrome\\URLBlocklist";

// Counts the values directly in the key under the current user; a key that cannot be opened counts
// as 0, so a deleted list and an empty one look alike.
std::size_t value_count(const wchar_t* key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return 0;
    DWORD count = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(k);
    return count;
}

class ShieldRegistry : public testing::Test {
protected:
    // Each test starts without the shield key, both browsers' policy keys or in-memory shield
    // state left by an earlier test.
    void SetUp() override { clear(); }
    void TearDown() override {
        clear();
        // Restores the default Defender program and removes the two variables that steer the test
        // program, so later tests see neither.
        set_defender_program({});
        for (const wchar_t* name : {L"TOVIX_POWERSHELL_EXIT", L"TOVIX_POWERSHELL_SLEEP_MS"}) SetEnvironmentVariableW(name, nullptr);
    }
    static void clear() {
        for (const wchar_t* key : {L"Software\\Tovix\\Fendrix", L"Software\\Policies\\Google\\Chrome", L"Software\\Policies\\Microsoft\\Edge"}) {
            RegDeleteTreeW(HKEY_CURRENT_USER, key);
        }
        reset_shield_state_for_tests();
    }
};

TEST_F(ShieldRegistry, StoredStateLoadsByItsRules) {
    // A level of another type or out of range counts as none; counters round-trip.
    core::reg_write_text(kShieldKeyW, L"ShieldLevel", L"3");
    // A nonzero pause value of 7 loads as paused and is saved back as 1.
    core::reg_write_number(kShieldKeyW, L"UserPausedShield", 7);
    core::reg_write_number(kShieldKeyW, L"AdwareCleanedTotal", 2);
    load_shield_state();
    EXPECT_EQ(current_level(), 2);
    EXPECT_TRUE(user_paused());
    // The first counter given to add_counters lands in PopupsCleanedTotal; the untouched
    // AdwareCleanedTotal of 2 survives the save.
    add_counters(5, 0, 0, 0);
    save_shield_state();
    EXPECT_EQ(core::reg_read_number(kShieldKeyW, L"ShieldLevel"), 2u);
    EXPECT_EQ(core::reg_read_number(kShieldKeyW, L"UserPausedShield"), 1u);
    EXPECT_EQ(core::reg_read_number(kShieldKeyW, L"PopupsCleanedTotal"), 5u);
    EXPECT_EQ(core::reg_read_number(kShieldKeyW, L"AdwareCleanedTotal"), 2u);
    // 9 is out of range and also loads as 2, while the saved popup counter reads back as 5.
    core::reg_write_number(kShieldKeyW, L"ShieldLevel", 9);
    load_shield_state();
    EXPECT_EQ(current_level(), 2);
    EXPECT_EQ(counters().popups_cleaned, 5);
}

TEST_F(ShieldRegistry, AFeedUpdateRacingAPauseEndsWithThePausedPolicies) {
    {
        core::Lock lock(core::shield_lock());
        // Two domains give 4 block-list values per browser: the two protocol handlers plus one per
        // domain.
        feed_lists_locked().domains = {"scam-one.example", "scam-two.example"};
    }
    for (int round = 0; round < 5; ++round) {
        set_level_state(2, false);
        apply_policy_set_current();
        ASSERT_EQ(value_count(kChromeBlock), 4u);
        std::atomic<bool> go{false};
        // The feed thread spins until go is set, so its three applies overlap the pause as closely
        // as possible; five rounds vary the interleaving.
        std::thread feed([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < 3; ++i) apply_policy_set_if_above(1);
        });
        go.store(true);
        set_level_state(0, true);
        apply_policy_set_current();
        feed.join();
        // Whatever order the two threads took, the list must end empty: no feed apply may leave
        // the level-2 block list behind once the pause has applied level 0.
        EXPECT_EQ(value_count(kChromeBlock), 0u) << "round " << round;
    }
}

std::wstring full_path(const std::wstring& path) {
    wchar_t full[MAX_PATH] = {};
    // Makes the build-relative path absolute before it is handed to set_defender_program.
    GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return full;
}

TEST_F(ShieldRegistry, DefenderHardeningCountsOnlyAQuickCleanExit) {
    set_defender_program(full_path(test::build_path(L"powershell.exe")));
    // The test program exits with the code given in TOVIX_POWERSHELL_EXIT: 0 counts as Done and 1
    // as Failed.
    SetEnvironmentVariableW(L"TOVIX_POWERSHELL_EXIT", L"0");
    EXPECT_EQ(run_defender_hardening(nullptr), DefenderOutcome::Done);
    SetEnvironmentVariableW(L"TOVIX_POWERSHELL_EXIT", L"1");
    EXPECT_EQ(run_defender_hardening(nullptr), DefenderOutcome::Failed);
    // Still running after 15 s.
    SetEnvironmentVariableW(L"TOVIX_POWERSHELL_EXIT", L"0");
    // A 17 s delay outlasts the 15 s wait, so even a clean exit code gives Failed.
    SetEnvironmentVariableW(L"TOVIX_POWERSHELL_SLEEP_MS", L"17000");
    EXPECT_EQ(run_defender_hardening(nullptr), DefenderOutcome::Failed);
    set_defender_program(full_path(test::build_path(L"no-such-program.exe")));
    // A program that cannot be started gives NotStarted rather than Failed.
    EXPECT_EQ(run_defender_hardening(nullptr), DefenderOutcome::NotStarted);
}

}  // namespace
}  // namespace hub::shield

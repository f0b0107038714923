// The shield's state rules: loading and saving the registry values, level changes, the level
// after a service answer, the trusted path test and the Shield tab's texts.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "hub/core/text.h"
#include "hub/shield/shield_state.h"

namespace {

using namespace hub::shield;

// Checks the shield's state rules as pure functions fed fixed inputs, with no state shared between
// tests. load_shield turns registry reads (a value, missing, wrong type or failed) into a level, a
// pause flag, five counters and a keep mask. shield_save_values turns that state back into named
// registry writes and leaves out whatever the keep mask marks, and one test feeds its output back
// into load_shield by matching names against kCounterValues. The level tests chain set_level,
// pause_button_target and level_after_answer to follow a pause and a resume. value builds a read
// of kind Value that carries the given number.
ReadNumber value(std::uint32_t v) { return {NumberRead::Value, v}; }
// Reads of the other kinds carry 0 as their number, so the cases below depend only on the kind.
constexpr ReadNumber kMissing{NumberRead::Missing, 0};
constexpr ReadNumber kWrongType{NumberRead::WrongType, 0};
constexpr ReadNumber kFailed{NumberRead::Failed, 0};

// Missing, wrong-type and out-of-range levels (4, or 0xFFFFFFFF) all give level 2, and any
// non-zero pause flag counts as paused. A failed read also gives the default, but it sets a keep
// bit so the next save does not write over the registry value.
TEST(ShieldState, LoadTakesOnlyWhatTheRegistrySays) {
    struct Case {
        const char* what;
        ReadNumber level, paused;
        std::int32_t want_level;
        bool want_paused;
        std::uint32_t want_keep;
    };
    const Case cases[] = {
        {"first start", kMissing, kMissing, 2, false, 0},
        {"paused by the user", value(0), value(1), 0, true, 0},
        {"level 3, flag any non-zero", value(3), value(7), 3, true, 0},
        {"out of range", value(4), value(0), 2, false, 0},
        {"-1 as a DWORD is out of range", value(0xFFFFFFFF), kWrongType, 2, false, 0},
        {"REG_SZ ShieldLevel", kWrongType, kMissing, 2, false, 0},
        {"unreadable level is not saved over", kFailed, value(1), 2, true, kKeepLevelBit},
        {"unreadable flag is not saved over", value(1), kFailed, 1, false, kKeepPausedBit},
    };
    // These are default-built reads for the five counters, and every case expects them to give
    // zero counters and to set no keep bit.
    const ReadNumber none[5] = {};
    for (const Case& c : cases) {
        // Each failure is labelled with the case's text.
        SCOPED_TRACE(c.what);
        const LoadedShield loaded = load_shield(c.level, c.paused, none);
        EXPECT_EQ(loaded.level, c.want_level);
        EXPECT_EQ(loaded.user_paused, c.want_paused);
        EXPECT_EQ(loaded.keep_mask, c.want_keep);
        EXPECT_EQ(loaded.counters, Counters{});
    }

    // Only the failed read at index 1 sets a bit, so counter i maps to bit 1 << i, while wrong
    // type and missing read as 0. 0x80000000 does not fit in a signed 32-bit count, so it is
    // clamped to INT32_MAX instead of turning negative.
    const ReadNumber counters[5] = {value(5), kFailed, kWrongType, value(0x80000000u), kMissing};
    const LoadedShield loaded = load_shield(kMissing, kMissing, counters);
    EXPECT_EQ(loaded.counters, (Counters{5, 0, 0, INT32_MAX, 0})) << "a huge DWORD is no negative count";
    EXPECT_EQ(loaded.keep_mask, 1u << 1);
}

TEST(ShieldState, SaveWritesAllButTheUnreadValuesThenTheMarkers) {
    const Counters counters{5, 2, 0, 9, 1};
    // With no keep bits, all nine values are written: level, pause flag, the five counters and two
    // markers.
    std::vector<SavedNumber> all = shield_save_values(3, true, counters, 0);
    ASSERT_EQ(all.size(), 9u);
    const std::pair<std::string_view, std::uint32_t> expected[] = {
        {"ShieldLevel", 3}, {"UserPausedShield", 1}, {"PopupsCleanedTotal", 5}, {"AdwareCleanedTotal", 2},
        {"VulnsPatchedTotal", 0}, {"MalwareQuarantinedTotal", 9}, {"RansomwareStoppedTotal", 1},
        {"MigratedToUnifiedHubBuild", 510}, {"InstalledBuild", 510}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].name, expected[i].first);
        EXPECT_EQ(all[i].value, expected[i].second) << all[i].name;
        // Only the ninth value, the last marker, goes under a different key from the rest.
        EXPECT_EQ(all[i].key, i == 8 ? "Software\\Tovix\\Cloud" : "Software\\Tovix\\Fendrix");
    }

    // Unread level and adware total: both left as the registry has them, until the level changes.
    const std::uint32_t keep = kKeepLevelBit | (1u << 1);
    // Level 2 is asked for here but not written, because the keep bit still guards the unread
    // registry level.
    std::vector<SavedNumber> kept = shield_save_values(2, false, counters, keep);
    ASSERT_EQ(kept.size(), 7u);
    for (const SavedNumber& s : kept) EXPECT_TRUE(s.name != "ShieldLevel" && s.name != "AdwareCleanedTotal") << s.name;
    // Setting a level clears only the level bit, since the new level is known, and the unread
    // adware total stays protected.
    EXPECT_EQ(keep_mask_after_level_change(keep), 1u << 1);

    // A clean that removed 2 adware entries and blocked 5 sites, saved and loaded again.
    Counters after = counters;
    // saturating_add takes a 64-bit increment. Here it gives 5 + 5 = 10 and 2 + 2 = 4, which the
    // reload below expects.
    after.popups_cleaned = saturating_add(after.popups_cleaned, 5);
    after.adware_cleaned = saturating_add(after.adware_cleaned, 2);
    ReadNumber reads[5];
    // Only the saved values whose names appear in kCounterValues fill a read slot, at that name's
    // index. The level, the pause flag and the markers fall through unmatched.
    for (const SavedNumber& s : shield_save_values(2, false, after, 0)) {
        for (std::size_t i = 0; i < 5; ++i) {
            if (s.name == kCounterValues[i]) reads[i] = value(s.value);
        }
    }
    EXPECT_EQ(load_shield(kMissing, kMissing, reads).counters, (Counters{10, 4, 0, 9, 1}));
}

TEST(ShieldState, CountersSaturate) {
    // Sums are clamped to the range 0 to INT32_MAX. For example, INT32_MAX - 1 + 5 gives INT32_MAX
    // and 3 + -10 gives 0. The INT64 extremes show that the addition itself does not overflow.
    const std::tuple<std::int32_t, std::int64_t, std::int32_t> cases[] = {
        {5, 2, 7}, {INT32_MAX - 1, 5, INT32_MAX}, {INT32_MAX, INT64_MAX, INT32_MAX}, {3, -10, 0}, {3, INT64_MIN, 0}};
    for (const auto& [a, b, sum] : cases) EXPECT_EQ(saturating_add(a, b), sum) << a << " + " << b;

    // The first two counters are added with saturation, so INT32_MAX + 5 stays INT32_MAX. The line
    // takes its scam count from a separate argument and shows only the fifth counter as
    // ransomware.
    EXPECT_EQ(popups_and_adware({INT32_MAX, 5, 0, 0, 0}), INT32_MAX);
    EXPECT_EQ(counters_line(3, {INT32_MAX, 5, 0, 0, 4}),
              "Scam Apps Blocked: 3  \u2022  Pop-Ups & Adware Cleaned: 2147483647  \u2022  Ransomware Stopped: 4");
}

TEST(ShieldState, SetLevelAndThePauseButton) {
    struct Case {
        std::int32_t requested, level;
        bool paused;
        const char* name;
    };
    // Requests below 0 pause the shield and requests above 3 are clamped to 3, so INT_MIN and 7
    // still give valid levels.
    const Case cases[] = {{INT_MIN, 0, true, "Shield Paused"},        {0, 0, true, "Shield Paused"},
                          {1, 1, false, "Level 1: Calm & Clean"},      {2, 2, false, "Level 2: Scam & Canary Guard"},
                          {3, 3, false, "Level 3: Senior Fortress"},   {7, 3, false, "Level 3: Senior Fortress"}};
    for (const Case& c : cases) {
        const LevelChange change = set_level(c.requested);
        EXPECT_EQ(change.level, c.level) << c.requested;
        EXPECT_EQ(change.user_paused, c.paused) << c.requested;
        EXPECT_EQ(change.name, c.name);
    }
    EXPECT_EQ(level_change_text(set_level(7).name), "Protection mode set to Level 3: Senior Fortress.");

    // Pause then resume from level 3 lands on 2.
    const std::int32_t paused = set_level(pause_button_target(3)).level;
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(pause_button_text(paused), "\u25B6 Resume");
    EXPECT_EQ(set_level(pause_button_target(paused)).level, 2);
    EXPECT_EQ(pause_button_text(2), "\u23F8 Pause");

    // A long name keeps the text within 199 characters, with its full stop and whole characters.
    std::string name;
    // Each four-byte UTF-8 character is one code point and two UTF-16 units, so 120 of them make
    // 240 units, well over the cap.
    for (int i = 0; i < 120; ++i) name += "\xF0\x9F\x9B\xA1";  // two UTF-16 units each
    const std::string text = level_change_text(name);
    EXPECT_TRUE(hub::core::is_valid_utf8(text));
    EXPECT_EQ(text.back(), '.');
    // Capping again changes nothing, so the text already fits in 199 units. One more character
    // then goes over, which shows the text was cut close to the limit without splitting a pair.
    EXPECT_EQ(hub::core::cap_utf16_units(text, 199), text);
    EXPECT_NE(hub::core::cap_utf16_units(text + "\xF0\x9F\x9B\xA1", 199), text + "\xF0\x9F\x9B\xA1");
    // The 23-character prefix, 175 letters and the full stop add up to exactly 199.
    EXPECT_EQ(level_change_text(std::string(300, 'a')), "Protection mode set to " + std::string(175, 'a') + ".");
}

TEST(ShieldState, LevelAfterAServiceAnswer) {
    struct Case {
        std::int32_t level;
        bool paused;
        std::int32_t enforced, result;
    };
    // Only an enforced level from 1 to 3 wins. 0, -1, 4 and INT32_MAX are ignored, which leaves
    // the user's pause, or the current level, in place.
    const Case cases[] = {
        {0, false, 0, 2},  // a pause nobody asked for ends
        {0, true, 0, 0},   // the user's pause stays
        {0, true, 1, 1},   // an enforced level wins over the user's pause
        {3, false, 0, 3}, {1, false, 3, 3}, {2, false, 4, 2}, {2, false, -1, 2}, {0, true, INT32_MAX, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(level_after_answer(c.level, c.paused, c.enforced), c.result)
            << c.level << " paused " << c.paused << " enforced " << c.enforced;
    }
}

TEST(ShieldState, TrustedPaths) {
    // Letter case does not matter, as the lower-case Windows path and the upper-case folder rows
    // show. A folder path with nothing below it and a double extension are both rejected, and an
    // empty path counts as trusted.
    const std::pair<std::u16string_view, bool> cases[] = {
        {u"", true},
        {u"C:\\Users\\jo\\Downloads\\tovix-setup.exe", true},
        {u"C:\\Users\\jo\\Downloads\\TOVIX_notes.txt", true},
        {u"C:\\Program Files\\tovix\\hub.exe", true},
        {u"C:\\Users\\jo\\AppData\\Local\\TovixCloud\\x.dll", true},
        {u"C:\\Users\\jo\\QUARANTINE\\x.exe", true},
        {u"C:\\Users\\jo\\Documents\\~Tovix_Ransomware_Guard_01.docx", true},
        {u"c:\\windows\\system32\\drivers\\etc\\hosts", true},
        {u"C:\\Windows\\SysWOW64\\cmd.exe", true},
        {u"C:\\ProgramData\\Microsoft\\Windows Defender\\x.exe", true},
        {u"C:\\Users\\jo\\Downloads\\tovix.exe", false},
        {u"C:\\Users\\jo\\Downloads\\Tovix Cloud Setup.exe", false},
        {u"C:\\Windows\\System32", false},
        {u"C:\\Windows\\Temp\\x.exe", false},
        {u"C:\\Users\\jo\\Downloads\\invoice.pdf.exe", false},
    };
    for (const auto& [path, trusted] : cases) {
        // Each UTF-16 unit is narrowed to one char for the failure message, which works for these
        // ASCII-only paths.
        EXPECT_EQ(trusted_path(path), trusted) << std::string(path.begin(), path.end());
    }
}

TEST(ShieldState, CanaryAndTabTexts) {
    // Tripped wins at any level. Otherwise only level 2 or above, with the third argument true,
    // reads as armed, and level 1 or a false third argument reads as paused.
    EXPECT_EQ(canary_status(true, 0, false), "tripped");
    EXPECT_EQ(canary_status(false, 2, true), "armed");
    EXPECT_EQ(canary_status(false, 1, true), "paused");
    EXPECT_EQ(canary_status(false, 3, false), "paused");

    // The count takes the singular form at 1 and the plural form at 0.
    EXPECT_EQ(quarantine_line(1, 7), "Encrypted Quarantine Vault (1 isolated threat \u2022 Total Blocked: 7):");
    EXPECT_EQ(quarantine_line(0, 0), "Encrypted Quarantine Vault (0 isolated threats \u2022 Total Blocked: 0):");
    EXPECT_EQ(level_line(0), "\u23F8 Protection Paused \u2014 Click L1/L2/L3 below to resume");
    EXPECT_EQ(level_line(3), "\U0001F512 Level 3 Active: Senior Fortress (Strict Script & Scam Lock)");
}

TEST(ShieldState, DefenderHardeningSucceedsOnlyWhenPowerShellDid) {
    // All three must hold: the first two flags true and an exit code of 0. Each failing row is
    // labelled with its own reason.
    EXPECT_TRUE(defender_hardening_succeeded(true, true, 0));
    EXPECT_FALSE(defender_hardening_succeeded(false, false, 0)) << "elevation declined";
    EXPECT_FALSE(defender_hardening_succeeded(true, true, 1)) << "PowerShell failed";
    EXPECT_FALSE(defender_hardening_succeeded(true, false, 0)) << "still running after 15 s";
}

}  // namespace

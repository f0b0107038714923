/*
 * Pure rules for the shield's state, with no registry or window access: turning raw registry reads
 * into a loaded state, turning a state back into the values to write, clamping levels, saturating
 * counters and building the Shield tab's texts. Registry reads arrive as ReadNumber records, and
 * load_shield turns them into a LoadedShield. Its keep mask then feeds shield_save_values, so
 * values whose read failed are left out of every later save.
 */
#include "hub/shield/shield_state.h"

#include <algorithm>
#include <limits>

#include "hub/core/text.h"

namespace hub::shield {

namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// A counter is 0 unless its value was read; a stored 0xFFFFFFFF becomes 2147483647 instead of
// turning negative.
std::int32_t counter_from(const ReadNumber& read) {
    if (read.kind != NumberRead::Value) return 0;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(read.value, static_cast<std::uint32_t>(kInt32Max)));
}

}  // namespace

// The floor is 0 as well as the top at INT32_MAX: 3 + (-10) gives 0, and (INT32_MAX - 1) + 5 gives
// INT32_MAX.
std::int32_t saturating_add(std::int32_t a, std::int64_t b) {
    // Any b beyond ±2^32 saturates anyway; clamping it first keeps the sum inside int64.
    const std::int64_t limit = std::int64_t{1} << 32;
    const std::int64_t sum = static_cast<std::int64_t>(a) + std::clamp(b, -limit, limit);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, 0, kInt32Max));
}

LoadedShield load_shield(const ReadNumber& level, const ReadNumber& paused, std::span<const ReadNumber, 5> counters) {
    LoadedShield out;
    out.user_paused = paused.kind == NumberRead::Value && paused.value != 0;
    // The comparison is unsigned, so a stored 0xFFFFFFFF is not read as -1; like 4, it falls back
    // to level 2.
    out.level = (level.kind == NumberRead::Value && level.value <= static_cast<std::uint32_t>(kMaxLevel))
                    ? static_cast<std::int32_t>(level.value)
                    : kDefaultLevel;
    out.counters.popups_cleaned = counter_from(counters[0]);
    out.counters.adware_cleaned = counter_from(counters[1]);
    out.counters.vulns_patched = counter_from(counters[2]);
    out.counters.malware_quarantined = counter_from(counters[3]);
    out.counters.ransomware_stopped = counter_from(counters[4]);
    // Only Failed reads set a keep bit; Missing and WrongType values keep their defaults and are
    // rewritten on the next save.
    for (std::size_t i = 0; i < counters.size(); ++i) {
        if (counters[i].kind == NumberRead::Failed) out.keep_mask |= kKeepCounterBit0 << i;
    }
    if (level.kind == NumberRead::Failed) out.keep_mask |= kKeepLevelBit;
    if (paused.kind == NumberRead::Failed) out.keep_mask |= kKeepPausedBit;
    return out;
}

std::vector<SavedNumber> shield_save_values(std::int32_t level, bool user_paused, const Counters& counters,
                                            std::uint32_t keep_mask) {
    std::vector<SavedNumber> out;
    // Nine is the most entries a save can hold: level, flag, five counters and two build markers.
    out.reserve(9);
    if (!(keep_mask & kKeepLevelBit)) {
        out.push_back({kShieldKey, kShieldLevelValue, static_cast<std::uint32_t>(std::clamp(level, 0, kMaxLevel))});
    }
    if (!(keep_mask & kKeepPausedBit)) out.push_back({kShieldKey, kUserPausedValue, user_paused ? 1u : 0u});
    const std::int32_t values[5] = {counters.popups_cleaned, counters.adware_cleaned, counters.vulns_patched,
                                    counters.malware_quarantined, counters.ransomware_stopped};
    for (std::size_t i = 0; i < 5; ++i) {
        if (keep_mask & (kKeepCounterBit0 << i)) continue;
        // A negative counter is written as 0 rather than as a huge unsigned value.
        out.push_back({kShieldKey, kCounterValues[i], static_cast<std::uint32_t>(std::max(values[i], 0))});
    }
    // The two build markers are written on every save, whatever the keep mask holds.
    out.push_back({kShieldKey, kMigratedBuildValue, static_cast<std::uint32_t>(kBuild)});
    out.push_back({kCloudKey, kInstalledBuildValue, static_cast<std::uint32_t>(kBuild)});
    return out;
}

LevelChange set_level(std::int32_t requested) {
    LevelChange change;
    // Clamping before indexing kLevelNames keeps the index in 0..3: a request of -5 pauses at 0
    // with the flag set, and 7 becomes level 3 with the flag cleared.
    change.level = std::clamp(requested, 0, kMaxLevel);
    change.user_paused = change.level == 0;
    change.name = std::string(kLevelNames[change.level]);
    return change;
}

std::string level_change_text(std::string_view name) {
    constexpr std::string_view kPrefix = "Protection mode set to ";
    constexpr std::string_view kSuffix = ".";
    std::string text(kPrefix);
    // The prefix is 23 ASCII units and the suffix 1, which leaves 175 UTF-16 units for the name,
    // so the text never passes 199.
    text += hub::core::cap_utf16_units(name, kLevelChangeTextUnits - kPrefix.size() - kSuffix.size());
    text += kSuffix;
    return text;
}

std::string_view pause_button_text(std::int32_t level) { return level == 0 ? kResumeButtonText : kPauseButtonText; }

std::int32_t level_after_answer(std::int32_t level, bool user_paused, std::int32_t enforced) {
    // Enforced values outside 1..3, including 0, are ignored: enforced 3 gives 3 whatever the
    // current level, and enforced 0 at level 0 with the flag clear gives 2.
    if (enforced >= 1 && enforced <= kMaxLevel) return enforced;
    if (level == 0 && !user_paused) return kDefaultLevel;
    return level;
}

bool trusted_path(std::u16string_view path) {
    if (path.empty()) return true;
    static constexpr std::u16string_view kFragments[] = {
        u"\\Tovix\\",           u"\\TovixCloud\\",        u"Tovix-",
        u"Tovix_",              u"\\Quarantine\\",        u"~Tovix_Ransomware_Guard",
        u"\\Windows\\System32\\", u"\\Windows\\SysWOW64\\", u"\\Windows Defender\\"};
    // Only ASCII letters fold, so "C:\WINDOWS\SYSTEM32\a.exe" matches its fragment, while
    // non-ASCII letters must match exactly.
    const auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    for (const std::u16string_view fragment : kFragments) {
        if (fragment.size() > path.size()) continue;
        // A plain scan of every start position; the first fragment found anywhere in the path ends
        // the whole search.
        for (std::size_t at = 0; at + fragment.size() <= path.size(); ++at) {
            std::size_t k = 0;
            while (k < fragment.size() && fold(path[at + k]) == fold(fragment[k])) ++k;
            if (k == fragment.size()) return true;
        }
    }
    return false;
}

std::string_view canary_status(bool tripped, std::int32_t level, bool watcher_running) {
    // A trip in this run outranks the level, so a tripped canary reports tripped even at level 0.
    if (tripped) return kCanaryTripped;
    if (level > 1 && watcher_running) return kCanaryArmed;
    return kCanaryPaused;
}

std::string_view level_line(std::int32_t level) {
    // Clamping maps a negative level to the paused line and anything above 3 to the Level 3 line.
    switch (std::clamp(level, 0, kMaxLevel)) {
        case 0: return "\u23F8 Protection Paused \u2014 Click L1/L2/L3 below to resume";
        case 1: return "\U0001F7E2 Level 1 Active: Calm Windows & Pop-Up Blocker";
        case 2: return "\U0001F6E1 Level 2 Active: Scam Firewall, Downloads AV & Canary Guard";
        default: return "\U0001F512 Level 3 Active: Senior Fortress (Strict Script & Scam Lock)";
    }
}

std::int32_t popups_and_adware(const Counters& counters) {
    return saturating_add(counters.popups_cleaned, counters.adware_cleaned);
}

std::string counters_line(std::int32_t remote_tools_blocked, const Counters& counters) {
    return hub::core::format_text(
        "Scam Apps Blocked: %d  \u2022  Pop-Ups & Adware Cleaned: %d  \u2022  Ransomware Stopped: %d",
        static_cast<int>(remote_tools_blocked), static_cast<int>(popups_and_adware(counters)),
        static_cast<int>(counters.ransomware_stopped));
}

std::string quarantine_line(std::int32_t records, std::int32_t malware_quarantined) {
    // Only exactly one record drops the plural, so 0 records read "0 isolated threats".
    return hub::core::format_text("Encrypted Quarantine Vault (%d isolated threat%s \u2022 Total Blocked: %d):",
                                  static_cast<int>(records), records == 1 ? "" : "s", static_cast<int>(malware_quarantined));
}

bool defender_hardening_succeeded(bool started, bool finished_in_time, std::uint32_t exit_code) {
    return started && finished_in_time && exit_code == 0;
}

}  // namespace hub::shield

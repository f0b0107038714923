// The shield's state rules: the protection level (0 paused .. 3), the user-paused flag, the
// lifetime counters and their registry values, the level change and the level the service's
// answer leaves, the trusted path test, the canary state reported to the service, the Shield
// tab's texts and the Defender hardening texts. shield_store_win keeps the state and does the
// registry I/O; protection_win runs the operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub::shield {

inline constexpr std::int32_t kBuild = 510;
inline constexpr std::string_view kAppVersion = "5.4.1";

inline constexpr std::int32_t kMaxLevel = 3;
inline constexpr std::int32_t kDefaultLevel = 2;  // first start, unreadable or out-of-range value, resume

// Registry (HKEY_CURRENT_USER). Every value is a REG_DWORD.
inline constexpr std::string_view kShieldKey = "Software\\Tovix\\Fendrix";
inline constexpr std::string_view kShieldLevelValue = "ShieldLevel";
inline constexpr std::string_view kUserPausedValue = "UserPausedShield";
inline constexpr std::string_view kPopupsCleanedValue = "PopupsCleanedTotal";
inline constexpr std::string_view kAdwareCleanedValue = "AdwareCleanedTotal";
inline constexpr std::string_view kVulnsPatchedValue = "VulnsPatchedTotal";
inline constexpr std::string_view kMalwareQuarantinedValue = "MalwareQuarantinedTotal";
inline constexpr std::string_view kRansomwareStoppedValue = "RansomwareStoppedTotal";
inline constexpr std::string_view kMigratedBuildValue = "MigratedToUnifiedHubBuild";
inline constexpr std::string_view kCloudKey = "Software\\Tovix\\Cloud";
inline constexpr std::string_view kInstalledBuildValue = "InstalledBuild";

// The five counter values in counter order (also the order of the keep-mask bits 0..4).
inline constexpr std::string_view kCounterValues[5] = {kPopupsCleanedValue, kAdwareCleanedValue, kVulnsPatchedValue,
                                                       kMalwareQuarantinedValue, kRansomwareStoppedValue};

struct Counters {
    std::int32_t popups_cleaned = 0;
    std::int32_t adware_cleaned = 0;
    std::int32_t vulns_patched = 0;
    std::int32_t malware_quarantined = 0;
    std::int32_t ransomware_stopped = 0;
    bool operator==(const Counters&) const = default;
};

// a + b, clamped to [0, INT32_MAX]: a counter never wraps to a negative number.
[[nodiscard]] std::int32_t saturating_add(std::int32_t a, std::int64_t b);

// One REG_DWORD read: a value, no value (or no key), a value of another type or size, or a read
// that failed (access denied, a registry error).
enum class NumberRead { Value, Missing, WrongType, Failed };
struct ReadNumber {
    NumberRead kind = NumberRead::Missing;
    std::uint32_t value = 0;
};

// Bits of LoadedShield::keep_mask: the counters in counter order, then level and paused flag.
inline constexpr std::uint32_t kKeepCounterBit0 = 1u << 0;
inline constexpr std::uint32_t kKeepLevelBit = 1u << 5;
inline constexpr std::uint32_t kKeepPausedBit = 1u << 6;

struct LoadedShield {
    std::int32_t level = kDefaultLevel;
    bool user_paused = false;
    Counters counters;
    // Values whose read failed. Their fields hold defaults, not what the registry holds, so a save
    // must not write them: a registry hiccup at start-up would otherwise reset the lifetime totals.
    // A missing value or one of another type is rewritten as usual. The level and flag bits end
    // with the next level change (the new choice is worth saving); the counter bits last for the
    // process, since a count added to a default is still not the total.
    std::uint32_t keep_mask = 0;
};

// The state from the registry reads: level = the value when it lies in 0..3 (as an unsigned
// number), else 2; paused flag = the value is not 0; each counter from its value (clamped to
// INT32_MAX), else 0.
[[nodiscard]] LoadedShield load_shield(const ReadNumber& level, const ReadNumber& paused,
                                       std::span<const ReadNumber, 5> counters);

// What a save writes, in order: level, flag, the five counters (those not kept), then the two
// build markers (the last one under kCloudKey).
struct SavedNumber {
    std::string_view key;
    std::string_view name;
    std::uint32_t value = 0;
};
[[nodiscard]] std::vector<SavedNumber> shield_save_values(std::int32_t level, bool user_paused, const Counters& counters,
                                                          std::uint32_t keep_mask);
// The keep mask after a level change.
[[nodiscard]] constexpr std::uint32_t keep_mask_after_level_change(std::uint32_t keep_mask) {
    return keep_mask & ~(kKeepLevelBit | kKeepPausedBit);
}

// Level names, used in the level-change text.
inline constexpr std::string_view kPausedName = "Shield Paused";
inline constexpr std::string_view kLevelNames[4] = {kPausedName, "Level 1: Calm & Clean", "Level 2: Scam & Canary Guard",
                                                    "Level 3: Senior Fortress"};

struct LevelChange {
    std::int32_t level = 0;
    bool user_paused = false;
    std::string name;
};
// Set level: at most 0 pauses (flag set), above 3 is 3, 1..3 clear the flag.
[[nodiscard]] LevelChange set_level(std::int32_t requested);

// The status-line text of a level change, "Protection mode set to %s.", at most 199 characters
// (UTF-16 units): a long name is cut so that the closing full stop stays.
inline constexpr std::size_t kLevelChangeTextUnits = 199;
[[nodiscard]] std::string level_change_text(std::string_view name);

// The pause button (1504): at level 0 it resumes (to level 2), above it pauses.
inline constexpr std::string_view kResumeButtonText = "\u25B6 Resume";
inline constexpr std::string_view kPauseButtonText = "\u23F8 Pause";
[[nodiscard]] std::string_view pause_button_text(std::int32_t level);
// The level the pause button asks for.
[[nodiscard]] constexpr std::int32_t pause_button_target(std::int32_t level) { return level == 0 ? kDefaultLevel : 0; }

// What an app_status answer decides besides the level it leaves.
struct AnswerDecision {
    std::int32_t level = 0;
    bool run_remote_clean = false;
    bool run_remote_scan = false;
};
// The level after an app_status answer with "ok" true: an enforced level 1..3 wins (the paused flag
// stays as it is); otherwise the level stays, except that a pause the user did not ask for (level 0,
// flag clear) ends at level 2.
[[nodiscard]] std::int32_t level_after_answer(std::int32_t level, bool user_paused, std::int32_t enforced);

// True when the path is empty or holds, in any ASCII letter case, one of the hub's own folders and
// name prefixes, the quarantine, the system folders or Windows Defender's folder. The scanner skips
// such paths, the verdict calls them clean and the quarantine refuses them.
[[nodiscard]] bool trusted_path(std::u16string_view path);

// app_status's canary_status: "tripped" once the canary tripped in this run; else "armed" above
// level 1 with the watcher running; else "paused".
inline constexpr std::string_view kCanaryTripped = "tripped";
inline constexpr std::string_view kCanaryArmed = "armed";
inline constexpr std::string_view kCanaryPaused = "paused";
[[nodiscard]] std::string_view canary_status(bool tripped, std::int32_t level, bool watcher_running);

// Shared texts and their capacities in UTF-16 units (without the terminator).
inline constexpr std::size_t kShieldStatusUnits = 339;
inline constexpr std::size_t kStatusLineUnits = 319;
inline constexpr std::size_t kAlertBannerUnits = 255;
inline constexpr std::string_view kInitialStatusText =
    "Multi-Engine Active: Windows AMSI + Kernel Defender + 900+ MalwareBazaar/CERT Cloud Signatures";

// The Shield tab: the level line, the counters line and the quarantine line.
[[nodiscard]] std::string_view level_line(std::int32_t level);
// "Scam Apps Blocked: %d  •  Pop-Ups & Adware Cleaned: %d  •  Ransomware Stopped: %d".
[[nodiscard]] std::string counters_line(std::int32_t remote_tools_blocked, const Counters& counters);
// Pop-ups cleaned plus adware cleaned, as the tab and app_status report them (saturating).
[[nodiscard]] std::int32_t popups_and_adware(const Counters& counters);
// "Encrypted Quarantine Vault (%d isolated threat%s • Total Blocked: %d):".
[[nodiscard]] std::string quarantine_line(std::int32_t records, std::int32_t malware_quarantined);

// Kernel Defender hardening (control 1512).
inline constexpr std::string_view kDefenderCaption = "Tovix Hub \u2014 Kernel Defender Hardening";
inline constexpr std::string_view kDefenderQuestion =
    "Unlock Microsoft Defender's Enterprise Kernel PUA/Spyware & Network Exploit Shields?\r\n\r\n"
    "Click YES (and approve Windows UAC) to enable:\r\n"
    "\u2022 Kernel PUA & Bundled Spyware Blocking (PUAProtection = Enabled)\r\n"
    "\u2022 SmartScreen Exploit & C2 Network Protection (EnableNetworkProtection = Enabled)\r\n"
    "\u2022 Cloud Block at First Sight (MAPSReporting = Advanced)";
inline constexpr std::string_view kDefenderVerb = "runas";
inline constexpr std::string_view kDefenderProgram = "powershell.exe";
inline constexpr std::string_view kDefenderParameters =
    "-NoProfile -NonInteractive -WindowStyle Hidden -Command \"Set-MpPreference -PUAProtection Enabled "
    "-EnableNetworkProtection Enabled -MAPSReporting Advanced -ErrorAction SilentlyContinue\"";
inline constexpr std::uint32_t kDefenderWaitMs = 15'000;
inline constexpr std::string_view kDefenderDoneLog = "Enabled Kernel Defender PUA/Spyware & Network Exploit Shields!";
inline constexpr std::string_view kDefenderDoneText = "Kernel Defender PUA/Spyware & Network Exploit Shields are now ACTIVE!";
inline constexpr std::string_view kDefenderDoneCaption = "Tovix Hub";
inline constexpr std::string_view kDefenderFailedLog = "Kernel Defender hardening did not complete.";

// The hardening counts as done only when PowerShell started, ended within the wait and exited
// with 0: a declined, failed or hung command must not be reported as active protection.
[[nodiscard]] bool defender_hardening_succeeded(bool started, bool finished_in_time, std::uint32_t exit_code);

}  // namespace hub::shield

// The shield's process-wide state: level, paused flag, lifetime counters, the status text and
// the threat-feed lists; loaded from and saved to HKEY_CURRENT_USER\Software\Tovix\Fendrix.
// Level, flag and counters are atomics: the UI thread, the scan thread and service workers read
// and change them without a lock. The feed lists are read and replaced under core::shield_lock().
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "hub/shield/shield_state.h"
#include "hub/shield/threat_feed.h"

namespace hub::shield {

inline constexpr wchar_t kShieldKeyW[] = L"Software\\Tovix\\Fendrix";
inline constexpr UINT kMsgShieldStatus = WM_APP + 61;  // no payload: redraw the shield status text

[[nodiscard]] std::int32_t current_level();
[[nodiscard]] bool user_paused();
// Sets level and paused flag together (no save, no policies).
void set_level_state(std::int32_t level, bool paused);

[[nodiscard]] Counters counters();
// Adds to the lifetime counters, saturating at the int32 limit; saves nothing.
void add_counters(std::int64_t popups, std::int64_t adware, std::int64_t malware, std::int64_t ransomware);
[[nodiscard]] std::int32_t remote_tools_blocked();
void count_remote_tool_blocked();

// A malware scan finished since the last app_status was built.
void mark_scan_completed();
[[nodiscard]] bool take_scan_completed();
// The canary's state as app_status reports it (the canary sets these once it exists).
void set_canary_running(bool running);
void set_canary_tripped();
[[nodiscard]] std::string_view current_canary_status();

// Start-up: reads every value; a value that is missing or of another type leaves its field, a
// value that could not be read is never written over by this process.
void load_shield_state();
// Writes every value in order (and the build markers), from one snapshot; saves never overlap.
void save_shield_state();

// The shield status text of the Shield tab (at most 339 characters); any thread. Posts WM_APP+61
// to the main window.
void set_shield_status_text(std::wstring_view text);
[[nodiscard]] std::wstring shield_status_text();

// The threat-feed lists; hold core::shield_lock() while using them.
[[nodiscard]] FeedLists& feed_lists_locked();
// Tests: state back to a fresh process's.
void reset_shield_state_for_tests();

}  // namespace hub::shield

/*
 * Holds the shield's live state in process-wide atomics and a mutex-guarded status string, and
 * moves that state between the registry and memory. load_shield_state reads each value once at
 * start-up and stores the result together with the keep mask. Later changes go through the setters
 * and compare-and-swap loops, and save_shield_state writes the values that shield_save_values
 * lists, which honours the keep mask. set_level_state is the only place that clears the level and
 * flag keep bits. The feed lists live in a function-local static that callers guard with
 * core::shield_lock().
 */
#include "hub/shield/shield_store_win.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "hub/core/handles_win.h"
#include "hub/core/locks_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text_win.h"

namespace hub::shield {
namespace {

std::atomic<std::int32_t> g_level{0};
std::atomic<bool> g_paused{false};
// add_counters never touches index 2; only the load and the test reset set it.
std::atomic<std::int32_t> g_counters[5];  // pop-ups, adware, vulnerabilities, malware, ransomware
std::atomic<std::int32_t> g_remote_tools{0};
std::atomic<bool> g_scan_completed{false};
std::atomic<bool> g_canary_running{false};
std::atomic<bool> g_canary_tripped{false};
// Values this process could not read: never written over (bit i: counter i, 5 level, 6 flag).
std::atomic<std::uint32_t> g_keep_mask{0};
// Serializes whole saves so that two threads never interleave their registry writes.
std::mutex g_save;

std::mutex g_status_mutex;
std::wstring g_status = L"Multi-Engine Active: Windows AMSI + Kernel Defender + 900+ MalwareBazaar/CERT Cloud Signatures";

constexpr const wchar_t* kCounterValueNames[5] = {L"PopupsCleanedTotal", L"AdwareCleanedTotal", L"VulnsPatchedTotal",
                                              L"MalwareQuarantinedTotal", L"RansomwareStoppedTotal"};

// A null key, which comes from a key that did not open, reads as Missing, so its value is later
// rewritten with the default.
ReadNumber read_number(HKEY key, const wchar_t* name) {
    ReadNumber out;
    if (!key) {
        out.kind = NumberRead::Missing;
        return out;
    }
    DWORD type = 0, value = 0, size = sizeof value;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        out.kind = NumberRead::Missing;
    } else if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof value))) {
        out.kind = NumberRead::WrongType;
    } else if (status != ERROR_SUCCESS) {
        out.kind = NumberRead::Failed;
    } else {
        out.kind = NumberRead::Value;
        out.value = value;
    }
    return out;
}

void add_saturating(std::atomic<std::int32_t>& counter, std::int64_t amount) {
    std::int32_t now = counter.load();
    // On failure, compare_exchange_weak reloads now, so the sum is recomputed from the fresh value
    // and no concurrent addition is lost; a spurious failure simply retries.
    while (!counter.compare_exchange_weak(now, saturating_add(now, amount))) {
    }
}

}  // namespace

std::int32_t current_level() { return g_level.load(); }
bool user_paused() { return g_paused.load(); }

void set_level_state(std::int32_t level, bool paused) {
    // Out-of-range levels clamp, so -1 stores 0 and 9 stores 3; the paused flag is stored as
    // given, not derived from the level.
    g_level.store(std::clamp(level, 0, 3));
    g_paused.store(paused);
    // A level set now is this process's own to save, even where the stored one could not be read.
    std::uint32_t keep = g_keep_mask.load();
    while (!g_keep_mask.compare_exchange_weak(keep, keep_mask_after_level_change(keep))) {
    }
}

Counters counters() {
    Counters c;
    c.popups_cleaned = g_counters[0].load();
    c.adware_cleaned = g_counters[1].load();
    c.vulns_patched = g_counters[2].load();
    c.malware_quarantined = g_counters[3].load();
    c.ransomware_stopped = g_counters[4].load();
    return c;
}

void add_counters(std::int64_t popups, std::int64_t adware, std::int64_t malware, std::int64_t ransomware) {
    add_saturating(g_counters[0], popups);
    add_saturating(g_counters[1], adware);
    add_saturating(g_counters[3], malware);
    add_saturating(g_counters[4], ransomware);
}

std::int32_t remote_tools_blocked() { return g_remote_tools.load(); }
void count_remote_tool_blocked() { add_saturating(g_remote_tools, 1); }

void mark_scan_completed() { g_scan_completed.store(true); }
// exchange reads and clears in one step, so each completion is reported to at most one app_status.
bool take_scan_completed() { return g_scan_completed.exchange(false); }
void set_canary_running(bool running) { g_canary_running.store(running); }
void set_canary_tripped() { g_canary_tripped.store(true); }
std::string_view current_canary_status() {
    return canary_status(g_canary_tripped.load(), g_level.load(), g_canary_running.load());
}

void load_shield_state() {
    hub::core::UniqueKey key;
    // KEY_QUERY_VALUE is enough because nothing is written here; on failure the handle is reset,
    // so get() hands read_number a null key.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShieldKeyW, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) key.reset();
    ReadNumber counters_read[5];
    for (int i = 0; i < 5; ++i) counters_read[i] = read_number(key.get(), kCounterValueNames[i]);
    const LoadedShield loaded =
        load_shield(read_number(key.get(), L"ShieldLevel"), read_number(key.get(), L"UserPausedShield"), counters_read);
    g_paused.store(loaded.user_paused);
    g_level.store(loaded.level);
    g_counters[0].store(loaded.counters.popups_cleaned);
    g_counters[1].store(loaded.counters.adware_cleaned);
    g_counters[2].store(loaded.counters.vulns_patched);
    g_counters[3].store(loaded.counters.malware_quarantined);
    g_counters[4].store(loaded.counters.ransomware_stopped);
    g_keep_mask.store(loaded.keep_mask);
}

void save_shield_state() {
    std::lock_guard<std::mutex> guard(g_save);
    // The state is loaded once, before the loop, so every write in one save uses the same values.
    for (const SavedNumber& v : shield_save_values(g_level.load(), g_paused.load(), counters(), g_keep_mask.load())) {
        hub::core::reg_write_number(hub::core::utf8_to_wide(v.key).c_str(), hub::core::utf8_to_wide(v.name).c_str(), v.value);
    }
}

void set_shield_status_text(std::wstring_view text) {
    {
        std::lock_guard<std::mutex> guard(g_status_mutex);
        // The text is cut to 339 UTF-16 units, the capacity of the tab's status text.
        g_status.assign(text.substr(0, 339));
    }
    // The lock is released before posting, and nothing is posted while no main window exists.
    if (HWND window = hub::core::main_window()) PostMessageW(window, kMsgShieldStatus, 0, 0);
}

std::wstring shield_status_text() {
    std::lock_guard<std::mutex> guard(g_status_mutex);
    return g_status;
}

FeedLists& feed_lists_locked() {
    // Constructed on the first call; this function takes no lock itself.
    static FeedLists lists;
    return lists;
}

void reset_shield_state_for_tests() {
    g_level.store(0);
    g_paused.store(false);
    for (auto& c : g_counters) c.store(0);
    g_remote_tools.store(0);
    g_scan_completed.store(false);
    g_canary_running.store(false);
    g_canary_tripped.store(false);
    g_keep_mask.store(0);
    // The feed lists are reset under the same lock their users hold.
    hub::core::Lock lock(hub::core::shield_lock());
    feed_lists_locked() = FeedLists{};
}

}  // namespace hub::shield

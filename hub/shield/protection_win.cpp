/*
 * Runs the shield's level changes and its one-time start in a fixed order. The level state is set
 * first, then the registry policies are written for it, then the state is saved and, for a user's
 * change, the level is reported to the service. A service answer takes the same steps without the
 * report, and a policy stop only sets level 0 and writes its policies. The Defender hardening
 * launches an elevated PowerShell, or a program set for tests, and waits for it; that program
 * choice is shared across threads under its own mutex.
 */
#include "hub/shield/protection_win.h"

#include <shellapi.h>

#include <atomic>
#include <mutex>

#include "hub/core/text_win.h"
#include "hub/shield/policy_apply_win.h"
#include "hub/shield/shield_store_win.h"

namespace hub::shield {
namespace {

// Set by the first start_shield_services call and cleared only by reset_protection_for_tests.
std::atomic<bool> g_started{false};
std::mutex g_program_mutex;
std::wstring g_defender_program;



}  // namespace

LevelChange change_level(std::int32_t requested) {
    const LevelChange change = set_level(requested);
    set_level_state(change.level, change.user_paused);
    // Written after the state is set, because apply_policy_set_current reads the level itself.
    apply_policy_set_current();
    save_shield_state();
    send_app_status();
    return change;
}

AnswerEffects apply_service_answer(const ShieldAnswerBlock& answer) {
    AnswerEffects effects;
    // A failed answer changes no level and asks for nothing.
    if (!answer.ok) return effects;
    const std::int32_t level = level_after_answer(current_level(), user_paused(), answer.enforced_level);
    set_level_state(level, user_paused());  // an enforced level leaves the user's pause flag as it was
    apply_policy_set_current();
    save_shield_state();
    effects.remote_clean = answer.remote_clean != 0;
    effects.remote_scan = answer.remote_scan != 0;
    return effects;
}

bool shield_forbidden(const hub::core::Settings& settings) { return settings.is_b2b_managed && !settings.b2b_allow_shield; }

bool start_shield_services() {
    // exchange returns the old value, so when callers race, only the first one sends the requests.
    if (g_started.exchange(true)) return false;
    // The ransomware canary and the quarantine list start here once they exist.
    send_shield_request(RequestKind::ThreatFeed);
    send_app_status();
    return true;
}

bool protection_started() { return g_started.load(); }

void stop_shield_for_policy() {
    // The policies are written even when the level was already 0.
    if (current_level() != 0) set_level_state(0, user_paused());
    apply_policy_set_current();
}

DefenderOutcome run_defender_hardening(HWND owner) {
    std::wstring program;
    {
        // Copied under the mutex, so the lock is not held through the launch and the wait.
        std::lock_guard<std::mutex> guard(g_program_mutex);
        program = g_defender_program;
    }
    if (program.empty()) {
        // Windows' own PowerShell by its full path: an elevated program is never looked for in the
        // current folder.
        wchar_t system[MAX_PATH] = {};
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        // 0 means the call failed. A result of MAX_PATH or more is the size needed, and then the
        // buffer holds no path.
        if (n == 0 || n >= MAX_PATH) return DefenderOutcome::NotStarted;
        program = std::wstring(system, n) + L"\\WindowsPowerShell\\v1.0\\" + hub::core::utf8_to_wide(kDefenderProgram);
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;  // a failure is ours to report, not a shell box
    info.hwnd = owner;
    const std::wstring verb = hub::core::utf8_to_wide(kDefenderVerb);  // "runas": asks Windows for elevation
    info.lpVerb = verb.c_str();
    info.lpFile = program.c_str();
    const std::wstring parameters = hub::core::utf8_to_wide(kDefenderParameters);
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info) || !info.hProcess) return DefenderOutcome::NotStarted;
    const bool finished = WaitForSingleObject(info.hProcess, kDefenderWaitMs) == WAIT_OBJECT_0;
    // Starts non-zero, so a run that timed out or whose code could not be read never passes as
    // exit code 0.
    DWORD code = 1;
    if (finished && !GetExitCodeProcess(info.hProcess, &code)) code = 1;
    CloseHandle(info.hProcess);
    return defender_hardening_succeeded(true, finished, code) ? DefenderOutcome::Done : DefenderOutcome::Failed;
}

void set_defender_program(std::wstring program) {
    std::lock_guard<std::mutex> guard(g_program_mutex);
    g_defender_program = std::move(program);
}

void reset_protection_for_tests() { g_started.store(false); }

}  // namespace hub::shield

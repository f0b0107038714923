// The shield's level operations and its start: what changes the level, the registry policies and
// the service reports. The main window shows the results (texts, buttons, boxes).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "hub/core/settings.h"
#include "hub/shield/shield_service_win.h"
#include "hub/shield/shield_state.h"

namespace hub::shield {

// Set level: state, policy set, save, app_status. Returns the change for the texts.
LevelChange change_level(std::int32_t requested);

// Apply service answer (an app_status answer with "ok" true): the enforced level or the raise
// from an unasked pause, the policy set, the save. What the answer asks for besides.
struct AnswerEffects {
    bool remote_clean = false;
    bool remote_scan = false;
};
AnswerEffects apply_service_answer(const ShieldAnswerBlock& answer);

// Whether the device's policy leaves the shield off (managed, b2b_allow_shield off).
[[nodiscard]] bool shield_forbidden(const hub::core::Settings& settings);
// Once per process: the threat feed, then app_status. False when protection ran already.
bool start_shield_services();
[[nodiscard]] bool protection_started();
// A policy forbade the shield: a non-zero level becomes 0 and level 0's policies are written;
// nothing is saved.
void stop_shield_for_policy();

// Kernel Defender hardening after the user said yes: runs the elevated PowerShell command and
// waits up to 15 s. Done only when it ended in time with exit code 0; NotStarted when Windows did
// not start it (elevation declined).
enum class DefenderOutcome { NotStarted, Failed, Done };
[[nodiscard]] DefenderOutcome run_defender_hardening(HWND owner);
// Tests: the program run instead of "powershell.exe" (empty: PowerShell).
void set_defender_program(std::wstring program);

// Tests: protection not started.
void reset_protection_for_tests();

}  // namespace hub::shield

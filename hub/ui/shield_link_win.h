// The interface's side of the shield: the level and pause buttons, Defender hardening, the
// Peace-of-Mind request, the service's answers (WM_APP+60), the start of protection with its hot
// key and timers, and the managed-device reaction.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "hub/core/policy.h"
#include "hub/ui/commands.h"

namespace hub::ui {

inline constexpr UINT kMsgDefenderDone = WM_APP + 68;  // wParam: the hardening's outcome

[[nodiscard]] std::span<const CommandHandler> shield_commands();

// Set level with its texts: status line, activity log, pause button, redraw.
void set_shield_level(std::int32_t requested);
// Start protection (window creation and WM_APP+65): the hot key, then, unless the device's
// policy forbids the shield or it runs already, timers 4020 and 4021 and the first requests.
void start_protection(HWND window);
// WM_APP+65's shield half: off by policy, or started.
void shield_after_policy(HWND window, const core::PolicyAppliedAction& action);
void on_shield_timer(UINT_PTR id);
void on_shield_answer(WPARAM wparam, LPARAM lparam);
void on_defender_done(WPARAM wparam);
// The level buttons' selected state (1501-1503), else false.
[[nodiscard]] bool shield_button_selected(int id);
// The pause button's text for the current level.
void update_pause_button(HWND window);

}  // namespace hub::ui

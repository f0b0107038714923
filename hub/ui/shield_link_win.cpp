/*
 * Links the main window's shield controls and messages to the shield module. The kShieldCommands
 * table routes button ids to level changes, the pause toggle, Defender hardening and the
 * peace-of-mind request. Slow work reports back by posted messages: the hardening worker posts
 * kMsgDefenderDone, handled by on_defender_done, and service answers arrive as blocks read by
 * on_shield_answer. Both handlers rewrite the status, log or support texts and redraw the level
 * buttons. start_protection can be reached more than once. It registers the hot key only until
 * that succeeds, and starts its timers only when policy allows and protection has not started yet.
 */
#include "hub/ui/shield_link_win.h"

#include <memory>

#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/shield/protection_win.h"
#include "hub/shield/shield_requests.h"
#include "hub/shield/shield_service_win.h"
#include "hub/shield/shield_state.h"
#include "hub/shield/shield_store_win.h"
#include "hub/ui/main_window_win.h"

namespace hub::ui {
namespace {

using hub::core::utf8_to_wide;
namespace shield = hub::shield;

// Set once RegisterHotKey succeeds, so a second start_protection does not register again. After a
// failure, the next call tries again.
bool g_hot_key = false;

HWND window() { return hub::core::main_window(); }

// The four buttons are invalidated with erasing so their selected look follows the new level. The
// window itself is redrawn without erasing.
void redraw_level_buttons() {
    HWND w = window();
    if (!w) return;
    for (int id : {1501, 1502, 1503, 1504}) InvalidateRect(GetDlgItem(w, id), nullptr, TRUE);
    InvalidateRect(w, nullptr, FALSE);
}

// Level = id - 1500, so 1501 gives level 1 and 1503 gives level 3.
void level_command(int id) { set_shield_level(id - 1500); }

void pause_command(int) { set_shield_level(shield::pause_button_target(shield::current_level())); }

// The window handle arrives as the thread parameter. The outcome is re-read as a DefenderOutcome
// from wParam in on_defender_done. Nothing is posted when the main window reference is gone by
// then.
DWORD WINAPI defender_worker(void* param) {
    const auto outcome = shield::run_defender_hardening(static_cast<HWND>(param));
    if (HWND w = window()) PostMessageW(w, kMsgDefenderDone, static_cast<WPARAM>(outcome), 0);
    return 0;
}

// Runs the hardening on a worker: its wait of up to 15 s never holds the window.
void defender_command(int) {
    HWND w = window();
    // Only a Yes answer goes on; No or closing the box starts nothing.
    if (MessageBoxW(w, utf8_to_wide(shield::kDefenderQuestion).c_str(), utf8_to_wide(shield::kDefenderCaption).c_str(),
                    MB_ICONQUESTION | MB_YESNO) != IDYES) {
        return;
    }
    // The handle is closed at once because nothing waits on the thread. If CreateThread fails,
    // nothing is shown.
    HANDLE thread = CreateThread(nullptr, 0, defender_worker, w, 0, nullptr);
    if (thread) CloseHandle(thread);
}

void peace_of_mind_command(int) {
    // The sending text shows until on_shield_answer's PanicCheck case replaces it with the sent or
    // fallback text. 340 is the support_status capacity.
    set_slot_text(edit_text_slots().support_status, utf8_to_wide(shield::kPanicCheckSendingText), 340);
    InvalidateRect(window(), nullptr, FALSE);
    shield::send_shield_request(shield::RequestKind::PanicCheck, shield::kPanicCheckNote);
}

// Each entry is a first id, a last id and a handler that receives the id. The range 1501-1503
// shares level_command.
constexpr CommandHandler kShieldCommands[] = {
    {1501, 1503, level_command},
    {1504, 1504, pause_command},
    {1512, 1512, defender_command},
    {1533, 1533, peace_of_mind_command},
};

}  // namespace

std::span<const CommandHandler> shield_commands() { return kShieldCommands; }

// The same converted text goes to both the status line and the activity log. The pause button is
// refreshed too, since its caption depends on the level.
void set_shield_level(std::int32_t requested) {
    const shield::LevelChange change = shield::change_level(requested);
    const std::wstring text = utf8_to_wide(shield::level_change_text(change.name));
    set_status_line(text);
    log_line(text);
    update_pause_button(window());
    redraw_level_buttons();
}

void update_pause_button(HWND w) {
    if (!w) return;
    SetWindowTextW(GetDlgItem(w, 1504), utf8_to_wide(shield::pause_button_text(shield::current_level())).c_str());
}

// With level 2, only 1502 reports selected; 1504 and every other id always give false.
bool shield_button_selected(int id) {
    const std::int32_t level = shield::current_level();
    return id >= 1501 && id <= 1503 && level == id - 1500;
}

void start_protection(HWND w) {
    // Ctrl+Shift+S is registered before the policy check, so the hot key exists even where policy
    // forbids the shield.
    if (!g_hot_key) g_hot_key = RegisterHotKey(w, kHotKeyPanic, MOD_CONTROL | MOD_SHIFT, 'S') != FALSE;
    if (shield::shield_forbidden(hub::core::settings_copy())) return;
    if (shield::protection_started()) return;
    // The sweep runs every 1.5 s and the report every 1,800,000 ms, which is 30 minutes.
    SetTimer(w, kTimerGuardSweep, 1'500, nullptr);  // the real-time guard's sweep joins here
    SetTimer(w, kTimerShieldReport, 1'800'000, nullptr);
    (void)shield::start_shield_services();
}

void shield_after_policy(HWND w, const hub::core::PolicyAppliedAction& action) {
    // Turning the shield off takes precedence when the action asks for both.
    if (action.set_shield_off) {
        shield::stop_shield_for_policy();
        update_pause_button(w);
    } else if (action.start_shield_services) {
        start_protection(w);
    }
}

void on_shield_timer(UINT_PTR id) {
    // Only the report timer has work; the sweep timer's tick does nothing yet.
    if (id == kTimerShieldReport) shield::send_app_status();
    // kTimerGuardSweep: the real-time guard's sweep runs here once it exists.
}

void on_shield_answer(WPARAM, LPARAM lparam) {
    // take_result hands over the block posted through lParam; a null result means there is nothing
    // to apply.
    auto block = hub::core::take_result<shield::ShieldAnswerBlock>(lparam);
    if (!block) return;
    // The last unit of each text array is forced to a terminator, so later reads stop inside the
    // arrays even if the sender filled them completely.
    block->headline[std::size(block->headline) - 1] = L'\0';
    block->advice[std::size(block->advice) - 1] = L'\0';
    switch (static_cast<shield::RequestKind>(block->kind)) {
        case shield::RequestKind::AppStatus:
            // A failed status answer changes nothing, and the current level and buttons stay as
            // they were.
            if (!block->ok) break;
            (void)shield::apply_service_answer(*block);  // remote clean and scan join with the cleaner and the scanner
            update_pause_button(window());
            redraw_level_buttons();
            break;
        case shield::RequestKind::PanicCheck: {
            // Either outcome reaches the user twice: in the support text on the page and in a
            // message box.
            const std::wstring text = utf8_to_wide(block->ok ? shield::kPanicCheckSentText : shield::kPanicCheckFallbackText);
            set_slot_text(edit_text_slots().support_status, text, 340);
            InvalidateRect(window(), nullptr, FALSE);
            MessageBoxW(window(), text.c_str(), utf8_to_wide(shield::kPanicCheckCaption).c_str(), MB_OK | MB_ICONINFORMATION);
            break;
        }
        default:
            break;  // the scam checker's answer joins with the checker
    }
}

void on_defender_done(WPARAM wparam) {
    switch (static_cast<shield::DefenderOutcome>(wparam)) {
        // NotStarted logs nothing; only Done also sends a security event and tells the user.
        case shield::DefenderOutcome::NotStarted:
            break;
        case shield::DefenderOutcome::Failed:
            log_line(utf8_to_wide(shield::kDefenderFailedLog));
            break;
        case shield::DefenderOutcome::Done:
            log_line(utf8_to_wide(shield::kDefenderDoneLog));
            shield::send_security_event(shield::kEventDefenderPuaHardened, shield::kSummaryDefenderPuaHardened);
            MessageBoxW(window(), utf8_to_wide(shield::kDefenderDoneText).c_str(), L"Tovix Hub", MB_OK | MB_ICONINFORMATION);
            break;
    }
}

}  // namespace hub::ui

// Self-update on Windows: the check on a thread of its own (one at a time), the download beside
// the program, and its verification (size, image, announced digest, Authenticode signature). A
// manual check reports what it found as WM_APP+32.
#pragma once

#include <windows.h>

namespace hub::support {

inline constexpr UINT kMsgUpdateText = WM_APP + 32;  // lParam: the text (a heap block)

// What the restart needs from the rest of the hub: the hash cache written out (the process ends
// right after), and the tray icon taken away and put back (nothing when unset).
struct UpdateRestartHooks {
    void (*flush_hash_cache)() = nullptr;
    void (*remove_tray_icon)() = nullptr;
    void (*restore_tray_icon)() = nullptr;  // called from the update thread; posts to the window
};
void set_update_restart_hooks(const UpdateRestartHooks& hooks);

// Check for updates: false when one runs already or no thread could start. A manual check says
// "Checking for signed app updates..." first (the caller shows it); an automatic one ends at once
// while auto_update is off.
bool check_for_updates(bool manual);
[[nodiscard]] bool update_check_running();

}  // namespace hub::support

// The support tool and DO Dodad launchers on Windows: a cached copy re-used while its signature
// holds, else fetched again (without the sync token), checked and started as the signed-in person,
// all on a thread of their own. What happens reaches the window as WM_APP+64.
#pragma once

#include <windows.h>

namespace hub::support {

inline constexpr UINT kMsgLauncher = WM_APP + 64;  // wParam: the code; lParam: the text (a heap block)

// Start support launcher: false, and nothing started, while a run is in progress.
bool start_support_launcher(bool force);
// Start mover launcher: a signed cached copy is always re-used.
bool start_mover_launcher();
// Open installed mover: an installed TovixPCMover.exe opens as it is; the fetched mover only while
// signed; with neither, the mover launcher starts.
void open_installed_mover();

}  // namespace hub::support

// The sync engine on this PC: sync passes on their own thread (one at a time) over the signed-in
// account's bound sync root and its own index, and the change watcher that asks for a pass after
// the root changes. Passes tell the main window through WM_APP+23 (progress cleared), WM_APP+27
// wParam 1 (files changed), WM_APP+36 (notices and alerts); the watcher through WM_APP+37.
#pragma once

#include <memory>

#include "hub/drive/sync_pass.h"

namespace hub::drive {

// Starts a pass unless one runs (any thread).
void start_sync_pass();
[[nodiscard]] bool sync_pass_running();
// Starts the change watcher unless it runs.
void start_change_watcher();
// Ends the watcher (within its 5 s wait) and lets no new pass start; at exit.
void stop_sync_engine();

// The disk and the service as a pass sees them on Windows.
[[nodiscard]] std::unique_ptr<SyncDisk> windows_sync_disk();
[[nodiscard]] std::unique_ptr<SyncVault> service_sync_vault();

// One pass on the calling thread, as the sync thread runs it; what it did.
PassResult run_sync_pass_now();

}  // namespace hub::drive

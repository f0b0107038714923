// The interface's side of the local drive: the drive commands (open, mount, disconnect, the
// letter), the drive results (WM_APP+25), and what sign-in and account switching ask of it.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>

#include "hub/ui/commands.h"

namespace hub::ui {

struct MountRequest {
    int operation = 1;          // 0 check, 1 mount, 2 unmount
    bool open_after = false;    // open the drive in Explorer when it is ready
    bool force_refresh = false;
};

void request_drive_mount(const MountRequest& request);
// Before the account changes (sign-out, another account): the current account's drive is
// unmapped and unbranded, and the drive counts as not ready.
void release_local_drive();

// The drive commands: 1200, 1231, 1232, 1233, 2100.
[[nodiscard]] std::span<const CommandHandler> drive_commands();
// The letter chosen in the selector moved from old_letter: the old mapping goes, the drive mounts
// on the new letter.
void drive_letter_changed(char old_letter, char new_letter);
// WM_APP+25.
void on_drive_result(WPARAM wparam, LPARAM lparam);
// A tray click: mounts the drive when it should be and is not.
void mount_after_tray_click();
// Timer 4003.
void run_startup_drive_work();
// A sync pass, when signed in to a cloud account (WM_APP+27 wParam 0, timers 4006 and 4007).
void start_sync_if_signed_in();
// WM_APP+37: the sync root changed; a pass follows in 5 s unless one runs.
void on_sync_root_changed(HWND window);

// Shows a cloud item in Explorer: the file or folder selected when it is on this PC, else its
// stub, else the sync root; with no item, the drive (or the root when the drive is not there).
// A cloud path that has no safe local path opens the root.
void show_cloud_item(const std::optional<std::string>& cloud_path);

}  // namespace hub::ui

// Where the interface reaches the local drive. Sign-in, account switching and sign-out mount and
// unmap the drive of the signed-in account's sync root; until the local drive lands these do
// nothing but announce a removed drive to the shell.
#pragma once

#include <string_view>

namespace hub::ui {

struct MountRequest {
    int operation = 1;          // 1 mount
    bool open_after = false;    // open the drive in Explorer when it is ready
    bool force_refresh = false;
};

// Maps the local drive to the current account's sync root.
void request_drive_mount(const MountRequest& request);
// Removes the mapping of the current account's sync root (call before the account changes).
void unmap_local_drive();
// After a sign-out: unmaps again, removes the drive's branding and tells the shell the drive
// letter's root is gone.
void retire_local_drive(std::string_view drive_letter);

}  // namespace hub::ui

// The local drive on this PC: one worker thread carries out the drive requests one at a time,
// in the order they were made, and posts each result to the main window (WM_APP+25). A sign-out
// or an account switch starts a new account epoch: requests from before it no longer map anything.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "hub/drive/local_drive.h"

namespace hub::drive {

inline constexpr UINT kMsgDriveResult = WM_APP + 25;
inline constexpr int kDriveSelectorId = 1230;

struct DriveResultBlock {
    std::int32_t operation;
    std::int32_t ready;
    std::int32_t explorer_opened;
    wchar_t text[256];
};

// Queues a check, mount or unmount of the current account's drive.
void request_drive(const DriveRequest& request);

// Before the account changes (sign-out, another account, another vault): a new epoch begins and
// the drive of the current account's root is unmapped and its branding removed.
void release_drive();

// The current account epoch; results carry the epoch of their request in wParam.
[[nodiscard]] std::uint32_t drive_epoch();

// After the user chose another letter: the old letter's mapping (only the hub's) and branding go,
// then the drive is mounted on the new one.
void change_drive_letter(char old_letter);

// Start-up work (1.4 s after the window): with auto-mount, a mount; otherwise the root is prepared
// and registered with Explorer and the sync engine started. On the worker, never the window.
void start_drive_startup_work(bool auto_mount);

// "Open Local Drive": the drive when it is ready, the sync root when nobody is signed in, else a
// mount that opens the drive.
void open_local_drive();

// The drive letter of the settings after the rule.
[[nodiscard]] char current_drive_letter();

// The mapping test on this PC: the letter's definition in effect leads to the folder.
[[nodiscard]] bool drive_maps_to(char letter, const std::wstring& folder);

// Removes the older WebDAV mappings and stored credentials of the service.
void remove_legacy_network_drives();

// Waits until every queued request has run (tests, and the end of the process).
bool wait_for_drive_requests(DWORD timeout_ms);

}  // namespace hub::drive

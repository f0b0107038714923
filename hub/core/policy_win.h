// The managed-device policy on this PC: the machine-wide policy file a management agent leaves,
// and the worker that asks the management service for the device's policy.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/core/policy.h"

namespace hub::core {

// How the worker reaches the management service: POST a JSON body to a path of the service
// without a bearer token, giving back the whole answer and its status. The program hands in the
// service transport at start; without one the worker asks nothing.
using PolicyPost = std::optional<std::string> (*)(std::string_view path, std::string_view json_body,
                                                  std::int32_t* status);
void set_policy_transport(PolicyPost post);

// "%ProgramData%\TovixRMM\hub-policy.json" expanded (at most 259 units); empty when it cannot be.
[[nodiscard]] std::wstring policy_file_path();

// Loads the policy file into the settings block (seed mode) under the state lock. A missing,
// unreadable, oversized (above 8 MiB) or non-object file is ignored. Unless only administrators
// can write the file and its folder, the file may not change the service address, the account or
// the backup folders (the activity log says so once). Nothing is saved here; the values reach
// config.json with the next save. Start-up, the 90-second timer and every worker run call it.
void apply_policy_file();

// The owner and DACL of a file or folder; nothing when they cannot be read.
[[nodiscard]] std::optional<ObjectSecurity> read_object_security(const std::wstring& path);
// Whether only SYSTEM and Administrators can write the file and its folder (neither a link).
[[nodiscard]] bool policy_file_protected(const std::wstring& path);

// Starts the policy worker unless the device is neither managed nor enrolled, or a worker runs.
// Returns whether a worker was started.
bool start_policy_worker();

// One worker run on the calling thread (the worker thread runs it, then clears the busy flag):
// applies the file, asks the service with the enrolment code, loads a counted answer in seed
// mode and saves, posts WM_APP+65 to the main window. Returns the wParam posted: 1 when the
// service's policy was applied.
WPARAM run_policy_worker();

}  // namespace hub::core

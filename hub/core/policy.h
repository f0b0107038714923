// Managed-device policy: what a policy document changes beyond the settings it carries, when
// the hub asks the management service for its policy, how it asks, which answers count, and
// what the main window does once a policy has been applied. policy_win does the file, the
// request and the worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/core/json.h"
#include "hub/core/settings.h"

namespace hub::core {

inline constexpr std::string_view kPolicyFileTemplate = "%ProgramData%\\TovixRMM\\hub-policy.json";
inline constexpr std::string_view kPolicyPath = "/remote_api.php";
inline constexpr std::string_view kManagedEntryFocus = "b2b";
inline constexpr std::size_t kEnrollCodeBytes = 96;     // the code copied for one request
inline constexpr std::size_t kEnrollEscapedBytes = 160;
inline constexpr std::size_t kPolicyBodyBytes = 320;
inline constexpr std::size_t kConnectionLineUnits = 160;

// Applies a policy document (the file or the service's answer) to the block: the seed-mode load,
// then the managed device's entry page below.
void apply_policy_document(Settings& settings, const JsonNode& object, const FolderContext& folders);

// After a policy document was loaded: a managed device whose entry_focus is empty or "cloud"
// (any letter case) starts on the business page instead.
void apply_managed_entry_focus(Settings& settings);

// Whether the policy worker has anything to ask: a managed device or an enrolment code.
[[nodiscard]] bool policy_request_wanted(const Settings& settings);

// {"action":"hub_device_policy","company_enroll":"<code>"} with the code escaped into 160 bytes
// and the whole body kept within 320.
[[nodiscard]] std::string policy_request_body(std::string_view enroll_code);

// The service's policy counts only with status 200, an object and "ok" true.
[[nodiscard]] bool policy_answer_counts(std::int32_t status, const JsonNode* answer);

// What the main window does with a policy result.
struct PolicyAppliedAction {
    bool set_shield_off = false;        // level becomes 0 and level 0's system settings are applied
    bool start_shield_services = false; // start the shield's background services unless running
    std::optional<std::string> connection_line;  // new connection line (UTF-8; shown in 159 units)
    bool rebuild_layout = true;         // always: rebuild the layout and redraw
};
[[nodiscard]] PolicyAppliedAction decide_policy_applied(const Settings& settings, std::int32_t shield_level,
                                                        bool used_without_cloud);

}  // namespace hub::core

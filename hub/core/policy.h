// Managed-device policy: what a policy document changes beyond the settings it carries, when
// the hub asks the management service for its policy, how it asks, which answers count, and
// what the main window does once a policy has been applied. policy_win does the file, the
// request and the worker.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Where a policy document comes from. The policy file is machine-wide: where no management agent
// locked its folder down, any local user can write it. Such a file may still name the business
// and its modules, but not where the hub sends the user's token, which account it signs into or
// which folders it backs up.
enum class PolicySource {
    ProtectedFile,    // only SYSTEM and Administrators can write the file and its folder
    UnprotectedFile,  // anyone else could have written it
};

// Applies a policy document to the block: the seed-mode load, then the managed device's entry
// page below. From an unprotected file, the keys of protected_policy_keys() change nothing.
void apply_policy_document(Settings& settings, const JsonNode& object, const FolderContext& folders,
                           PolicySource source = PolicySource::ProtectedFile);

// The keys only a protected policy file may set.
[[nodiscard]] std::span<const std::string_view> protected_policy_keys();
// Whether the document carries any of them (so that ignoring them is worth a log line).
[[nodiscard]] bool carries_protected_policy_keys(const JsonNode& object);

// A file's or folder's security as far as the trust decision needs it: its owner and the access
// control entries of its DACL.
enum class SidRole { System, Administrators, Other };
struct AccessEntry {
    bool allow = true;          // a deny entry only ever takes access away
    bool inherit_only = false;  // applies to children created later, not to the object itself
    std::uint32_t mask = 0;
    SidRole who = SidRole::Other;
};
struct ObjectSecurity {
    SidRole owner = SidRole::Other;
    bool has_dacl = false;  // no DACL at all grants everyone everything
    std::vector<AccessEntry> entries;
};
// Rights that let their holder change what the object holds or who may: write or append data
// (add a file or folder), delete it or a child, change its DACL or owner, and the generic forms.
inline constexpr std::uint32_t kWriteRights = 0x0002 | 0x0004 | 0x0040 | 0x00010000 | 0x00040000 | 0x00080000 |
                                              0x02000000 | 0x10000000 | 0x40000000;
// True when the owner is SYSTEM or Administrators and no entry that applies to the object lets
// anyone else write.
[[nodiscard]] bool only_admins_can_write(const ObjectSecurity& security);
// One line for logs and test output: "owner Administrators; allow System 0x1f01ff; ...".
[[nodiscard]] std::string describe_security(const ObjectSecurity& security);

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

/*
 * Writes the registry entries of the policy set for a shield level, built from that level and the
 * feed lists' domains. g_policy serializes whole applications so that two callers never interleave
 * their writes. The shield lock is held only while the domains are copied, not during the registry
 * work.
 */
#include "hub/shield/policy_apply_win.h"

#include <mutex>
#include <string>
#include <vector>

#include "hub/core/locks_win.h"
#include "hub/core/registry_access_win.h"
#include "hub/shield/policy_set.h"
#include "hub/shield/shield_store_win.h"

namespace hub::shield {
namespace {

std::mutex g_policy;

void apply_locked(std::int32_t level) {
    std::vector<std::string> domains;
    {
        hub::core::Lock lock(hub::core::shield_lock());
        domains = feed_lists_locked().domains;
    }
    const std::vector<PolicyEntry> entries = policy_set(level, domains);
    hub::core::WindowsRegistry registry;
    (void)hub::core::apply_entries(entries, registry);
}

}  // namespace

void apply_policy_set_current() {
    std::lock_guard<std::mutex> guard(g_policy);
    apply_locked(current_level());
}

void apply_policy_set_if_above(std::int32_t floor) {
    std::lock_guard<std::mutex> guard(g_policy);
    const std::int32_t level = current_level();
    // Applies only when the current level is strictly above floor; a level equal to floor changes
    // nothing.
    if (level > floor) apply_locked(level);
}

}  // namespace hub::shield

// The registry policies of each protection level, as data: which values under
// HKEY_CURRENT_USER each level writes, which it removes and which keys it clears, in the order
// they are carried out. hub::core::apply_entries carries them out so that a user's or a parent's
// own policies come back when the hub removes its values.
//
// Levels 1..3 switch Windows' advertising off and block browser pop-ups; 2 and 3 also block
// notifications except from a short allow list, turn Safe Browsing on and fill the browsers' URL
// block lists (two protocol handlers scams abuse, then the feed's scam domains); 3 also turns
// Edge's new-tab content and Spotlight recommendations off. Level 0 removes the browser policies
// and keeps the Windows switches and the allow lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/registry_record.h"

namespace hub::shield {

using RegValue = hub::core::RegValue;
using PolicyEntry = hub::core::RegEntry;

inline constexpr std::string_view kChromePolicyKey = "Software\\Policies\\Google\\Chrome";
inline constexpr std::string_view kEdgePolicyKey = "Software\\Policies\\Microsoft\\Edge";
inline constexpr std::string_view kContentDeliveryKey = "Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager";
inline constexpr std::string_view kExplorerAdvancedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
inline constexpr std::string_view kUserProfileEngagementKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\UserProfileEngagement";
inline constexpr std::string_view kAppHostKey = "Software\\Microsoft\\Windows\\CurrentVersion\\AppHost";
inline constexpr std::string_view kUrlBlocklistSubkey = "URLBlocklist";
inline constexpr std::string_view kNotificationsAllowedSubkey = "NotificationsAllowedForUrls";

// The scam domains looked at for the URL block lists, and the characters an entry keeps.
inline constexpr std::size_t kBlockedDomainEntries = 60;
inline constexpr std::size_t kBlockedDomainUnits = 158;
// The first block-list number a scam domain takes (domain i is named i + 3).
inline constexpr std::size_t kFirstDomainEntry = 3;

// The entries of a level (clamped to 0..3), in order. scam_domains is the feed's list; an empty
// entry is skipped and its number not reused.
[[nodiscard]] std::vector<PolicyEntry> policy_set(std::int32_t level, std::span<const std::string> scam_domains);

}  // namespace hub::shield

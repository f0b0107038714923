/*
 * Builds, as an ordered list of registry entries, what a protection level writes, removes and
 * clears; nothing here touches the registry itself. policy_set clamps the level, and a local
 * Builder appends entries in the order they are to be carried out, which the function then
 * returns. Level 0 returns early with removals and cleared block lists. Level 1 returns after the
 * shared Windows and pop-up switches. Levels 2 and 3 go on to notifications, Safe Browsing, the
 * allow lists and the block lists, and differ only in the two Edge extras.
 */
#include "hub/shield/policy_set.h"

#include <algorithm>

#include "hub/core/text.h"
#include "hub/shield/shield_state.h"
#include "hub/shield/threat_feed.h"

namespace hub::shield {

namespace {

constexpr std::string_view kContentDeliveryValues[] = {
    "SubscribedContent-338388Enabled", "SubscribedContent-338389Enabled", "SubscribedContent-310093Enabled",
    "SubscribedContent-338393Enabled", "SubscribedContent-353694Enabled", "SubscribedContent-353696Enabled",
    "RotatingLockScreenOverlayEnabled", "SystemPaneSuggestionsEnabled",   "SoftLandingEnabled"};

constexpr std::string_view kNotificationsDefault = "DefaultNotificationsSetting";
constexpr std::string_view kPopupsDefault = "DefaultPopupsSetting";
constexpr std::string_view kSafeBrowsing = "SafeBrowsingProtectionLevel";
constexpr std::string_view kNewTabContent = "NewTabPageContentEnabled";
constexpr std::string_view kSpotlight = "SpotlightExperiencesAndRecommendationsEnabled";

// Appends entries in call order: a set carries a value, a remove carries no value, and a clear
// carries neither name nor value and has its clear flag true.
class Builder {
public:
    void set(std::string_view key, std::string_view name, std::uint32_t number) {
        entries_.push_back({std::string(key), std::string(name), RegValue{RegValue::Type::Dword, number, {}}, false});
    }
    void set(std::string_view key, std::string_view name, std::string_view text) {
        entries_.push_back({std::string(key), std::string(name), RegValue{RegValue::Type::String, 0, std::string(text)}, false});
    }
    void remove(std::string_view key, std::string_view name) {
        entries_.push_back({std::string(key), std::string(name), std::nullopt, false});
    }
    void clear(std::string_view key) { entries_.push_back({std::string(key), {}, std::nullopt, true}); }
    // Hands the list over by move, so each policy_set call builds with its own Builder.
    std::vector<PolicyEntry> take() { return std::move(entries_); }

private:
    std::vector<PolicyEntry> entries_;
};

// Joins a key and a subkey with one backslash: the Chrome key and "URLBlocklist" give
// Software\Policies\Google\Chrome\URLBlocklist.
std::string subkey(std::string_view key, std::string_view sub) {
    std::string out(key);
    out += '\\';
    out += sub;
    return out;
}

void clear_block_lists(Builder& b) {
    b.clear(subkey(kChromePolicyKey, kUrlBlocklistSubkey));
    b.clear(subkey(kEdgePolicyKey, kUrlBlocklistSubkey));
}

void edge_extras_removed(Builder& b) {
    b.remove(kEdgePolicyKey, kNewTabContent);
    b.remove(kEdgePolicyKey, kSpotlight);
}

}  // namespace

std::vector<PolicyEntry> policy_set(std::int32_t level, std::span<const std::string> scam_domains) {
    // Out-of-range levels fold to the ends: -5 builds level 0 and 9 builds kMaxLevel.
    level = std::clamp(level, 0, kMaxLevel);
    Builder b;
    // Level 0 neither writes nor removes the Windows switches or the allow lists, so they stay as
    // the last higher level left them.
    if (level == 0) {
        for (const std::string_view name : {kNotificationsDefault, kPopupsDefault, kSafeBrowsing}) b.remove(kChromePolicyKey, name);
        for (const std::string_view name : {kNotificationsDefault, kPopupsDefault, kSafeBrowsing, kNewTabContent, kSpotlight}) {
            b.remove(kEdgePolicyKey, name);
        }
        clear_block_lists(b);
        return b.take();
    }

    for (const std::string_view name : kContentDeliveryValues) b.set(kContentDeliveryKey, name, 0u);
    b.set(kExplorerAdvancedKey, "ShowSyncProviderNotifications", 0u);
    b.set(kUserProfileEngagementKey, "ScoobeSystemSettingEnabled", 0u);
    b.set(kAppHostKey, "EnableWebContentEvaluation", 1u);
    b.set(kChromePolicyKey, kPopupsDefault, 2u);
    b.set(kEdgePolicyKey, kPopupsDefault, 2u);

    if (level == 1) {
        b.remove(kChromePolicyKey, kNotificationsDefault);
        b.remove(kEdgePolicyKey, kNotificationsDefault);
        clear_block_lists(b);
        edge_extras_removed(b);
        return b.take();
    }

    b.set(kChromePolicyKey, kNotificationsDefault, 2u);
    b.set(kChromePolicyKey, kSafeBrowsing, 1u);
    b.set(kEdgePolicyKey, kNotificationsDefault, 2u);
    b.set(kEdgePolicyKey, kSafeBrowsing, 1u);

    const std::string chrome_allowed = subkey(kChromePolicyKey, kNotificationsAllowedSubkey);
    const std::string edge_allowed = subkey(kEdgePolicyKey, kNotificationsAllowedSubkey);
    // Allow-list values are named 1, 2, … in kAllowedSites order, and both browsers get the same
    // names.
    for (std::size_t n = 1; n <= std::size(kAllowedSites); ++n) {
        b.set(chrome_allowed, std::to_string(n), kAllowedSites[n - 1]);
        b.set(edge_allowed, std::to_string(n), kAllowedSites[n - 1]);
    }

    const std::string chrome_blocked = subkey(kChromePolicyKey, kUrlBlocklistSubkey);
    const std::string edge_blocked = subkey(kEdgePolicyKey, kUrlBlocklistSubkey);
    // The lists are cleared before they are refilled, so numbered values left by an earlier,
    // longer domain list do not survive.
    clear_block_lists(b);
    for (const std::string& key : {chrome_blocked, edge_blocked}) {
        b.set(key, "1", "ms-msdt://*");
        b.set(key, "2", "search-ms://*");
    }
    // At most 60 domains are read. A skipped empty entry keeps its number, so for ["a.com", "",
    // "b.com"] the values are named 3 and 5 and nothing takes 4.
    const std::size_t looked_at = std::min(scam_domains.size(), kBlockedDomainEntries);
    for (std::size_t i = 0; i < looked_at; ++i) {
        if (scam_domains[i].empty()) continue;
        const std::string text = hub::core::cap_utf16_units(scam_domains[i], kBlockedDomainUnits);
        const std::string name = std::to_string(i + kFirstDomainEntry);
        b.set(chrome_blocked, name, text);
        b.set(edge_blocked, name, text);
    }

    // Only level 3 writes the two Edge extras; level 2 removes them, as level 1 does.
    if (level == 3) {
        b.set(kEdgePolicyKey, kNewTabContent, 0u);
        b.set(kEdgePolicyKey, kSpotlight, 0u);
    } else {
        edge_extras_removed(b);
    }
    return b.take();
}

}  // namespace hub::shield

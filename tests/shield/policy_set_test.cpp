// The registry policies of each level, carried out on an in-memory registry: what each level
// leaves, every change of level, the scam domains in the URL block lists, and the user's and a
// parent's own policies surviving the hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hub/core/registry_record.h"
#include "hub/shield/policy_set.h"
#include "common/memory_registry.h"

namespace {

using namespace hub::shield;
using hub::core::RegData;
using hub::core::reg_dword;
using hub::core::reg_string;
using hub::test::MemoryRegistry;

// Paths in the lower-case form that registry.values() reports and MemoryRegistry::fold gives, so
// they can be looked up in a State directly.
const std::string kC = "software\\policies\\google\\chrome";
const std::string kE = "software\\policies\\microsoft\\edge";
const std::string kW = "software\\microsoft\\windows\\currentversion";

using State = std::map<std::string, RegData>;

// Runs the entries for the level and feed through apply_entries against the in-memory registry and
// requires that none fail; the ASSERT ends only this helper, so the calling test keeps running
// after a failure.
void apply(MemoryRegistry& registry, std::int32_t level, const std::vector<std::string>& domains = {}) {
    const std::vector<PolicyEntry> entries = policy_set(level, domains);
    const hub::core::RegApplyResult result = hub::core::apply_entries(entries, registry);
    ASSERT_EQ(result.failed, 0u);
}

// The entries carried out plainly: set, delete, delete the whole key. This is what the levels do
// where nobody else wrote a policy.
void apply_plainly(State& state, std::int32_t level, const std::vector<std::string>& domains = {}) {
    for (const PolicyEntry& e : policy_set(level, domains)) {
        const std::string key = MemoryRegistry::fold(e.key);
        if (e.clear_key) {
            // A cleared key loses only the values directly under it: a path must start with the
            // key plus a backslash and hold no further backslash, so for key "a\\b" the value
            // "a\\b\\1" goes while "a\\b\\c\\1" stays.
            std::erase_if(state, [&key](const auto& v) { return v.first.rfind(key + "\\", 0) == 0 && v.first.find('\\', key.size() + 1) == std::string::npos; });
        } else if (e.value) {
            // Values are stored under the folded key and name, the form registry.values() reports,
            // so the two States can be compared with ==.
            state[key + "\\" + MemoryRegistry::fold(e.name)] = hub::core::to_reg_data(*e.value);
        } else {
            // An entry with neither a value nor clear_key deletes that one value; deleting an
            // absent one changes nothing in the map.
            state.erase(key + "\\" + MemoryRegistry::fold(e.name));
        }
    }
}

std::vector<std::string> names_under(const State& state, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& [path, data] : state) {
        // Same filter as the erase_if above: only values directly under the key, returned as bare
        // names.
        if (path.rfind(key + "\\", 0) == 0 && path.find('\\', key.size() + 1) == std::string::npos) {
            out.push_back(path.substr(key.size() + 1));
        }
    }
    // Names are list numbers, so they sort by value; a plain string sort would put "10" before
    // "2".
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    return out;
}

TEST(PolicySet, WhatEachLevelLeaves) {
    // One expected value: a folded path and the data it must hold when the level being checked
    // should have it.
    struct Expect {
        std::string path;
        std::optional<RegData> value;  // nothing: absent
    };
    const std::vector<std::string> domains = {"scam.example", "fake-bank.example"};
    // Level 1's additions that are checked by name; the level writes 14 values in all, so these
    // seven are a sample.
    const std::vector<Expect> popups_etc = {
        {kW + "\\contentdeliverymanager\\subscribedcontent-338388enabled", reg_dword(0)},
        {kW + "\\contentdeliverymanager\\softlandingenabled", reg_dword(0)},
        {kW + "\\explorer\\advanced\\showsyncprovidernotifications", reg_dword(0)},
        {kW + "\\userprofileengagement\\scoobesystemsettingenabled", reg_dword(0)},
        {kW + "\\apphost\\enablewebcontentevaluation", reg_dword(1)},
        {kC + "\\defaultpopupssetting", reg_dword(2)},
        {kE + "\\defaultpopupssetting", reg_dword(2)},
    };
    // Values first present at level 2. In each browser's block list, numbers 1 and 2 hold the two
    // protocol handlers and the feed's domains follow from 3 in order.
    const std::vector<Expect> guard = {
        {kC + "\\defaultnotificationssetting", reg_dword(2)},
        {kE + "\\defaultnotificationssetting", reg_dword(2)},
        {kC + "\\safebrowsingprotectionlevel", reg_dword(1)},
        {kE + "\\safebrowsingprotectionlevel", reg_dword(1)},
        {kC + "\\notificationsallowedforurls\\1", reg_string("https://[*.]tovix.example")},
        {kE + "\\notificationsallowedforurls\\11", reg_string("https://[*.]nhs.uk")},
        {kC + "\\urlblocklist\\1", reg_string("ms-msdt://*")},
        {kE + "\\urlblocklist\\2", reg_string("search-ms://*")},
        {kC + "\\urlblocklist\\3", reg_string("scam.example")},
        {kE + "\\urlblocklist\\4", reg_string("fake-bank.example")},
    };
    const Expect fortress[] = {{kE + "\\newtabpagecontentenabled", reg_dword(0)},
                               {kE + "\\spotlightexperiencesandrecommendationsenabled", reg_dword(0)}};

    // Each level starts from an empty registry, so what is checked is what that level writes by
    // itself, not what a change of level leaves.
    for (std::int32_t level = 0; level <= 3; ++level) {
        MemoryRegistry registry;
        apply(registry, level, domains);
        const State state = registry.values();
        // With wanted false the path must be absent; with wanted true it must be present with
        // exactly the expected type and data.
        const auto check = [&](const Expect& e, bool wanted) {
            SCOPED_TRACE(testing::Message() << "level " << level << ": " << e.path);
            const auto it = state.find(e.path);
            if (!wanted) {
                EXPECT_TRUE(it == state.end());
            } else if (it == state.end()) {
                ADD_FAILURE() << "missing";
            } else {
                EXPECT_EQ(it->second, *e.value);
            }
        };
        for (const Expect& e : popups_etc) check(e, level >= 1);
        for (const Expect& e : guard) check(e, level >= 2);
        for (const Expect& e : fortress) check(e, level == 3);
        // Worked count: level 1 writes 14 values. Level 2 adds 4 settings (notifications and safe
        // browsing in two browsers), 22 allow-list values (11 per browser, the count
        // GuardToCalmKeepsTheAllowListOnly sees), 4 protocol handlers and 4 domain entries (two
        // domains in two lists), for 48. Level 3 adds the 2 fortress values, for 50.
        const std::size_t values[] = {0, 14, 14 + 4 + 22 + 4 + 4, 14 + 4 + 22 + 4 + 4 + 2};
        EXPECT_EQ(state.size(), values[level]) << "level " << level;
    }
    // Levels outside 0..3 give the same entries as the nearest end: -4 as 0 and 9 as 3.
    EXPECT_EQ(policy_set(-4, domains), policy_set(0, domains));
    EXPECT_EQ(policy_set(9, domains), policy_set(3, domains));
}

TEST(PolicySet, EveryChangeOfLevelEndsAsThePlainSet) {
    // The empty middle domain leaves a gap in the from-state's numbering: old-scam.example takes
    // 3, gone.example takes 5 and 4 stays unused.
    const std::vector<std::string> before = {"old-scam.example", "", "gone.example"};
    const std::vector<std::string> after = {"new-scam.example"};
    // All 16 ordered pairs, including each level reapplied to itself with a different feed.
    for (std::int32_t from = 0; from <= 3; ++from) {
        for (std::int32_t to = 0; to <= 3; ++to) {
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            MemoryRegistry registry;
            State plain;
            apply(registry, from, before);
            apply_plainly(plain, from, before);
            // On a fresh registry the hub's apply must equal plain set-and-delete, since nothing
            // else wrote there.
            ASSERT_EQ(registry.values(), plain);
            apply(registry, to, after);
            apply_plainly(plain, to, after);
            // After the change the registry must still match the two plain passes run in turn, so
            // whatever the new level's entries delete or clear is gone from the registry as well.
            EXPECT_EQ(registry.values(), plain);
            // Each level's own values only: pausing from 2 leaves no block-list entry behind.
            if (to < 2) {
                EXPECT_EQ(registry.count_under(kC + "\\urlblocklist"), 0u);
                EXPECT_EQ(registry.count_under(kE + "\\urlblocklist"), 0u);
            }
        }
    }
}

TEST(PolicySet, ScamDomainsKeepTheirListNumbers) {
    std::vector<std::string> domains;
    // 70 domains against numbers that end at 62. The handlers take 1 and 2 and domain i takes i +
    // 3, so scam59 lands on 62 and scam60 to scam69 are not written.
    for (int i = 0; i < 70; ++i) domains.push_back("scam" + std::to_string(i) + ".example");
    // The emptied third domain gets no entry but keeps its number: 5 stays free and scam3 still
    // takes 6.
    domains[2].clear();
    MemoryRegistry registry;
    apply(registry, 2, domains);
    std::vector<std::string> expected = {"1", "2", "3", "4"};
    for (int n = 6; n <= 62; ++n) expected.push_back(std::to_string(n));
    const State state = registry.values();
    EXPECT_EQ(names_under(state, kC + "\\urlblocklist"), expected);
    EXPECT_EQ(names_under(state, kE + "\\urlblocklist"), expected);
    // 59 + 3 = 62, the last domain that fits.
    EXPECT_EQ(state.at(kE + "\\urlblocklist\\62"), reg_string("scam59.example"));

    // An emptied feed leaves only the two protocol handlers.
    apply(registry, 2, {});
    // Numbers 3 to 62, written by the run above, must all be deleted by the apply with an empty
    // feed.
    EXPECT_EQ(names_under(registry.values(), kC + "\\urlblocklist"), (std::vector<std::string>{"1", "2"}));
}

TEST(PolicySet, GuardToCalmKeepsTheAllowListOnly) {
    MemoryRegistry registry;
    apply(registry, 2, {"scam.example"});
    // Going from 2 down to 1 keeps the 11 allow-list values per browser; level 1 on an empty
    // registry writes none of them (see WhatEachLevelLeaves), so they remain only because level 1
    // does not delete them.
    apply(registry, 1, {"scam.example"});
    const State state = registry.values();
    EXPECT_EQ(names_under(state, kC + "\\notificationsallowedforurls").size(), 11u);
    EXPECT_EQ(names_under(state, kE + "\\notificationsallowedforurls").size(), 11u);
    EXPECT_FALSE(state.count(kC + "\\defaultnotificationssetting"));
    EXPECT_FALSE(state.count(kE + "\\defaultnotificationssetting"));
    EXPECT_TRUE(names_under(state, kC + "\\urlblocklist").empty());
    EXPECT_TRUE(names_under(state, kE + "\\urlblocklist").empty());
}

TEST(PolicySet, OwnPoliciesComeBackAfterAPause) {
    MemoryRegistry registry;
    // The user's and a parent's own browser policies, one of them of a type the hub never writes.
    const RegData binary{hub::core::kRegBinary, {1}};
    // Mixed-case paths; registry.values() reports them folded, so own holds the folded form used
    // in the lookups below.
    ASSERT_TRUE(registry.write("Software\\Policies\\Google\\Chrome", "DefaultPopupsSetting", reg_dword(1)));
    ASSERT_TRUE(registry.write("Software\\Policies\\Google\\Chrome", "SafeBrowsingProtectionLevel", binary));
    ASSERT_TRUE(registry.write("Software\\Policies\\Microsoft\\Edge", "DefaultNotificationsSetting", reg_dword(1)));
    // This list's numbers 1 and 3 collide with the hub's first protocol handler and first domain,
    // while the other browser's 100 lies beyond the hub's last number, 62.
    ASSERT_TRUE(registry.write("Software\\Policies\\Google\\Chrome\\URLBlocklist", "1", reg_string("games.example")));
    ASSERT_TRUE(registry.write("Software\\Policies\\Google\\Chrome\\URLBlocklist", "3", reg_string("chat.example")));
    ASSERT_TRUE(registry.write("Software\\Policies\\Microsoft\\Edge\\URLBlocklist", "100", reg_string("casino.example")));
    const State own = registry.values();

    // Levels run from high to low and each round pauses to 0, so every round starts from what the
    // previous pause left.
    for (const std::int32_t level : {3, 2, 1}) {
        SCOPED_TRACE(level);
        apply(registry, level, {"scam.example"});
        State state = registry.values();
        // A parent's entry under a number the hub does not use stays in force meanwhile.
        EXPECT_EQ(state.at(kE + "\\urlblocklist\\100"), reg_string("casino.example"));
        // The hub's 2 replaces the parent's 1 while any level of 1 or more is on.
        EXPECT_EQ(state.at(kC + "\\defaultpopupssetting"), reg_dword(2));
        if (level >= 2) {
            // Number 3 is the first domain's place, so the parent's chat.example is overwritten
            // until the pause.
            EXPECT_EQ(state.at(kC + "\\urlblocklist\\3"), reg_string("scam.example"));
        }

        // Level 0 with no feed must give every own value back with its type and data.
        apply(registry, 0);
        state = registry.values();
        for (const auto& [path, data] : own) {
            const auto it = state.find(path);
            ASSERT_NE(it, state.end()) << path;
            EXPECT_EQ(it->second, data) << path;
        }
        // Besides them only what level 0 keeps of the hub's: the Windows switches and allow lists.
        for (const auto& [path, data] : state) {
            if (own.count(path)) continue;
            // Anything else left is the hub's own: a path under the Windows key or an allow-list
            // entry, neither of which level 0 removes.
            EXPECT_TRUE(path.rfind(kW, 0) == 0 || path.find("notificationsallowedforurls") != std::string::npos) << path;
        }
    }
    // The uninstaller gives back the rest.
    EXPECT_EQ(hub::core::restore_all_records(registry).failed, 0u);
    // Once restore_all_records puts the recorded earlier values back, the registry holds exactly
    // own: no Windows switch or allow list of the hub's remains.
    EXPECT_EQ(registry.values(), own);
}

TEST(PolicySet, SteadyReapplyWritesNothing) {
    MemoryRegistry registry;
    const std::vector<std::string> domains = {"a.example", "b.example", "c.example"};
    apply(registry, 2, domains);
    // writes counts the in-memory registry's writes; a second identical apply must find every
    // value already in place and add none.
    const int writes = registry.writes;
    apply(registry, 2, domains);
    EXPECT_EQ(registry.writes, writes);
}

}  // namespace

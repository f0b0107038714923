/*
 * Checks the main window's decision rules without a window. `decide_mode` maps settings and parsed
 * start options to a `ModeDecision`, one table row per case. `backup_timer_period_ms` turns
 * minutes into a timer period. The worker message table must be strictly ordered, and
 * `find_worker_message` must return each entry itself.
 */
#include "hub/ui/main_window_rules.h"

#include <gtest/gtest.h>

namespace hub::ui {
namespace {

// Every row's start options go through the real parser, with an empty second argument.
core::StartupRequest request(std::string_view args) { return core::parse_startup_request(args, ""); }

TEST(MainWindowMode, ChosenFromSettingsAndStartOptions) {
    // The line constants are copied into strings so the table's expected values can hold them by
    // value.
    const std::string shield(kShieldActiveLine), support(kSupportActiveLine), mover(kMoverReadyLine);
    struct Case {
        std::string_view name;
        std::string token, focus;
        bool managed, allow_cloud, allow_shield;
        std::string company;
        std::string_view args;
        // Given in `ModeDecision`'s member order. In every row the second flag is set exactly when
        // the fourth value, the status line, is non-empty.
        ModeDecision expected;
    };
    // Without a token, a shield, support or mover focus, a support option or a migration start
    // still opens the hub on tab 3 or 4. A token in a managed setup counts only when
    // `b2b_allow_cloud` is set, and `--tab=shield` falls back to tab 4 unless shield is allowed.
    const Case cases[] = {
        {"signed out: sign-in screen", "", "cloud", false, false, false, "", "", {false, false, 0, ""}},
        {"signed in", "tvcl_x", "cloud", false, false, false, "", "", {true, false, 0, ""}},
        {"signed in, tab requested", "tvcl_x", "cloud", false, false, false, "", "--tab=support", {true, false, 4, ""}},
        {"shield focus without token", "", "Shield", false, false, false, "", "", {true, true, 3, shield}},
        {"support option without token", "", "cloud", false, false, false, "", "--support", {true, true, 4, support}},
        {"mover focus", "", "mover", false, false, false, "", "", {true, true, 4, mover}},
        {"migration start", "", "cloud", false, false, false, "", "--from-fendrix-ota", {true, true, 3, shield}},
        {"managed, no name", "", "b2b", true, false, false, "", "", {true, true, 4, std::string(kManagedSupportLine)}},
        {"managed, shield requested", "", "b2b", true, false, true, "Acme", "--tab=shield",
         {true, true, 3, "Acme \u2022 24/7 Managed Business IT & 1-Click Support"}},
        {"managed, shield not allowed", "", "b2b", true, false, false, "Acme", "--tab=shield",
         {true, true, 4, "Acme \u2022 24/7 Managed Business IT & 1-Click Support"}},
        {"managed with cloud", "tvcl_x", "b2b", true, true, false, "", "", {true, false, 0, ""}},
        {"managed, token but cloud off", "tvcl_x", "b2b", true, false, false, "", "",
         {true, true, 4, std::string(kManagedSupportLine)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // Settings are built fresh for each row, so no field carries over from the previous case.
        core::Settings s;
        s.sync_token = c.token;
        s.entry_focus = c.focus;
        s.is_b2b_managed = c.managed;
        s.b2b_allow_cloud = c.allow_cloud;
        s.b2b_allow_shield = c.allow_shield;
        s.b2b_company_name = c.company;
        EXPECT_EQ(decide_mode(s, request(c.args)), c.expected);
    }
}

TEST(MainWindowMode, BackupTimerFollowsTheInterval) {
    // The period is the interval in minutes times 60,000 ms: 5 gives 300,000.
    EXPECT_EQ(backup_timer_period_ms(5), 300'000u);
    EXPECT_EQ(backup_timer_period_ms(15), 900'000u);
    EXPECT_EQ(backup_timer_period_ms(30), 1'800'000u);
    EXPECT_EQ(backup_timer_period_ms(60), 3'600'000u);
}

TEST(MainWindowMode, EveryWorkerMessageHasOneOwner) {
    // Starting at 0 together with the strict greater-than check means offsets must rise with no
    // duplicates, and offset 0 is never allowed.
    unsigned previous = 0;
    for (const WorkerMessage& m : worker_messages()) {
        EXPECT_GT(m.offset, previous);
        EXPECT_FALSE(m.owner.empty());
        // The lookup must return the table entry itself, not an equal copy.
        EXPECT_EQ(find_worker_message(m.offset), &m);
        previous = m.offset;
    }
    // Nobody posts these: they stay with the default procedure.
    for (unsigned offset : {11u, 33u, 34u, 38u, 39u, 59u, 69u}) EXPECT_EQ(find_worker_message(offset), nullptr) << offset;
    EXPECT_EQ(find_worker_message(62)->payload, Payload::None);  // files inspected and threats, not a block
    EXPECT_EQ(find_worker_message(64)->payload, Payload::Block);
}

}  // namespace
}  // namespace hub::ui

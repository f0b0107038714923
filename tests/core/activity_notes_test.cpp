/*
 * Checks the activity-note queue. With no sink, notes wait up to kMaxWaitingNotes and the earliest
 * are kept. Setting a sink flushes them in order, and later notes go straight to it until the sink
 * is cleared.
 */
#include "hub/core/activity_notes.h"

#include <gtest/gtest.h>

namespace hub::core {
namespace {

TEST(ActivityNotes, LinesWaitForTheSinkThenGoStraightThrough) {
    set_activity_sink({});
    // An empty note is dropped: the first line flushed is "early 0".
    note_activity("");
    for (int i = 0; i < 20; ++i) note_activity("early " + std::to_string(i));
    EXPECT_EQ(waiting_notes().size(), kMaxWaitingNotes);

    std::vector<std::string> seen;
    set_activity_sink([&](std::string_view line) { seen.emplace_back(line); });
    ASSERT_EQ(seen.size(), kMaxWaitingNotes);
    EXPECT_EQ(seen.front(), "early 0");
    // Sixteen of the twenty early notes were kept, the first ones; the last four were dropped.
    EXPECT_EQ(seen.back(), "early 15");
    EXPECT_TRUE(waiting_notes().empty());

    note_activity("late");
    EXPECT_EQ(seen.back(), "late");

    set_activity_sink({});
    note_activity("after the window");
    EXPECT_EQ(seen.back(), "late");
    EXPECT_EQ(waiting_notes(), std::vector<std::string>{"after the window"});
    // Leaves a sink that ignores lines, so notes from later tests are not left waiting.
    set_activity_sink([](std::string_view) {});
}

}  // namespace
}  // namespace hub::core

/*
 * Tests ActivityLogModel and format_log_line. The model keeps only the newest 150 lines, newest
 * first, and refuses empty text. Its extent only grows: a width plus 24 at the default DPI, 36 at
 * 144 DPI. Lines are cut by UTF-16 units, never splitting a pair.
 */
#include "hub/ui/activity_log.h"

#include <gtest/gtest.h>

namespace hub::ui {
namespace {

TEST(ActivityLog, KeepsTheNewest150LinesOnTop) {
    ActivityLogModel log;
    for (int i = 1; i <= 151; ++i) ASSERT_TRUE(log.add(9, 5, 7, "line " + std::to_string(i)));
    ASSERT_EQ(log.lines().size(), 150u);
    EXPECT_EQ(log.lines().front(), "[09:05:07] line 151");
    EXPECT_EQ(log.lines().back(), "[09:05:07] line 2");
    EXPECT_FALSE(log.add(1, 2, 3, ""));
    EXPECT_EQ(log.lines().size(), 150u);
}

TEST(ActivityLog, ExtentOnlyGrows) {
    ActivityLogModel log;
    log.add(0, 0, 0, "long", 900);
    EXPECT_EQ(log.extent(), 924);
    log.add(0, 0, 0, "short", 40);
    EXPECT_EQ(log.extent(), 924);
    log.add(0, 0, 0, "at 144 dpi", 1000, 144);
    EXPECT_EQ(log.extent(), 1036);
}

TEST(ActivityLog, LinesAreCutToTheirUnits) {
    const std::string line = format_log_line(23, 59, 1, std::string(500, 'x'));
    // 11 characters of time stamp plus 348 of text gives 359.
    EXPECT_EQ(line.size(), 359u);
    EXPECT_EQ(line.substr(0, 11), "[23:59:01] ");
    // A character that needs two UTF-16 units is never split.
    const std::string emoji = format_log_line(0, 0, 0, std::string(347, 'a') + "\xF0\x9F\x98\x80");
    // 347 letters leave room for one more unit, so the two-unit emoji is dropped whole: 11 + 347 =
    // 358.
    EXPECT_EQ(emoji.size(), 358u);
}

}  // namespace
}  // namespace hub::ui

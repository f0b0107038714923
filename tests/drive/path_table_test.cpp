// The sync pass's path table: first key wins, look-ups after growth, and misses among many keys
// that share their hash's low bits.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "hub/drive/path_table.h"

namespace {

using hub::drive::PathTable;

TEST(PathTable, FirstOneWinsAndEveryKeyIsFoundAfterGrowth) {
    std::deque<std::string> keys;
    PathTable<std::size_t> table;
    for (std::size_t i = 0; i < 50'000; ++i) {
        keys.push_back("/folder " + std::to_string(i % 97) + "/file " + std::to_string(i) + ".txt");
        ASSERT_TRUE(table.try_emplace(keys.back(), i).second);
    }
    EXPECT_EQ(table.size(), 50'000u);
    const auto [again, inserted] = table.try_emplace("/folder 3/file 3.txt", 7);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(*again, 3u) << "an existing key keeps its value";
    for (std::size_t i = 0; i < keys.size(); i += 997) {
        const std::size_t* at = table.find(keys[i]);
        ASSERT_NE(at, nullptr) << keys[i];
        EXPECT_EQ(*at, i);
    }
    EXPECT_FALSE(table.contains("/folder 3/file 4.txt"));
    EXPECT_FALSE(table.contains(""));
    EXPECT_EQ(PathTable<int>().find("x"), nullptr) << "an empty table finds nothing";
}

TEST(PathTable, ReserveThenFillWithoutLosingValuesWrittenThroughTheResult) {
    std::deque<std::string> keys;
    PathTable<std::uint8_t> table;
    table.reserve(1000);
    for (int i = 0; i < 3000; ++i) {  // past the reserve: grows while values are or-ed in
        keys.push_back(std::to_string(i % 1500));
        *table.try_emplace(keys.back(), 0).first |= static_cast<std::uint8_t>(i < 1500 ? 1 : 2);
    }
    EXPECT_EQ(table.size(), 1500u);
    for (int i = 0; i < 1500; ++i) EXPECT_EQ(*table.find(std::to_string(i)), 3) << i;
}

}  // namespace

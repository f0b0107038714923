/*
 * Tests the Windows conversions between UTF-8 and UTF-16. They cover characters from every plane,
 * embedded NULs, the fallback of invalid UTF-8 to the ANSI code page, capacity limits that keep
 * surrogate pairs whole, and bounded copies into fixed wide arrays.
 */
#include "hub/core/text_win.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace hub::core {
namespace {

TEST(Utf8ToWide, ConvertsEveryPlane) {
    EXPECT_EQ(utf8_to_wide(""), L"");
    EXPECT_EQ(utf8_to_wide("plain"), L"plain");
    EXPECT_EQ(utf8_to_wide("caf\xC3\xA9"), L"caf\u00e9");
    EXPECT_EQ(utf8_to_wide("\xE2\x82\xAC \xF0\x9F\x98\x80"), std::wstring(L"\u20ac \xD83D\xDE00"));
    EXPECT_EQ(utf8_to_wide(std::string_view("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(Utf8ToWide, InvalidUtf8IsReadInTheAnsiCodePage) {
    const std::string latin1 = "caf\xE9";
    wchar_t expected[16] = {};
    // The expected text comes from the ANSI code page of whichever machine runs the test. Only the
    // ASCII prefix "caf" is fixed.
    const int n = MultiByteToWideChar(CP_ACP, 0, latin1.data(), static_cast<int>(latin1.size()), expected, 16);
    ASSERT_GT(n, 0);
    EXPECT_EQ(utf8_to_wide(latin1), std::wstring(expected, static_cast<std::size_t>(n)));
    EXPECT_EQ(utf8_to_wide(latin1).substr(0, 3), L"caf");
}

// Capacity counts a terminator, so 4 keeps three units and 1 or 0 keep none.
TEST(Utf8ToWide, CapacityCutsWithoutSplittingAPair) {
    EXPECT_EQ(utf8_to_wide("abcdef", 4), L"abc");
    EXPECT_EQ(utf8_to_wide("abcdef", 1), L"");
    EXPECT_EQ(utf8_to_wide("abcdef", 0), L"");
    // a, then a pair: capacity 3 leaves room for two units, which would split the pair.
    EXPECT_EQ(utf8_to_wide("a\xF0\x9F\x98\x80", 3), L"a");
    EXPECT_EQ(utf8_to_wide("a\xF0\x9F\x98\x80", 4), std::wstring(L"a\xD83D\xDE00"));
    // A long text is cut, never read again in the ANSI code page.
    EXPECT_EQ(utf8_to_wide("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3), L"\u00e9\u00e9");
}

// The byte cap also counts a terminator: é needs two bytes after "caf", so a cap of 5 drops it and
// 6 keeps it. An unpaired surrogate comes out as U+FFFD.
TEST(WideToUtf8, ConvertsAndCutsAtCharacters) {
    EXPECT_EQ(wide_to_utf8(L""), "");
    EXPECT_EQ(wide_to_utf8(L"caf\u00e9"), "caf\xC3\xA9");
    EXPECT_EQ(wide_to_utf8(std::wstring(L"\xD83D\xDE00")), "\xF0\x9F\x98\x80");
    EXPECT_EQ(wide_to_utf8(std::wstring(L"x\xD800y")), "x\xEF\xBF\xBDy");  // unpaired surrogate
    EXPECT_EQ(wide_to_utf8(L"caf\u00e9", 5), "caf");
    EXPECT_EQ(wide_to_utf8(L"caf\u00e9", 6), "caf\xC3\xA9");
    EXPECT_EQ(wide_to_utf8(L"abc", 0), "");
}

// tip holds 8 units, so 7 are copied and 7 is returned. pair holds 3, which leaves one unit after
// "a", so the surrogate pair is dropped whole and 1 is returned.
TEST(CopyWideBounded, FillsFixedArrays) {
    wchar_t tip[8];
    EXPECT_EQ(copy_wide_bounded(tip, L"Tovix Cloud Hub"), 7u);
    EXPECT_STREQ(tip, L"Tovix C");
    std::array<wchar_t, 3> pair{};
    EXPECT_EQ(copy_wide_bounded(pair, std::wstring(L"a\xD83D\xDE00")), 1u);
    EXPECT_STREQ(pair.data(), L"a");
}

TEST(Utf8ToWide, RoundTripsThroughUtf8) {
    const std::string text = "Tovix \xE2\x98\x81 caf\xC3\xA9 \xF0\x9F\x93\x81 \xE4\xB8\xAD\xE6\x96\x87";
    EXPECT_EQ(wide_to_utf8(utf8_to_wide(text)), text);
}

}  // namespace
}  // namespace hub::core

/*
 * Unit tests for the hub's portable text helpers: trimming, truncation by bytes or by UTF-16 units
 * that never splits a UTF-8 sequence, bounded copies into fixed buffers, ASCII-only
 * case-insensitive comparison, single-character UTF-8 decoding and validation, printf-style
 * formatting, and size and money formatting. Most tests are table-driven: each row holds an input,
 * a limit and the exact expected output, and a loop checks the rows one by one. A trace names the
 * failing row. The helpers are pure functions, so the tests share no state and can run in any
 * order.
 */
#include "hub/core/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace hub::core {
namespace {

// Only space, tab, CR and LF are stripped, so form feed and vertical tab survive at both ends, and
// a string made only of the four stripped characters becomes empty.
TEST(Trim, RemovesSpaceTabCrLfAtBothEnds) {
    EXPECT_EQ(trim(" \t\r\n a b \n\t "), "a b");
    EXPECT_EQ(trim("\f x \v"), "\f x \v");
    EXPECT_EQ(trim(" \r\n"), "");
    std::string s = "\t value \r\n";
    trim_in_place(s);
    EXPECT_EQ(s, "value");
}

// field is a buffer size that includes the terminator, so at most field-1 bytes are kept: "abcd"
// in 4 keeps "abc", and 0 or 1 keep nothing. The cut then backs off to a character boundary, so é
// in field 5 leaves "caf" instead of a lone lead byte.
TEST(CapField, KeepsRoomForTheTerminatorAndWholeCharacters) {
    struct Case { std::string_view in; std::size_t field; std::string_view out; };
    const Case cases[] = {
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"x", 0, ""},
        {"x", 1, ""},
        {"caf\xC3\xA9", 5, "caf"},              // é would be split: it goes whole
        {"caf\xC3\xA9", 6, "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80z", 4, ""},            // a 4-byte character does not fit in 3
        {"\xF0\x9F\x98\x80z", 5, "\xF0\x9F\x98\x80"},
        {"a\xE2\x82\xAC", 3, "a"},
        {"ab\xFF\xFE\xFD", 4, "ab\xFF"},          // invalid bytes count as characters
        {"ab\x80\x80\x80\x80", 5, "ab\x80\x80"},  // stray continuation bytes too
    };
    for (const Case& c : cases) {
        // The trace prints the input and the field size, so a failure can be tied to its row.
        SCOPED_TRACE(testing::Message() << '"' << c.in << "\" in " << c.field);
        EXPECT_EQ(cap_field(c.in, c.field), c.out);
    }
}

// Here the limit counts UTF-16 units, with no terminator slot, and a character outside the BMP
// costs two units: "a" plus the four-byte emoji needs 3, so a limit of 2 keeps only "a".
TEST(CapUtf16Units, CountsUnitsAndKeepsCharactersWhole) {
    struct Case { std::string_view in; std::size_t units; std::string_view out; };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"caf\xC3\xA9!", 4, "caf\xC3\xA9"},          // é is one unit in two bytes
        {"\xE2\x87\x84x", 1, "\xE2\x87\x84"},         // ⇄ is one unit in three bytes
        {"a\xF0\x9F\x91\xA4", 2, "a"},                // 👤 needs two units
        {"a\xF0\x9F\x91\xA4", 3, "a\xF0\x9F\x91\xA4"},
        {"\xFFz", 1, "\xFF"},                         // a stray byte counts as one
        {"\xC3", 5, "\xC3"},                          // a cut-off sequence too
        {"x", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cap_utf16_units(c.in, c.units), c.out);
    }
}

// dest holds 6 chars, so at most 5 bytes plus the terminator are written, and the return value is
// the byte count. "abcd" plus é would need 6 bytes, so é is dropped whole and 4 is returned. An
// empty span returns 0.
TEST(CopyBounded, TerminatesAndReportsBytesCopied) {
    std::array<char, 6> dest{};
    dest.fill('#');
    EXPECT_EQ(copy_bounded(dest, "hello world"), 5u);
    EXPECT_STREQ(dest.data(), "hello");
    EXPECT_EQ(copy_bounded(dest, ""), 0u);
    EXPECT_STREQ(dest.data(), "");
    EXPECT_EQ(copy_bounded(dest, "abcd\xC3\xA9"), 4u);
    EXPECT_STREQ(dest.data(), "abcd");
    EXPECT_EQ(copy_bounded(std::span<char>{}, "abc"), 0u);
}

// Only ASCII letters fold case: upper and lower é as two-byte sequences stay different, and
// lengths must match exactly, so a trailing space fails.
TEST(NoCase, ComparesAsciiLettersOnly) {
    EXPECT_TRUE(equals_ascii_nocase("TRUE", "true"));
    EXPECT_FALSE(equals_ascii_nocase("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(equals_ascii_nocase("true", "true "));
    EXPECT_TRUE(starts_with_ascii_nocase("HTTPS://x", "https://"));
    EXPECT_FALSE(starts_with_ascii_nocase("http", "https://"));
}

// The return value is the byte length of the first character, or 0 when the bytes are not a
// well-formed scalar value. cp is checked only for accepted rows, because a refusal promises
// nothing about it.
TEST(Utf8, DecodesOneCharacterOrRefuses) {
    struct Case { std::string_view bytes; std::size_t length; char32_t cp; };
    const Case cases[] = {
        {"A", 1, U'A'},           {"\xC3\xA9", 2, U'\u00E9'},   {"\xE2\x82\xAC", 3, U'\u20AC'},
        {"\xF0\x9F\x93\xB7", 4, U'\U0001F4F7'},
        {"\xC0\xAF", 0, 0},       // overlong "/"
        {"\xED\xA0\x80", 0, 0},   // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
        {"\xE2\x82", 0, 0},       // cut short
        {"\x80", 0, 0},  {"", 0, 0},
    };
    for (const Case& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(decode_utf8_char(c.bytes, cp), c.length) << c.bytes.size() << " bytes";
        if (c.length) {
            EXPECT_EQ(cp, c.cp);
        }
    }
    EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9"));
    EXPECT_FALSE(is_valid_utf8("caf\xE9"));
}

// 1LL << 40 is 1099511627776. The 5000-character argument plus two brackets must give 5002
// characters, so the output is not limited to a fixed buffer.
TEST(FormatText, FormatsAnyLength) {
    EXPECT_EQ(format_text("%s/%d/%lld", "a", 7, 1LL << 40), "a/7/1099511627776");
    const std::string long_text(5000, 'z');
    EXPECT_EQ(format_text("<%s>", long_text.c_str()).size(), 5002u);
}

}  // namespace
}  // namespace hub::core

namespace hub::core {
namespace {

// Negative sizes print as 0 B. Bytes stay whole up to 1023, and units step by 1024: 1048575 is
// 1024.0 KB, and 12345678 / 1048576 ≈ 11.77 shows as 11.8 MB. GB and TB take two decimals.
TEST(FormatSize, UnitsAndTheirBoundaries) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {-5, "0 B"},           {0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},
        {1'048'575, "1024.0 KB"}, {1'048'576, "1.0 MB"}, {12'345'678, "11.8 MB"}, {1'073'741'824, "1.00 GB"},
        {1'099'511'627'776, "1.00 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}


// Amounts round to whole pence with halves away from zero, so 0.125 gives 0.13. A result that
// rounds to zero shows no minus sign, and NaN and both infinities print as zero. In double
// arithmetic 4.99 * 10 is 49.900000000000006, and it must still print 49.90.
TEST(FormatMoney, RoundsToThePennyWithoutNegativeZero) {
    struct Case { double pounds; std::string_view text; };
    const Case cases[] = {
        {4.99 * 10, "\u00A349.90"},  // 49.900000000000006
        {1.99, "\u00A31.99"},
        {0.0, "\u00A30.00"},
        {-0.0, "\u00A30.00"},
        {-0.004, "\u00A30.00"},
        {0.005, "\u00A30.01"},
        {0.125, "\u00A30.13"},  // halves away from zero
        {19.999, "\u00A320.00"},
        {-1.5, "\u00A3-1.50"},
        {1234567.891, "\u00A31234567.89"},
        {std::nan(""), "\u00A30.00"},
        {std::numeric_limits<double>::infinity(), "\u00A30.00"},
        {-std::numeric_limits<double>::infinity(), "\u00A30.00"},
        {1e20, "\u00A3100000000000000000000.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_money(c.pounds), c.text) << c.pounds;
}

}  // namespace
}  // namespace hub::core

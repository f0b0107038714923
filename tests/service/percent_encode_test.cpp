/*
 * Checks percent_encode: the unreserved bytes A-Z, a-z, 0-9, "-", ".", "_" and "~" pass through,
 * and every other byte, including NUL and high bytes, becomes "%" plus two uppercase hex digits.
 * The sized overload must give the same text when the room is ample.
 */
#include "hub/service/percent_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace hub::service {
namespace {

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesTheRest) {
    struct Case { std::string_view in; std::string_view out; };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/\xC3\xBC", "a%20b%2F%C3%BC"},
        {"+&=?#%", "%2B%26%3D%3F%23%25"},
        {std::string_view("\0\x7f\xff", 3), "%00%7F%FF"},
        {"user@example.com", "user%40example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(percent_encode(c.in), c.out);
        EXPECT_EQ(percent_encode(c.in, 512), c.out);
    }
}

// In the sized overload a piece is written only if it fits with a terminator, and writing stops
// once fewer than five bytes remain: with size 8, "abcd" leaves 8, 7, 6, 5, then 4 bytes, so "e"
// is never written.
TEST(PercentEncode, StopsWhenFewerThanFiveBytesRemain) {
    struct Case { std::string_view in; std::size_t size; std::string_view out; };
    const Case cases[] = {
        {"abcdefgh", 8, "abcd"},
        {"abcdefgh", 5, "a"},
        {"   ", 7, "%20"},          // a second %20 would leave too little room
        {"   ", 8, "%20%20"},
        {"   ", 10, "%20%20"},
        {" ", 4, "%20"},            // fits exactly with its terminator
        {" ", 3, ""},               // never past the destination
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.in << "\" into " << c.size);
        EXPECT_EQ(percent_encode(c.in, c.size), c.out);
    }
}

}  // namespace
}  // namespace hub::service

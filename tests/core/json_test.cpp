/*
 * Tests the hub's JSON reader and writer. json_parse builds a tree of JsonNode values that render
 * flattens into one line per case. json_lookup and the json_get_* helpers read members with type
 * conversion and a fallback, and json_escape writes strings back within a size limit. The cases
 * pin down a lenient grammar: truncated text, NUL bytes, nesting and size limits, saturating
 * numbers and UTF-16 escapes.
 */
#include "hub/core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace hub::core {
namespace {

// A compact rendering of a parsed tree, so structure cases read as one line each.
std::string render(const JsonNode& n) {
    // A number renders by its integer part only, so 1.5 prints as 1. Strings get single quotes
    // while member names stay bare, so the tables can tell a name from a string value.
    switch (n.type) {
        case JsonType::Null: return "null";
        case JsonType::Boolean: return n.flag ? "true" : "false";
        case JsonType::Number: return std::to_string(n.integer);
        case JsonType::String: return "'" + std::string(n.text()) + "'";
        case JsonType::Array: {
            std::string out = "[";
            // out.size() > 1 once anything follows the opening bracket, so a comma goes before
            // every item except the first.
            for (const JsonNode& item : n.items()) out += (out.size() > 1 ? "," : "") + render(item);
            return out + "]";
        }
        case JsonType::Object: {
            std::string out = "{";
            for (const JsonMember& m : n.members()) {
                out += (out.size() > 1 ? "," : "") + std::string(m.name) + ":" + render(m.value);
            }
            return out + "}";
        }
    }
    // Reached only for a type outside the six handled cases.
    return "?";
}

// Returns "FAIL" when json_parse gives nothing, so failures fit in the same tables as parsed
// trees.
std::string parse_rendered(std::string_view text) {
    auto doc = json_parse(text);
    return doc ? render(doc->root()) : "FAIL";
}

// Under the lenient rules, an opening bracket or brace at the very end gives an empty container,
// and a comma at the very end closes it. A missing comma ends the container early, and text after
// the root value is ignored. A trailing comma before the closing bracket, a bare name, a missing
// colon, a form feed or a leading plus sign fails.
TEST(JsonParse, StructureFollowsTheLenientGrammar) {
    struct Case { std::string_view in; std::string_view out; };
    const Case cases[] = {
        {"{}", "{}"},
        {"[]", "[]"},
        {"  {  }  ", "{}"},
        {"{", "{}"},                          // an opening brace at the end of the text
        {"[", "[]"},
        {"{\"a\":1} trailing text", "{a:1}"},  // what follows the root is not looked at
        {"{\"a\":1 \"b\":2}", "{a:1}"},       // no comma: the object ends after the first member
        {"{\"a\":1,}", "FAIL"},               // trailing comma before the brace
        {"[1,2,]", "FAIL"},
        {"[1,2,", "[1,2]"},                   // a comma right at the end ends the array
        {"{\"a\":1,", "{a:1}"},
        {"{\"a\":1, ", "FAIL"},               // ... but not a comma followed by more text
        {"{\"a\" 1}", "FAIL"},                // missing colon
        {"{a:1}", "FAIL"},                    // names must be strings
        {"{\"a\":}", "FAIL"},
        {"[1 2]", "[1]"},
        {"[true,false,null]", "[true,false,null]"},
        {"[truex]", "[true]"},                // the letters alone make the literal
        {"[tru]", "FAIL"},
        {"nul", "FAIL"},
        {"", "FAIL"},
        {"   ", "FAIL"},
        {"\f1", "FAIL"},                      // form feed is not whitespace
        {"+1", "FAIL"},
        {"{\"a\":{\"b\":[1,{\"c\":\"d\"}]}}", "{a:{b:[1,{c:'d'}]}}"},
        {"{\"k\":1,\"k\":2}", "{k:1,k:2}"},   // duplicates are kept in order
        {"\"abc", "'abc'"},                   // a string may end at the end of the text
        {"[\"a\\", "['a']"},                  // ... also right after a lone backslash
        {"{\"a\":1}\0{\"b\":2}", "{a:1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(parse_rendered(c.in), c.out);
    }
}

// The strings are built with an explicit length so that the NUL byte is part of them. Parsing
// stops at it both between items and inside a string.
TEST(JsonParse, NulByteEndsTheText) {
    const std::string text("[1,\0 2]", 7);
    EXPECT_EQ(parse_rendered(text), "[1]");
    const std::string inside("\"ab\0cd\"", 7);
    EXPECT_EQ(parse_rendered(inside), "'ab'");
}

// consumed counts bytes up to the end of the root value, including leading whitespace: "  12abc"
// gives 4. "[1 2]" gives 3, the space after 1 being read before the array ends, but the space
// after a root string is not counted.
TEST(JsonParse, ConsumedStopsAfterTheRootValue) {
    struct Case { std::string_view in; std::size_t consumed; };
    const Case cases[] = {{"{\"a\":1}xyz", 7}, {"  12abc", 4}, {"true,", 4}, {"[1 2]", 3}, {"\"s\" ", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        // Starts at a value no case expects, so a parser that never writes consumed fails the
        // check.
        std::size_t consumed = 99;
        ASSERT_TRUE(json_parse(c.in, &consumed));
        EXPECT_EQ(consumed, c.consumed);
    }
}

// 48 nested arrays around a number parse, and 49 fail. The million brackets and the 100,000
// unclosed objects must fail at that limit rather than recurse that deep.
TEST(JsonParse, DepthLimitIs49Levels) {
    auto nested = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    EXPECT_TRUE(json_parse(nested(48)));
    EXPECT_FALSE(json_parse(nested(49)));
    // A hostile depth fails at the limit instead of recursing.
    EXPECT_FALSE(json_parse(std::string(1'000'000, '[')));
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(json_parse(objects));
}

// Each number keeps a saturating integer, a strtod double and a flag. In every row the flag is 1
// exactly when the integer is nonzero: 1.5 gives 1, and 0.4 and -0 give 0. consumed ends where the
// number ends, so "1e" leaves the bare e and "0x10" reads only the 0.
TEST(JsonParse, NumbersKeepIntegerAndRealValues) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case { std::string_view in; std::int64_t integer; double real; std::uint32_t flag; std::size_t consumed; };
    const Case cases[] = {
        {"12", 12, 12.0, 1, 2},
        {"1.5", 1, 1.5, 1, 3},
        {"0.4", 0, 0.4, 0, 3},
        {"1e3", 1000, 1000.0, 1, 3},
        {"2.5E-1", 0, 0.25, 0, 6},
        {"-0", 0, -0.0, 0, 2},
        {"-7", -7, -7.0, 1, 2},
        {"007", 7, 7.0, 1, 3},
        {"1.", 1, 1.0, 1, 2},                     // strtod takes the dot
        {"-.5", 0, -0.5, 0, 3},
        {"1e", 1, 1.0, 1, 1},                     // an exponent without digits is not read
        {"1e+", 1, 1.0, 1, 1},
        {"9007199254740993", 9007199254740993, 9007199254740992.0, 1, 16},  // exact beyond 2^53
        {"9223372036854775807", kMax, 9223372036854775807.0, 1, 19},
        {"-9223372036854775808", kMin, -9223372036854775808.0, 1, 20},
        {"9223372036854775808", kMax, 9223372036854775808.0, 1, 19},        // saturates like strtoll
        {"-99999999999999999999", kMin, -1e20, 1, 21},
        {"1e300", kMax, 1e300, 1, 5},
        {"-1e300", kMin, -1e300, 1, 6},
        {"1e400", kMax, HUGE_VAL, 1, 5},
        {"1e-400", 0, 0.0, 0, 6},
        {"0x10", 0, 0.0, 0, 1},                   // decimal numbers only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        std::size_t consumed = 0;
        auto doc = json_parse(c.in, &consumed);
        ASSERT_TRUE(doc);
        const JsonNode& n = doc->root();
        ASSERT_EQ(n.type, JsonType::Number);
        // The integer is read apart from the double, so 9007199254740993 stays exact while the
        // double rounds to 9007199254740992.
        EXPECT_EQ(n.integer, c.integer);
        EXPECT_EQ(n.real, c.real);
        // The sign is checked separately because -0.0 == 0.0 would pass the equality check above.
        EXPECT_EQ(std::signbit(n.real), std::signbit(c.real));
        EXPECT_EQ(n.flag, c.flag);
        EXPECT_EQ(consumed, c.consumed);
    }
    // A minus sign needs digits after it, directly or after a dot: "-.5" parses, but "-", "-x" and
    // "-.e1" fail.
    EXPECT_FALSE(json_parse("-"));
    EXPECT_FALSE(json_parse("-x"));
    EXPECT_FALSE(json_parse("-.e1"));
}

TEST(JsonParse, StringEscapesDecodeToUtf8) {
    struct Case { std::string_view in; std::string_view text; };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/")", "\"\\/"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u00E9")", "\xC3\xA9"},
        {R"("\u0041\u20AC")", "A\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83dx")", "\xED\xA0\xBDx"},         // a lone high surrogate is encoded alone
        {R"("\ude00")", "\xED\xB8\x80"},
        {R"("\ud83d\u0041")", "\xED\xA0\xBD" "A"},  // not a low surrogate: two code points
        {R"("\u12")", "12"},                        // \u without four digits is dropped
        {R"("\uzz12")", "zz12"},
        {R"("a\qb")", "aqb"},                       // any other escaped character is itself
        {R"("ab\u0000cd")", "ab"},                  // an escaped NUL ends the text
        {"\"caf\xC3\xA9 \xFF\xFE\"", "caf\xC3\xA9 \xFF\xFE"},  // bytes pass through, valid or not
        {"\"\\u00e", "00e"},                         // truncated escape at the end of the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        auto doc = json_parse(c.in);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->root().is_string());
        EXPECT_EQ(doc->root().text(), c.text);
        // The byte after the decoded text must be NUL, so text().data() also reads as a C string.
        EXPECT_EQ(doc->root().text().data()[doc->root().text().size()], '\0');
    }
}

// Names compare exactly and case-sensitively. Of duplicate names the first wins (1, not 3), and
// the empty name is found. A null node or a non-object such as an array gives null.
TEST(JsonLookup, FindsFirstExactMember) {
    auto doc = json_parse(R"({"a":1,"A":2,"a":3,"":4})");
    ASSERT_TRUE(doc);
    const JsonNode* root = &doc->root();
    ASSERT_NE(json_lookup(root, "a"), nullptr);
    EXPECT_EQ(json_lookup(root, "a")->integer, 1);
    EXPECT_EQ(json_lookup(root, "A")->integer, 2);
    EXPECT_EQ(json_lookup(root, "")->integer, 4);
    EXPECT_EQ(json_lookup(root, "b"), nullptr);
    EXPECT_EQ(json_lookup(nullptr, "a"), nullptr);
    auto arr = json_parse(R"([{"a":1}])");
    EXPECT_EQ(json_lookup(&arr->root(), "a"), nullptr);
}

// A boolean read takes a number as true when its integer part is nonzero, so 0.4 is false. It
// takes a string only as "true", "false", "1" or "0", in any case. Other strings, null, arrays and
// missing members give the fallback.
TEST(JsonGetters, ConvertByTypeOrFallBack) {
    auto doc = json_parse(R"({
        "t": true, "f": false, "n0": 0, "n04": 0.4, "n2": 2, "big": 12345678901234,
        "sTRUE": "TRUE", "sFalse": "False", "s1": "1", "s0": "0", "syes": "yes", "s10": "10",
        "sreal": " 2.5kg", "sint": "-42abc", "sjunk": "abc", "empty": "", "null": null,
        "arr": [1], "obj": {}
    })");
    ASSERT_TRUE(doc);
    const JsonNode* o = &doc->root();

    struct BoolCase { std::string_view name; int fallback; int expected; };
    const BoolCase bools[] = {
        {"t", 0, 1}, {"f", 1, 0}, {"n0", 1, 0}, {"n04", 1, 0}, {"n2", 0, 1},
        {"sTRUE", 0, 1}, {"sFalse", 1, 0}, {"s1", 0, 1}, {"s0", 1, 0},
        {"syes", 7, 7}, {"s10", 7, 7}, {"empty", 7, 7}, {"null", 7, 7}, {"arr", 7, 7}, {"missing", 7, 7},
    };
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(json_get_bool(o, c.name, c.fallback), c.expected);
    }

    // Booleans read as 1 and 0, and strings by their leading number after spaces (" 2.5kg" gives
    // 2.5). A string with no number gives 0.0 rather than the fallback, while an object gives the
    // fallback.
    EXPECT_EQ(json_get_real(o, "n04", -1), 0.4);
    EXPECT_EQ(json_get_real(o, "t", -1), 1.0);
    EXPECT_EQ(json_get_real(o, "f", -1), 0.0);
    EXPECT_EQ(json_get_real(o, "sreal", -1), 2.5);
    EXPECT_EQ(json_get_real(o, "sjunk", -1), 0.0);
    EXPECT_EQ(json_get_real(o, "obj", -1), -1.0);

    // 64-bit values are kept whole, 0.4 truncates to 0, "-42abc" gives -42 and a string without
    // digits gives 0. Missing members and arrays give the fallback.
    EXPECT_EQ(json_get_int(o, "big", -1), 12345678901234);
    EXPECT_EQ(json_get_int(o, "n04", -1), 0);
    EXPECT_EQ(json_get_int(o, "t", -1), 1);
    EXPECT_EQ(json_get_int(o, "sint", -1), -42);
    EXPECT_EQ(json_get_int(o, "sjunk", -1), 0);
    EXPECT_EQ(json_get_int(o, "missing", -1), -1);
    EXPECT_EQ(json_get_int(o, "arr", -1), -1);

    // Only string members are returned, the empty string included. A number, a missing member or a
    // null object gives the fallback.
    EXPECT_EQ(json_get_string(o, "syes", "d"), "yes");
    EXPECT_EQ(json_get_string(o, "empty", "d"), "");
    EXPECT_EQ(json_get_string(o, "n2", "d"), "d");
    EXPECT_EQ(json_get_string(o, "missing", "d"), "d");
    EXPECT_EQ(json_get_string(nullptr, "syes", "d"), "d");
}

// The three byte-order-mark bytes are removed only when all three lead the text.
// json_parse_document skips them, while json_parse alone fails on them.
TEST(JsonParse, SkipsOnlyALeadingByteOrderMark) {
    EXPECT_EQ(json_skip_bom("\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(json_skip_bom("\xEF\xBB{}"), "\xEF\xBB{}");
    EXPECT_TRUE(json_parse_document("\xEF\xBB\xBF{\"ok\":true}"));
    EXPECT_FALSE(json_parse("\xEF\xBB\xBF{\"ok\":true}"));
}

// Parses every prefix of a realistic answer: each cut must either fail or give a tree that render
// can walk. The full text must then decode the escaped é and the surrogate pair in rel_path.
TEST(JsonParse, EveryPrefixOfADocumentIsHandled) {
    const std::string doc =
        R"({"ok":true,"files":[{"file_uid":"u1","rel_path":"/Docs/caf\u00e9 \ud83d\ude00.txt","size_bytes":12,)"
        R"("sha256_plain":"ab","pin_local_sync":false,"x":[1.5e3,-0,null]}],"has_more":false})";
    for (std::size_t n = 0; n <= doc.size(); ++n) {
        auto parsed = json_parse(std::string_view(doc).substr(0, n));
        if (parsed) (void)render(parsed->root());
    }
    auto full = json_parse(doc);
    ASSERT_TRUE(full);
    const JsonNode* files = json_lookup(&full->root(), "files");
    ASSERT_TRUE(files && files->is_array());
    EXPECT_EQ(json_get_string(&files->items()[0], "rel_path", ""), "/Docs/caf\xC3\xA9 \xF0\x9F\x98\x80.txt");
}

TEST(JsonParse, LargeDocumentsParseWhole) {
    // A 32 MiB answer is the largest the transport hands over.
    std::string big = "{\"items\":[";
    const std::string item = R"({"file_uid":"f","rel_path":"/a/b/c.txt","size_bytes":123456789,"ok":true},)";
    while (big.size() + item.size() < (std::size_t{32} << 20) - 16) big += item;
    big.back() = ']';
    big += "}";
    auto doc = json_parse(big);
    ASSERT_TRUE(doc);
    const JsonNode* items = json_lookup(&doc->root(), "items");
    ASSERT_TRUE(items);
    EXPECT_GT(items->count(), 300'000u);
    EXPECT_EQ(json_get_int(&items->items().back(), "size_bytes", 0), 123456789);

    // An 8 MiB string must also come back whole.
    const std::string long_string = "\"" + std::string(8 << 20, 'x') + "\"";
    auto s = json_parse(long_string);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->root().text().size(), std::size_t{8} << 20);
}

TEST(JsonEscape, EscapesAndCutsToTheDestination) {
    struct Case { std::string_view in; std::size_t size; std::string_view out; };
    const Case cases[] = {
        {"", 16, ""},
        {"plain/text", 64, "plain/text"},
        {"a\"b\\c", 64, "a\\\"b\\\\c"},
        {"\n\r\t", 64, "\\n\\r\\t"},
        {std::string_view("\x01\x08\x1f\x7f", 4), 64, "\\u0001\\u0008\\u001f\x7f"},
        {std::string_view("\0", 1), 64, "\\u0000"},
        {"caf\xC3\xA9", 64, "caf\xC3\xA9"},
        {"abcdefghijklmnopqrst", 10, "abc"},      // stops once fewer than 8 bytes remain
        {"abcdefghijklmnopqrst", 8, "a"},
        {"\"\"\"\"\"\"\"\"\"\"", 12, "\\\"\\\"\\\""},
        {"abc", 1, ""},
        {"abc", 0, ""},
        {"\x01", 4, ""},                          // never writes past the destination
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.in << "\" into " << c.size);
        const std::string out = json_escape(c.in, c.size);
        EXPECT_EQ(out, c.out);
        if (c.size) {
            // With a nonzero size the output is always shorter than size.
            EXPECT_LT(out.size(), c.size);
        }
    }
    // Called without a size, the whole input is escaped: 1000 quotes become 2000 bytes.
    EXPECT_EQ(json_escape(std::string(1000, '"')).size(), 2000u);
}

// Escaping then parsing gives back the original bytes, including control characters, UTF-8 and a
// four-byte character. "/" is not escaped and reads back as is.
TEST(JsonEscape, RoundTripsThroughTheReader) {
    const std::string original = "He said \"hi\"\\\n\ttab \x01 caf\xC3\xA9 \xF0\x9F\x98\x80 /slash";
    auto doc = json_parse("\"" + json_escape(original, 512) + "\"");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().text(), original);
}

}  // namespace
}  // namespace hub::core

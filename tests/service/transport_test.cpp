/*
 * Unit tests for the transport helpers that need no network: building request URLs from a fixed
 * base, finishing a cracked URL, formatting and cutting header lines, the response size cap,
 * buffer growth and body completeness, Content-Length parsing and progress, reading the answer
 * envelope, and the redirect rules. Each test feeds literal inputs to one pure function and
 * compares the result, mostly through case tables checked in a loop under SCOPED_TRACE.
 */
#include "hub/service/transport.h"

#include <gtest/gtest.h>

#include <string>

namespace hub::service {
namespace {

// Fixed service base for the URL tests, so the results do not depend on any configured service
// URL.
constexpr std::string_view kBase = "https://cloud.tovix.example";

TEST(BuildUrl, PlacesQueriesPathsAndFullUrls) {
    struct Case { std::string_view in; std::string_view out; };
    const Case cases[] = {
        {"action=overview", "https://cloud.tovix.example/cloud_drive_api.php?action=overview"},
        {"/remote_api.php", "https://cloud.tovix.example/remote_api.php"},
        {"", "https://cloud.tovix.example/cloud_drive_api.php"},
        {"https://updates.example/x.exe?a=1", "https://updates.example/x.exe?a=1"},
        {"http://127.0.0.1:8470/cloud_desktop.php?meta=1", "http://127.0.0.1:8470/cloud_desktop.php?meta=1"},
        // Only the two schemes pass through; anything else is a query of the main API.
        {"ftp://x", "https://cloud.tovix.example/cloud_drive_api.php?ftp://x"},
        {"HTTPS://x", "https://cloud.tovix.example/cloud_drive_api.php?HTTPS://x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(build_url_text(kBase, c.in), c.out);
    }
}

TEST(BuildUrl, KeepsAtMost1599Bytes) {
    const std::string base = "http://h";
    const std::string prefix = base + "/cloud_drive_api.php?";
    const std::string fits(1599 - prefix.size(), 'q');
    EXPECT_EQ(build_url_text(base, fits).size(), 1599u);
    EXPECT_EQ(build_url_text(base, fits + "zz"), prefix + fits);
    // A cut never ends inside a UTF-8 character.
    const std::string wide = std::string(1599 - prefix.size() - 1, 'q') + "\xC3\xBC";
    EXPECT_EQ(build_url_text(base, wide), prefix + std::string(1599 - prefix.size() - 1, 'q'));
}

// The https flag alone sets secure, and the port passes through unchanged. An empty path becomes
// "/", and an empty host makes the result empty.
TEST(FinishCrack, SchemeSetsSecureAndEmptyPathBecomesSlash) {
    struct Case { bool https; std::u16string host; std::uint16_t port; std::u16string path;
                  bool ok; bool secure; std::u16string out_path; };
    const Case cases[] = {
        {true, u"cloud.tovix.example", 443, u"", true, true, u"/"},
        {false, u"cloud.tovix.example", 80, u"/a?b=1", true, false, u"/a?b=1"},
        {false, u"127.0.0.1", 8470, u"/cloud_drive_api.php?action=x", true, false, u"/cloud_drive_api.php?action=x"},
        {true, u"", 443, u"/x", false, false, u""},
    };
    for (const Case& c : cases) {
        const auto cracked = finish_crack(c.https, c.host, c.port, c.path);
        ASSERT_EQ(cracked.has_value(), c.ok);
        if (!cracked) continue;
        EXPECT_EQ(cracked->secure, c.secure);
        EXPECT_EQ(cracked->port, c.port);
        EXPECT_EQ(cracked->path, c.out_path);
    }
}

// A line is name, ": ", value and CRLF, and an empty value gives no line at all. The value is cut
// to the field's unit count minus one for the terminator.
TEST(HeaderLine, FormatsAndCutsToTheFields) {
    EXPECT_EQ(header_line(u"Authorization", u"Bearer tvcl_abc", kBearerUnits + 7),
              u"Authorization: Bearer tvcl_abc\r\n");
    EXPECT_EQ(header_line(u"X-CSRF-Token", u"", kCsrfUnits), u"");

    // A token of 400 units keeps 199 in a 200-unit field.
    const std::u16string long_token(400, u't');
    EXPECT_EQ(header_line(u"X-CSRF-Token", long_token, kCsrfUnits), u"X-CSRF-Token: " + std::u16string(199, u't') + u"\r\n");

    // A cut never splits a surrogate pair.
    const std::u16string pair_at_end = std::u16string(198, u'a') + u"\xD83D\xDE00";
    // 198 units plus a two-unit pair make 200. Keeping 199 would end on a lone high surrogate, so
    // that unit is dropped too, leaving 198.
    EXPECT_EQ(cap_units(pair_at_end, kCsrfUnits), std::u16string(198, u'a'));

    // The whole line stops at 1023 units.
    const std::u16string type(2000, u'c');
    EXPECT_EQ(header_line(u"Content-Type", type, 4000).size(), kHeaderLineUnits - 1);
}

// Held bytes plus the next read must stay at or below cap minus 2. With cap-4098 plus 4096 the sum
// is cap-2 and passes, while cap-4097 plus 4096 is cap-1 and fails.
TEST(ResponseBody, CapGrowthAndCompleteness) {
    EXPECT_FALSE(exceeds_response_cap(0, 4096));
    EXPECT_FALSE(exceeds_response_cap(kResponseCapBytes - 4098, 4096));
    EXPECT_TRUE(exceeds_response_cap(kResponseCapBytes - 4097, 4096));

    // Growing 4096 for 5000 doubles it to 8192. For 20000 doubling falls short and the result is
    // 24096.
    EXPECT_EQ(grown_capacity(4096, 5000), 8192u);
    EXPECT_EQ(grown_capacity(4096, 20000), 24096u);

    // A body is whole only if the transfer ended normally. When a length was announced, the
    // received count must also equal it; an announced 0 means no Content-Length.
    struct Case { bool ended; std::uint64_t announced; std::uint64_t received; bool whole; };
    const Case cases[] = {
        {true, 0, 10, true},     // no Content-Length: the end of the transfer decides
        {true, 10, 10, true},
        {true, 10, 5, false},    // the connection closed early
        {false, 0, 10, false},   // a failed read
        {false, 10, 10, false},
    };
    for (const Case& c : cases) EXPECT_EQ(body_complete(c.ended, c.announced, c.received), c.whole);
}

// Surrounding spaces are allowed. Empty text, trailing garbage or a sign gives 0, which also
// stands for an unknown length. progress_percent gives 0 for a zero total rather than dividing by
// it.
TEST(ResponseBody, ContentLengthAndProgress) {
    EXPECT_EQ(parse_content_length("67108864"), 67108864u);
    EXPECT_EQ(parse_content_length(" 12 "), 12u);
    EXPECT_EQ(parse_content_length(""), 0u);
    EXPECT_EQ(parse_content_length("12a"), 0u);
    EXPECT_EQ(parse_content_length("-5"), 0u);
    EXPECT_EQ(progress_percent(50, 200), 25u);
    EXPECT_EQ(progress_percent(200, 200), 100u);
    EXPECT_EQ(progress_percent(5, 0), 0u);
    EXPECT_EQ(progress_percent(std::uint64_t{1} << 40, std::uint64_t{1} << 41), 50u);
}

// Boolean true, the number 1 and the strings "true" in any case or "1" count as ok. Any other
// value, a missing or null member, a non-object root or a null node is failure.
TEST(AnswerEnvelope, OkIsReadAsBooleanAndMissingIsFailure) {
    struct Case { std::string_view json; bool ok; };
    const Case cases[] = {
        {R"({"ok":true})", true},   {R"({"ok":1})", true},       {R"({"ok":"true"})", true},
        {R"({"ok":"TRUE"})", true}, {R"({"ok":"1"})", true},     {R"({"ok":false})", false},
        {R"({"ok":0})", false},     {R"({"ok":"yes"})", false},  {R"({"message":"hi"})", false},
        {R"({"ok":null})", false},  {R"([true])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        const auto doc = hub::core::json_parse(c.json);
        ASSERT_TRUE(doc);
        EXPECT_EQ(answer_ok(&doc->root()), c.ok);
    }
    EXPECT_FALSE(answer_ok(nullptr));
}

// Hosts compare without case, while scheme and port must match exactly. A host merely ending like
// the service's, or a sibling host, is another origin.
TEST(Redirects, CredentialsStayWithinTheOrigin) {
    const auto at = [](bool secure, std::u16string host, std::uint16_t port) {
        return CrackedUrl{std::move(host), port, secure, u"/"};
    };
    const CrackedUrl service = at(true, u"cloud.tovix.example", 443);
    EXPECT_TRUE(same_origin(service, at(true, u"Cloud.TOVIX.example", 443)));
    EXPECT_FALSE(same_origin(service, at(false, u"cloud.tovix.example", 443)));  // no downgrade to http
    EXPECT_FALSE(same_origin(service, at(true, u"cloud.tovix.example", 8443)));
    EXPECT_FALSE(same_origin(service, at(true, u"cloud.tovix.example.evil", 443)));
    EXPECT_FALSE(same_origin(service, at(true, u"files.tovix.example", 443)));

    // Only 301, 302, 303, 307 and 308 are redirects. 302 and 303 turn a POST into a bodiless
    // request, while 307 and 308 keep the body.
    for (int code : {301, 302, 303, 307, 308}) EXPECT_TRUE(is_redirect_status(code)) << code;
    for (int code : {200, 300, 304, 305, 306, 400}) EXPECT_FALSE(is_redirect_status(code)) << code;
    EXPECT_TRUE(redirect_drops_body(303, "POST"));
    EXPECT_TRUE(redirect_drops_body(302, "POST"));
    EXPECT_FALSE(redirect_drops_body(302, "GET"));
    EXPECT_FALSE(redirect_drops_body(307, "POST"));
    EXPECT_FALSE(redirect_drops_body(308, "POST"));
}

// Absolute locations are kept as given, including the scheme's case, and a scheme-relative one
// takes the answering scheme. A leading slash replaces path and query but keeps host and port. A
// relative one replaces the last path segment; the '/' inside the query "y=/z" is not taken as a
// directory. Surrounding spaces are trimmed, and empty gives no URL.
TEST(Redirects, LocationsResolveAgainstTheAnsweringUrl) {
    const std::string_view from = "https://cloud.tovix.example:8443/api/v1/cloud_drive_api.php?action=x&y=/z";
    struct Case { std::string_view location; std::optional<std::string_view> url; };
    const Case cases[] = {
        {"https://other.example/a", "https://other.example/a"},
        {"HTTP://other.example/a", "HTTP://other.example/a"},
        {"//cdn.example/f?x=1", "https://cdn.example/f?x=1"},
        {"/files/f.bin", "https://cloud.tovix.example:8443/files/f.bin"},
        {"download.php?id=7", "https://cloud.tovix.example:8443/api/v1/download.php?id=7"},
        {"  /padded  ", "https://cloud.tovix.example:8443/padded"},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.location));
        const std::optional<std::string> got = resolve_location(from, c.location);
        ASSERT_EQ(got.has_value(), c.url.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.url);
        }
    }
    // A base with no path resolves as if its path were "/". A base that is not a URL gives no
    // result.
    EXPECT_EQ(resolve_location("http://127.0.0.1:9", "x"), "http://127.0.0.1:9/x");
    EXPECT_FALSE(resolve_location("not a url", "/x"));
}

// answer_failure_text returns the preferred member if it is a non-empty string, otherwise the
// other member, otherwise the fallback. A non-string member is skipped, and a null node gives the
// fallback.
TEST(AnswerEnvelope, FailureTextPrefersTheNamedMemberThenFallsBack) {
    struct Case { std::string_view json; PreferText prefer; std::string_view text; };
    const Case cases[] = {
        {R"({"ok":false,"message":"m","error":"e"})", PreferText::Message, "m"},
        {R"({"ok":false,"message":"m","error":"e"})", PreferText::Error, "e"},
        {R"({"ok":false,"error":"e"})", PreferText::Message, "e"},
        {R"({"ok":false,"message":"m"})", PreferText::Error, "m"},
        {R"({"ok":false,"message":"","error":"e"})", PreferText::Message, "e"},
        {R"({"ok":false,"message":5})", PreferText::Message, "fallback"},
        {R"({"ok":false})", PreferText::Error, "fallback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        const auto doc = hub::core::json_parse(c.json);
        ASSERT_TRUE(doc);
        EXPECT_EQ(answer_failure_text(&doc->root(), c.prefer, "fallback"), c.text);
    }
    EXPECT_EQ(answer_failure_text(nullptr, PreferText::Error, "fallback"), "fallback");
}

}  // namespace
}  // namespace hub::service

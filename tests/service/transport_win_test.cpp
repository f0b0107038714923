/*
 * Tests for the Windows-side URL handling and for send_request failing before any answer.
 * crack_url splits a wide URL into host, port, secure flag and a path that keeps the query.
 * build_url joins the configured service base with a query or path, and send_request reports
 * status 0 when no HTTP answer arrives.
 */
#include "hub/service/transport_win.h"

#include <gtest/gtest.h>

#include <string>

#include "common/localcloud_win.h"

namespace hub::service {
namespace {

// The scheme decides the default port (443 or 80) and the secure flag, and an empty path becomes
// "/". Any scheme other than http or https, text that is no URL, or empty input fails.
TEST(CrackUrl, PortsSchemesAndPaths) {
    struct Case { std::wstring url; bool ok; std::u16string host; std::uint16_t port; bool secure; std::u16string path; };
    const Case cases[] = {
        {L"https://cloud.tovix.example", true, u"cloud.tovix.example", 443, true, u"/"},
        {L"https://cloud.tovix.example/cloud_drive_api.php?action=overview", true, u"cloud.tovix.example", 443, true,
         u"/cloud_drive_api.php?action=overview"},
        {L"http://cloud.tovix.example/remote_api.php", true, u"cloud.tovix.example", 80, false, u"/remote_api.php"},
        {L"http://127.0.0.1:8470/x?a=1&b=2", true, u"127.0.0.1", 8470, false, u"/x?a=1&b=2"},
        {L"https://localhost:9443", true, u"localhost", 9443, true, u"/"},
        {L"ftp://cloud.tovix.example/x", false, u"", 0, false, u""},
        {L"not a url", false, u"", 0, false, u""},
        {L"", false, u"", 0, false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.url.begin(), c.url.end()));
        const auto cracked = crack_url(c.url);
        ASSERT_EQ(cracked.has_value(), c.ok);
        if (!cracked) continue;
        EXPECT_EQ(cracked->host, c.host);
        EXPECT_EQ(cracked->port, c.port);
        EXPECT_EQ(cracked->secure, c.secure);
        EXPECT_EQ(cracked->path, c.path);
    }
}

// The path including its query may hold at most 1279 units: "/" plus 1278 p's passes and one more
// fails. 1 + 1000 + 1 + 300 = 1302 fails too. Hosts stop at 255 units.
TEST(CrackUrl, PathAndQueryFitIn1279UnitsAndHostIn255) {
    const std::wstring base = L"http://h";
    const std::wstring longest = base + L"/" + std::wstring(1278, L'p');
    ASSERT_TRUE(crack_url(longest));
    EXPECT_EQ(crack_url(longest)->path.size(), 1279u);
    EXPECT_FALSE(crack_url(longest + L"p"));
    EXPECT_FALSE(crack_url(base + L"/" + std::wstring(1000, L'p') + L"?" + std::wstring(300, L'q')));
    EXPECT_TRUE(crack_url(L"http://" + std::wstring(255, L'h') + L"/"));
    EXPECT_FALSE(crack_url(L"http://" + std::wstring(256, L'h') + L"/"));
}

// The second argument is the buffer's unit count, so the result holds one unit fewer.
TEST(BuildUrl, UsesTheServiceBaseUrlAndCapacity) {
    hub::test::use_service_url("http://127.0.0.1:8470");
    EXPECT_EQ(build_url("action=overview"), L"http://127.0.0.1:8470/cloud_drive_api.php?action=overview");
    EXPECT_EQ(build_url("/remote_api.php"), L"http://127.0.0.1:8470/remote_api.php");
    EXPECT_EQ(build_url("", 11), L"http://127");  // 10 units and the terminator
    // An http base sends plain HTTP to port 80.
    hub::test::use_service_url("http://cloud.tovix.example");
    const auto cracked = crack_url(build_url("action=overview"));
    ASSERT_TRUE(cracked);
    EXPECT_FALSE(cracked->secure);
    EXPECT_EQ(cracked->port, 80);
}

// status starts at -1 so the test shows send_request writes 0 when the request never gets an
// answer. An ftp URL fails before any connection is tried.
TEST(SendRequest, NoHostOrRefusedConnectionIsNoAnswer) {
    std::int32_t status = -1;
    Request request;
    request.url = "ftp://nowhere/";
    request.status = &status;
    EXPECT_FALSE(send_request(request));
    EXPECT_EQ(status, 0);
    // Port 1 on loopback refuses at once.
    request.url = "http://127.0.0.1:1/";
    EXPECT_FALSE(send_request(request));
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace hub::service

// The transport against localcloud: headers as the service receives them, answers, faults,
// downloads, the shared handle and certificate checks.
#include "hub/service/transport_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "hub/core/handles_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/worker_result_win.h"
#include "common/http_recorder_win.h"
#include "common/localcloud_win.h"
#include "common/test_env.h"

namespace hub::service {
namespace {

using hub::core::json_get_int;
using hub::core::json_get_string;
using hub::core::json_lookup;
using hub::test::localcloud;
using hub::test::test_api;

// One mebibyte, used both for payload sizes and as the read block in file_is_pattern.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Each test starts against localcloud's plain-HTTP address with no sync token and default
// timeouts. The service's fault list and request log are emptied, so injected faults and
// last_request only reflect the current test.
class Cloud : public testing::Test {
protected:
    void SetUp() override {
        // An empty address means localcloud is not available; the test stops here before sending
        // anything.
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        hub::test::use_service_url(localcloud().plain);
        hub::test::use_sync_token("");
        // Timeouts are reset here so a shortened receive timeout set by one test cannot carry into
        // the next.
        set_transport_timeouts(Timeouts{});
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        ASSERT_TRUE(test_api("requests/clear", "{}"));
    }

    // Registers one fault with the service. The JSON names the action (a query action or a path),
    // the kind of fault, and fields that kind uses, such as status, location, count or delay_ms.
    static void fault(const std::string& json) { ASSERT_TRUE(test_api("faults", json)); }

    // The last logged request, as the service saw it.
    struct Logged {
        std::string method, path, query, authorization, csrf, content_type, agent;
        // -1 means the log entry carried no body length. Missing headers read as "(none)", so an
        // absent header is told apart from an empty one.
        std::int64_t body_len = -1;
    };
    // Reads the service's request log and takes its final entry. If the log cannot be fetched or
    // is empty, it returns the default Logged, with empty strings and body_len -1.
    static Logged last_request() {
        Logged out;
        auto log = test_api("requests");
        if (!log) return out;
        const auto* requests = json_lookup(&log->root(), "requests");
        if (!requests || requests->count() == 0) return out;
        const hub::core::JsonNode& last = requests->items().back();
        const hub::core::JsonNode* headers = json_lookup(&last, "headers");
        out.method = json_get_string(&last, "method", "");
        out.path = json_get_string(&last, "path", "");
        out.query = json_get_string(&last, "query", "");
        out.body_len = json_get_int(&last, "body_len", -1);
        out.authorization = json_get_string(headers, "Authorization", "(none)");
        out.csrf = json_get_string(headers, "X-CSRF-Token", "(none)");
        out.content_type = json_get_string(headers, "Content-Type", "(none)");
        out.agent = json_get_string(headers, "User-Agent", "(none)");
        return out;
    }

    // URL of localcloud's generated-pattern endpoint; with chunked set the body comes without a
    // Content-Length.
    static std::string bytes_url(std::size_t size, bool chunked = false) {
        return localcloud().plain + "/_test/bytes?size=" + std::to_string(size) + (chunked ? "&chunked=1" : "");
    }
};

// The generated payload: byte i is i % 251.
bool is_pattern(std::string_view data, std::uint64_t offset = 0) {
    // The offset lets a block from the middle of a file be checked at its real position. For
    // example, the second 1 MiB block starts at 1048576, so its first byte must be 1048576 % 251 =
    // 149.
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) != (offset + i) % 251) return false;
    }
    return true;
}

// Reads in 1 MiB blocks, and the loop also runs for a failed read that still returned bytes, so
// the short final block is checked. It is true only if every byte matches and the total equals
// size. A missing file reads nothing and matches only size 0.
bool file_is_pattern(const std::filesystem::path& path, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string block(kMiB, '\0');
    std::uint64_t offset = 0;
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        if (!is_pattern(std::string_view(block.data(), got), offset)) return false;
        offset += got;
    }
    return offset == size;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts directory entries; the download tests expect 1 to show no temporary file was left beside
// the target.
std::size_t entries_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

// An unknown token still gets a readable 401 answer, whose envelope is not ok. A bare query goes
// as GET to the main API script, and a GET without a body sends no Content-Type.
TEST_F(Cloud, RequestsCarryTokensAndBodiesAsTheServiceRecordsThem) {
    std::int32_t status = 0;
    hub::test::use_sync_token("tvcl_unknown_token");
    auto answer = api_call("action=overview", std::nullopt, &status);
    ASSERT_TRUE(answer);
    EXPECT_EQ(status, 401);
    EXPECT_FALSE(answer_ok(&answer->root()));
    Logged got = last_request();
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.path, "/cloud_drive_api.php");
    EXPECT_EQ(got.query, "action=overview");
    EXPECT_EQ(got.authorization, "Bearer tvcl_unknown_token");
    EXPECT_EQ(got.content_type, "(none)");
    EXPECT_EQ(got.agent, kUserAgent);

    // With the token emptied no Authorization header is sent. A body turns the call into a POST
    // carrying the JSON content type and the exact body length.
    hub::test::use_sync_token("");
    const std::string body = R"({"action":"hub_device_policy","company_enroll":"NOPE"})";
    answer = api_call("/remote_api.php", body, &status);
    ASSERT_TRUE(answer);
    EXPECT_EQ(status, 404);
    got = last_request();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/remote_api.php");
    EXPECT_EQ(got.authorization, "(none)");
    EXPECT_EQ(got.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(got.body_len, static_cast<std::int64_t>(body.size()));

    // A sign-in form: no bearer, the CSRF token as a header.
    const std::string form = "identifier=nobody%40example.com&csrf_token=c5rf";
    Request request;
    request.verb = L"POST";
    request.url = "action=app_auth_request_pin";
    request.body = form;
    request.content_type = L"application/x-www-form-urlencoded";
    request.csrf = "c5rf";
    request.status = &status;
    ASSERT_TRUE(send_request(request));
    got = last_request();
    EXPECT_EQ(got.query, "action=app_auth_request_pin");
    EXPECT_EQ(got.csrf, "c5rf");
    EXPECT_EQ(got.authorization, "(none)");
    EXPECT_EQ(got.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(got.body_len, static_cast<std::int64_t>(form.size()));
}

// The bearer token never leaves the service's origin: a redirect elsewhere is not followed, an
// absolute URL elsewhere goes without it, one redirect within the origin is followed with it, and
// requests without a token keep WinHTTP's own redirects.
TEST_F(Cloud, TheTokenStaysWithTheServiceOrigin) {
    // A second local server on its own port, hence a different origin; it records the head of
    // every request it receives.
    hub::test::HttpRecorder elsewhere;
    ASSERT_NE(elsewhere.port(), 0u);
    // Injects a redirect fault for one action, with status code 302 unless given.
    const auto redirect = [](const std::string& action, const std::string& location, int code = 302) {
        fault(R"({"action":")" + action + R"(","kind":"redirect","status":)" + std::to_string(code) +
              R"(,"location":")" + location + R"("})");
    };
    hub::test::use_sync_token("tvcl_secret");
    std::int32_t status = 0;

    redirect("overview", elsewhere.origin() + "/stolen");
    auto answer = api_call("action=overview", std::nullopt, &status);
    EXPECT_EQ(status, 302);  // the redirect is the answer
    EXPECT_FALSE(answer && answer_ok(&answer->root()));
    test::TempDir dir;
    const std::wstring target = (dir.path() / "f.bin").wstring();
    redirect("download", elsewhere.origin() + "/stolen-file");
    EXPECT_FALSE(download_to_file("action=download&file_uid=f_1", target, true, nullptr));
    // Neither the API call nor the download went to the redirect's target.
    EXPECT_TRUE(elsewhere.requests().empty());

    // Addressed elsewhere outright: the request goes, without the token.
    const std::string direct_url = elsewhere.origin() + "/direct";
    // The bearer and CSRF token set on the request are stripped because the URL lies outside the
    // service's origin.
    Request direct;
    direct.url = direct_url;
    direct.bearer = "tvcl_secret";
    direct.csrf = "c5rf";
    EXPECT_TRUE(send_request(direct));
    EXPECT_TRUE(api_call(elsewhere.origin() + "/api", std::nullopt, &status));
    EXPECT_TRUE(download_to_file(elsewhere.origin() + "/file", target, true, nullptr));
    const std::vector<std::string> seen = elsewhere.requests();
    // The three requests are send_request, api_call and download_to_file.
    ASSERT_EQ(seen.size(), 3u) << testing::PrintToString(seen);
    for (const std::string& head : seen) {
        EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
        EXPECT_EQ(head.find("X-CSRF-Token"), std::string::npos) << head;
    }

    // Within the origin one redirect is followed, with the token.
    redirect("overview", "/cloud_drive_api.php?action=app_auth_status");
    EXPECT_TRUE(api_call("action=overview", std::nullopt, &status));
    EXPECT_EQ(status, 200);
    const Logged got = last_request();
    EXPECT_EQ(got.query, "action=app_auth_status");
    EXPECT_EQ(got.authorization, "Bearer tvcl_secret");
    // A 307 repeats a POST with its body; a second redirect is not followed.
    const std::string body = R"({"probe":1})";
    // The sink echoes body_len and headers, showing that the request repeated after the 307 kept
    // its body and the token.
    redirect("/_test/sink", "/_test/sink", 307);
    auto sink = api_call("/_test/sink", body, &status);
    ASSERT_TRUE(sink);
    EXPECT_EQ(json_get_int(&sink->root(), "body_len", 0), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(json_get_string(json_lookup(&sink->root(), "headers"), "Authorization", ""), "Bearer tvcl_secret");
    // With count 2 the service redirects twice in a row. The transport follows only the first, so
    // the second 302 is the answer.
    fault(R"({"action":"overview","kind":"redirect","count":2,"location":"/cloud_drive_api.php?action=overview"})");
    (void)api_call("action=overview", std::nullopt, &status);
    EXPECT_EQ(status, 302);
    ASSERT_TRUE(test_api("faults/clear", "{}"));

    // Without a token WinHTTP follows redirects itself, also to another host.
    hub::test::use_sync_token("");
    redirect("overview", elsewhere.origin() + "/open");
    answer = api_call("action=overview", std::nullopt, &status);
    ASSERT_TRUE(answer);
    EXPECT_EQ(status, 200);
    // Four requests: the three direct ones plus the redirect WinHTTP followed.
    EXPECT_EQ(elsewhere.requests().size(), 4u);
}

TEST_F(Cloud, AnswersAreReadWhateverTheStatusAndNonJsonIsNone) {
    std::int32_t status = 0;
    // {"ok":true} after a byte-order mark, with status 500.
    auto answer = api_call("/_test/answer?status=500&bom=1&body=%7B%22ok%22%3Atrue%7D", std::nullopt, &status);
    ASSERT_TRUE(answer);
    EXPECT_EQ(status, 500);
    EXPECT_TRUE(answer_ok(&answer->root()));

    // An HTML answer gives no document, yet the status is still reported.
    EXPECT_FALSE(api_call("/_test/answer?type=text/html&body=%3Chtml%3E", std::nullopt, &status));
    EXPECT_EQ(status, 200);

    fault(R"({"action":"app_auth_status","kind":"status","status":500})");
    answer = api_call("action=app_auth_status", std::nullopt, &status);
    ASSERT_TRUE(answer);
    EXPECT_EQ(status, 500);
    // The injected status fault's body carries this message, read through answer_failure_text.
    EXPECT_EQ(answer_failure_text(&answer->root(), PreferText::Message, "x"), "Injected fault (status 500).");

    fault(R"({"action":"app_auth_status","kind":"non_json"})");
    EXPECT_FALSE(api_call("action=app_auth_status", std::nullopt, &status));
    EXPECT_EQ(status, 200);
}

// Each case below is expected to yield no body. The large truncation uses a 1 MiB body, so the cut
// falls after several reads.
TEST_F(Cloud, AnswersThatEndEarlyOrPassTheCapAreNoAnswer) {
    struct Case { const char* name; std::string fault; std::string url; };
    const Case cases[] = {
        // Content-Length announced, connection closed halfway through the body.
        {"truncated", R"({"action":"app_auth_status","kind":"truncate"})", "action=app_auth_status"},
        {"truncated large", R"({"action":"/_test/bytes","kind":"truncate"})", bytes_url(kMiB)},
        // (A chunked body cut before its last chunk is not caught here: this Wine's WinHTTP
        // reports the closed connection as a normal end of the body.)
        {"dropped", R"({"action":"app_auth_status","kind":"drop"})", "action=app_auth_status"},
        {"above 32 MiB", "", bytes_url(33 * kMiB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.empty()) {
            fault(c.fault);
        }
        Request request;
        request.url = c.url;
        EXPECT_FALSE(send_request(request));
    }

    // Whole answers of either kind come back byte for byte, up to the cap.
    for (const std::string& url : {bytes_url(kMiB + 17, true), bytes_url(kResponseCapBytes - 2)}) {
        Request request;
        request.url = url;
        const auto body = send_request(request);
        ASSERT_TRUE(body) << url;
        EXPECT_TRUE(body->size() == kMiB + 17 || body->size() == kResponseCapBytes - 2);
        EXPECT_TRUE(is_pattern(*body));
    }
}

// With a 400 ms receive timeout, a 3000 ms delay ends the request without an answer, and status
// stays 0.
TEST_F(Cloud, AnAnswerSlowerThanTheReceiveTimeoutIsNoAnswer) {
    Timeouts quick;
    quick.receive_ms = 400;
    set_transport_timeouts(quick);
    fault(R"({"action":"app_auth_status","kind":"delay","delay_ms":3000})");
    std::int32_t status = 0;
    EXPECT_FALSE(api_call("action=app_auth_status", std::nullopt, &status));
    EXPECT_EQ(status, 0);
    set_transport_timeouts(Timeouts{});
    EXPECT_TRUE(api_call("action=app_auth_status", std::nullopt, &status));
}

TEST_F(Cloud, LargeBodiesGoOutWhole) {
    // Fills 5 MiB plus 3 bytes with the same i % 251 pattern; the sink answers with the length it
    // received.
    std::string body(5 * kMiB + 3, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
    Request request;
    request.verb = L"POST";
    request.url = "/_test/sink";
    request.body = body;
    request.content_type = L"application/octet-stream";
    const auto answer_text = send_request(request);
    ASSERT_TRUE(answer_text);
    const auto answer = hub::core::json_parse_document(*answer_text);
    ASSERT_TRUE(answer);
    EXPECT_EQ(json_get_int(&answer->root(), "body_len", 0), static_cast<std::int64_t>(body.size()));
}

// The target sits in a "sub" folder that does not exist yet, so a successful download must create
// the parent folder.
class Download : public Cloud {
protected:
    void SetUp() override {
        Cloud::SetUp();
        target_ = dir_.path() / "sub" / "file.bin";
        target_w_ = target_.wstring();
    }
    hub::test::TempDir dir_;
    std::filesystem::path target_;
    std::wstring target_w_;
};

// Collects the progress lines posted to a message-only main window on this thread.
class ProgressWindow {
public:
    ProgressWindow() {
        // HWND_MESSAGE makes a message-only window of the system STATIC class; set_main_window
        // makes it the receiver of progress posts.
        window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        hub::core::set_main_window(window_);
    }
    // Draining first frees every label still queued, before the window is destroyed and
    // unregistered.
    ~ProgressWindow() {
        take();
        hub::core::set_main_window(nullptr);
        DestroyWindow(window_);
    }
    // Percentages in posting order; checks and frees each label.
    std::vector<WPARAM> take(const wchar_t* expected_label = nullptr) {
        std::vector<WPARAM> out;
        MSG msg;
        // Only progress messages for this window are removed. Each lParam is a block that must be
        // given back with free_block, which outstanding_blocks later counts.
        while (PeekMessageW(&msg, window_, hub::core::kMsgProgress, hub::core::kMsgProgress, PM_REMOVE)) {
            auto* label = reinterpret_cast<wchar_t*>(msg.lParam);
            if (expected_label) {
                EXPECT_STREQ(label, expected_label);
            }
            hub::core::free_block(label);
            out.push_back(msg.wParam);
        }
        return out;
    }

private:
    HWND window_ = nullptr;
};

TEST_F(Download, A64MiBFileArrivesWholeWithProgressLines) {
    ProgressWindow window;
    const std::size_t size = 64 * kMiB;
    ASSERT_TRUE(download_to_file(bytes_url(size), target_w_, false, L"Downloading file.bin"));
    EXPECT_TRUE(file_is_pattern(target_, size));
    EXPECT_EQ(entries_in(target_.parent_path()), 1u) << "no temporary file stays behind";

    const auto lines = window.take(L"Downloading file.bin");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), 100u);
    // One line per percentage step, not one per 64 KiB piece (1,024 here), each in a counted block.
    EXPECT_TRUE(std::adjacent_find(lines.begin(), lines.end(), std::greater_equal<>()) == lines.end());
    EXPECT_LE(lines.size(), 101u);
    EXPECT_EQ(hub::core::outstanding_blocks(), 0);

    // Without a Content-Length the file still arrives, with no progress lines.
    ASSERT_TRUE(download_to_file(bytes_url(3 * kMiB + 5, true), target_w_, false, L"Downloading"));
    EXPECT_TRUE(file_is_pattern(target_, 3 * kMiB + 5));
    EXPECT_TRUE(window.take().empty());
}

TEST_F(Download, FailuresLeaveTheOldTargetAndNoTemporaryFile) {
    std::filesystem::create_directories(target_.parent_path());
    // Seeds an existing target that every failure below must leave untouched.
    std::ofstream(target_, std::ios::binary) << "old contents";

    struct Case { const char* name; std::string fault; std::string url; };
    const Case cases[] = {
        {"404", "", localcloud().plain + "/no/such/file"},
        {"cut short", R"({"action":"/_test/bytes","kind":"truncate"})", bytes_url(2 * kMiB)},
        {"dropped", R"({"action":"/_test/bytes","kind":"drop"})", bytes_url(kMiB)},
        {"500", R"({"action":"/_test/bytes","kind":"status"})", bytes_url(kMiB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.empty()) {
            fault(c.fault);
        }
        // A 404 or an injected 500 counts as failure just like a cut connection. Afterwards the
        // target still holds its old text and is the folder's only entry.
        EXPECT_FALSE(download_to_file(c.url, target_w_, false, nullptr));
        EXPECT_TRUE(read_text(target_) == "old contents");
        EXPECT_EQ(entries_in(target_.parent_path()), 1u);
    }

    // A 404 into a fresh place creates no file at all.
    const std::filesystem::path fresh = dir_.path() / "fresh.bin";
    EXPECT_FALSE(download_to_file(localcloud().plain + "/no/such/file", fresh.wstring(), false, nullptr));
    EXPECT_FALSE(std::filesystem::exists(fresh));

    // The target is held open by another program: the move fails and the old file stays.
    {
        // Share mode 0 denies any other open of the file until held closes at the end of the
        // block.
        hub::core::UniqueFile held(CreateFileW(target_w_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        EXPECT_FALSE(download_to_file(bytes_url(kMiB), target_w_, false, nullptr));
    }
    EXPECT_TRUE(read_text(target_) == "old contents");
    EXPECT_EQ(entries_in(target_.parent_path()), 1u);

    // And the next download replaces it.
    ASSERT_TRUE(download_to_file(bytes_url(1000), target_w_, false, nullptr));
    EXPECT_TRUE(file_is_pattern(target_, 1000));
}

TEST_F(Download, TheTokenFlagSendsTheSyncToken) {
    hub::test::use_sync_token("tvcl_download_token");
    // Both calls fail on an unknown file but are still logged. The flag alone decides whether the
    // sync token goes as a bearer.
    EXPECT_FALSE(download_to_file("action=download&file_uid=f_none", target_w_, true, nullptr));
    EXPECT_EQ(last_request().authorization, "Bearer tvcl_download_token");
    EXPECT_FALSE(download_to_file("action=download&file_uid=f_none", target_w_, false, nullptr));
    EXPECT_EQ(last_request().authorization, "(none)");
}

TEST_F(Cloud, SixteenFirstRequestsAtOnceShareOneHandle) {
    // Closing the shared handle makes the next request create it. The latch releases all 16
    // threads together so they race to be first.
    close_winhttp_handle();
    const std::uint32_t before = winhttp_handle_creations();
    constexpr int kThreads = 16;
    std::latch start(kThreads);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            std::int32_t status = 0;
            auto answer = api_call("/_test/answer?body=%7B%22ok%22%3A1%7D", std::nullopt, &status);
            if (answer && answer_ok(&answer->root()) && status == 200) answered.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), kThreads);
    // Exactly one creation among the 16 racing first requests.
    EXPECT_EQ(winhttp_handle_creations(), before + 1);

    // A creation that fails is tried again by the next request.
    close_winhttp_handle();
    // The first call fails on the forced open error and the second creates the handle, so the
    // count is two above the earlier baseline.
    fail_next_winhttp_open_for_tests();
    std::int32_t status = 0;
    EXPECT_FALSE(api_call("/_test/answer?body=%7B%7D", std::nullopt, &status));
    EXPECT_TRUE(api_call("/_test/answer?body=%7B%7D", std::nullopt, &status));
    EXPECT_EQ(winhttp_handle_creations(), before + 2);
}

TEST_F(Cloud, HttpsNeedsACertificateFromATrustedAuthority) {
    ASSERT_FALSE(localcloud().tls.empty());
    // Wine reads the root store once, at the process's first certificate check: the authority
    // goes in before any HTTPS request of this program.
    hub::test::TrustedAuthority authority(localcloud().authority);
    ASSERT_TRUE(authority.trusted());

    Request request;
    std::int32_t status = 0;
    request.status = &status;
    const std::string trusted = localcloud().tls + "/_test/answer?body=%7B%22ok%22%3Atrue%7D";
    request.url = trusted;
    // The TLS address's certificate chains to the authority trusted above, so the request succeeds
    // with status 200.
    const auto body = send_request(request);
    ASSERT_TRUE(body);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(*body, R"({"ok":true})");

    // A self-signed certificate fails: the checks are never relaxed.
    const std::string untrusted = localcloud().untrusted + "/_test/answer?body=%7B%7D";
    request.url = untrusted;
    EXPECT_FALSE(send_request(request));
    // The TLS failure comes before any HTTP status, so status stays 0.
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace hub::service

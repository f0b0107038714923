// The only road to the cloud service: one process-wide WinHTTP handle, requests that return the
// whole answer, JSON API calls, downloads into a file and the service's web pages. Every routine
// blocks until its exchange is over, so it runs on a worker thread; any thread may call any of
// them at the same time.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/core/json.h"
#include "hub/service/transport.h"

namespace hub::service {

struct InternetTraits {
    using Handle = HINTERNET;
    static Handle invalid() { return nullptr; }
    static void close(Handle h) { WinHttpCloseHandle(h); }
};

// Creates the process-wide handle when there is none; false when it cannot be created (a later
// call tries again). Two threads arriving at once never create two handles.
bool open_winhttp_handle();
// Closes the process-wide handle at shutdown.
void close_winhttp_handle();

// The timeouts for the process-wide handle (applied now when it exists, else at its creation).
// The product keeps the defaults; tests shorten them.
void set_transport_timeouts(const Timeouts& timeouts);
[[nodiscard]] Timeouts transport_timeouts();

// The full URL for a URL or query under the service base URL, in UTF-16, at most
// capacity_units - 1 units; empty when it does not fit.
[[nodiscard]] std::wstring build_url(std::string_view url_or_query, std::size_t capacity_units = kUrlBytes);

// WinHttpCrackUrl into a 256-unit host and a 1280-unit path; nothing when it fails or has no host.
[[nodiscard]] std::optional<CrackedUrl> crack_url(std::wstring_view url);

struct Request {
    const wchar_t* verb = L"GET";
    std::string_view url;                  // URL or query, as build_url takes it
    std::optional<std::string_view> body;  // nothing: no body
    std::wstring_view content_type;        // empty: no Content-Type header
    std::string_view bearer;               // empty: no Authorization header
    std::string_view csrf;                 // empty: no X-CSRF-Token header
    std::int32_t* status = nullptr;        // receives the HTTP status; 0 until a response arrives
};

// Sends the request and returns the whole body, whatever the status. Nothing when the exchange
// fails, when the body ends before its announced length or with a failed read, or when it would
// pass 32 MiB: a cut answer is no answer.
[[nodiscard]] std::optional<std::string> send_request(const Request& request);

// A POST whose body the caller writes piece by piece while the request is open (an upload that
// streams a file). write_body gets a sender for one piece and must send exactly length bytes;
// when it returns false or sends another amount the request is abandoned unanswered. The same
// handle, timeouts and token rule as send_request, but no redirect is followed (the body cannot
// be sent twice): a 30x is the answer.
struct StreamedRequest {
    using Send = std::function<bool(std::string_view piece)>;
    std::string_view url;
    std::wstring_view content_type;
    std::string_view bearer;
    std::uint64_t length = 0;  // at most 4 GiB - 1
    std::function<bool(const Send& send)> write_body;
    std::int32_t* status = nullptr;
};
[[nodiscard]] std::optional<std::string> send_streamed_request(const StreamedRequest& request);

// A JSON API call: a body makes it a POST of application/json, none a GET; the sync token is the
// bearer when there is one. Nothing for no answer or an answer that is not JSON; status is still
// set when a response arrived.
[[nodiscard]] std::optional<hub::core::JsonDocument> api_call(std::string_view query,
                                                              std::optional<std::string_view> json_body,
                                                              std::int32_t* status);

// POSTs a JSON body to a path or query of the service without a bearer token; the whole answer
// and its status as send_request gives them. The managed-device policy asks this way.
[[nodiscard]] std::optional<std::string> post_json_without_token(std::string_view url_or_query,
                                                                 std::string_view json_body, std::int32_t* status);

// How a download into a file goes.
struct DownloadOptions {
    bool use_token = false;                  // send the sync token (to the service's origin only)
    const wchar_t* progress_label = nullptr; // with a known length, each percent posts a progress line
    bool keep_existing = false;              // a file that appeared at the target meanwhile wins
    std::function<void(std::string_view piece)> on_piece;  // each piece as it is written
    // Asked just before the download replaces the file at the target: false keeps that file
    // (for example, it changed since the caller looked) and the download counts as failed.
    std::function<bool()> may_replace;
};

// Downloads into target through "<target>.part.<tick>", then moves it into place. True only for
// a whole file with status 200; otherwise the temporary file is gone and the target untouched.
[[nodiscard]] bool download_to_file(std::string_view url_or_query, const std::wstring& target,
                                    const DownloadOptions& options);
[[nodiscard]] inline bool download_to_file(std::string_view url_or_query, const std::wstring& target, bool use_token,
                                           const wchar_t* progress_label) {
    DownloadOptions options;
    options.use_token = use_token;
    options.progress_label = progress_label;
    return download_to_file(url_or_query, target, options);
}

// Opens a page of the service in the default browser.
void open_service_page(std::string_view path);

// How many process-wide handles have been created so far (tests check that concurrent first
// requests share one). The next creation fails when fail_next_open is set (tests of a retry).
[[nodiscard]] std::uint32_t winhttp_handle_creations();
void fail_next_winhttp_open_for_tests();

}  // namespace hub::service

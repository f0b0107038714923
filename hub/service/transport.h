// The rules of the road to the cloud service that need no network: how a short query becomes a
// full URL, what a cracked URL means, how request header lines are cut, when a response body is
// whole, and how every service answer says success or failure. transport_win carries them out
// with WinHTTP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/core/json.h"

namespace hub::service {

inline constexpr std::string_view kUserAgent = "TovixDesktopHub-Windows/5.4.1 (Build 510; Win64; x64)";
inline constexpr std::string_view kMainApiPath = "/cloud_drive_api.php";
inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
inline constexpr std::string_view kOctetContentType = "application/octet-stream";

// Buffer sizes, terminator included.
inline constexpr std::size_t kServiceUrlBytes = 256;   // the base URL copied for one request
inline constexpr std::size_t kUrlBytes = 1600;         // a full URL before conversion to UTF-16
inline constexpr std::size_t kHostUnits = 256;         // a cracked host name
inline constexpr std::size_t kPathUnits = 1280;        // a cracked path with its query
inline constexpr std::size_t kHeaderLineUnits = 1024;  // one request header line
inline constexpr std::size_t kBearerUnits = 300;       // the bearer token of a request
inline constexpr std::size_t kCsrfUnits = 200;         // the CSRF token of a request
inline constexpr std::size_t kDownloadBearerUnits = 359;
inline constexpr std::size_t kContentLengthUnits = 64;

// Transfer sizes.
inline constexpr std::size_t kBodyPieceBytes = 0x100000;              // request bodies go out in 1 MiB pieces
inline constexpr std::size_t kResponseCapBytes = std::size_t{32} << 20;  // whole answers held in memory
inline constexpr std::size_t kResponseFirstBuffer = 4096;
inline constexpr std::size_t kDownloadPieceBytes = 0x10000;           // downloads are read in 64 KiB
inline constexpr std::size_t kDownloadWriteBytes = 0x100000;          // and written in 1 MiB

// The four WinHTTP timeouts, in milliseconds.
struct Timeouts {
    int resolve_ms = 10000;
    int connect_ms = 15000;
    int send_ms = 120000;
    int receive_ms = 120000;
};

// The full URL for a URL or query under the service base URL (base already cut to its field):
// empty -> base + "/cloud_drive_api.php"; "http://..." or "https://..." -> unchanged;
// "/path" -> base + path; anything else -> base + "/cloud_drive_api.php?" + query. The result
// keeps at most kUrlBytes - 1 bytes.
[[nodiscard]] std::string build_url_text(std::string_view base, std::string_view url_or_query);

// A URL as WinHTTP split it, made ready to connect.
struct CrackedUrl {
    std::u16string host;
    std::uint16_t port = 443;
    bool secure = true;
    std::u16string path;  // path and query; never empty
};

// The https scheme sets the secure flag; an empty path becomes "/". Nothing without a host.
[[nodiscard]] std::optional<CrackedUrl> finish_crack(bool https_scheme, std::u16string host, std::uint16_t port,
                                                     std::u16string path_and_query);

// Credentials (the bearer token, the CSRF token) go to the service's own origin only: the same
// scheme, host (ignoring ASCII case) and port as the service base URL.
[[nodiscard]] bool same_origin(const CrackedUrl& a, const CrackedUrl& b);

// A request with credentials follows no redirect by itself; it follows one, within the origin.
[[nodiscard]] bool is_redirect_status(std::int32_t status);
// Where a redirect leads: the Location header resolved against the URL that answered (absolute,
// scheme-relative "//host/...", absolute path "/..." or relative to the current folder). Nothing
// for an empty location or an unusable current URL.
[[nodiscard]] std::optional<std::string> resolve_location(std::string_view current_url, std::string_view location);
// 303, and 301 or 302 after a POST, continue as a GET without the body; 307 and 308 repeat the
// request as it was.
[[nodiscard]] bool redirect_drops_body(std::int32_t status, std::string_view verb);

// The longest prefix of at most max_units UTF-16 units that does not split a surrogate pair.
[[nodiscard]] std::u16string cap_units(std::u16string_view text, std::size_t capacity_units);

// "Name: value\r\n" with the value cut to its field (capacity in units, terminator included) and
// the whole line to kHeaderLineUnits. An empty value gives no line at all.
[[nodiscard]] std::u16string header_line(std::u16string_view name, std::u16string_view value,
                                         std::size_t value_capacity_units);

// Whether reading available more bytes after total would pass the 32 MiB cap of an answer held
// in memory (with room for the terminator).
[[nodiscard]] bool exceeds_response_cap(std::uint64_t total, std::uint64_t available);
// The size a response buffer grows to when needed bytes no longer fit: twice its size, or the
// needed size plus 4 KiB when doubling is not enough.
[[nodiscard]] std::size_t grown_capacity(std::size_t current, std::size_t needed);

// The decimal text of a Content-Length header; 0 when absent or not a number.
[[nodiscard]] std::uint64_t parse_content_length(std::string_view text);

// A body is whole only when the transfer ended normally and, when a length was announced,
// exactly that many bytes arrived. A cut body is never an answer: the lenient JSON reader
// would take the first complete part of it.
[[nodiscard]] bool body_complete(bool ended_normally, std::uint64_t announced_length, std::uint64_t received);

// The percentage a progress line carries: bytes written x 100 / content length (0 when unknown).
[[nodiscard]] std::uint32_t progress_percent(std::uint64_t written, std::uint64_t content_length);

// Answer envelope: success is "ok" read as a boolean with the default false.
[[nodiscard]] bool answer_ok(const hub::core::JsonNode* answer);

enum class PreferText { Message, Error };
// The failure text of an answer: the non-empty string member "message" or "error", the one named
// by prefer first; the fallback when neither is there.
[[nodiscard]] std::string answer_failure_text(const hub::core::JsonNode* answer, PreferText prefer,
                                              std::string_view fallback);

}  // namespace hub::service

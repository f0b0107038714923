/*
 * Holds the network-free rules the WinHTTP transport follows: building a URL from a query,
 * finishing a cracked URL, checking whether two URLs share an origin, resolving and classifying
 * redirects, cutting header lines to size, deciding response buffer growth and completeness, and
 * reading the ok, message and error members of service answers. Every function is pure and takes
 * all its input as arguments.
 */
#include "hub/service/transport.h"

#include <charconv>

#include "hub/core/text.h"

namespace hub::service {

using hub::core::JsonNode;

std::string build_url_text(std::string_view base, std::string_view url_or_query) {
    std::string url;
    if (url_or_query.empty()) {
        url.append(base).append(kMainApiPath);
    } else if (url_or_query.starts_with("http://") || url_or_query.starts_with("https://")) {
        url.assign(url_or_query);
    } else if (url_or_query.front() == '/') {
        url.append(base).append(url_or_query);
    } else {
        url.append(base).append(kMainApiPath).append("?").append(url_or_query);
    }
    return hub::core::cap_field(url, kUrlBytes);
}

std::optional<CrackedUrl> finish_crack(bool https_scheme, std::u16string host, std::uint16_t port,
                                       std::u16string path_and_query) {
    // With no host there is nothing to connect to, so no CrackedUrl is made whatever the other
    // fields hold.
    if (host.empty()) return std::nullopt;
    CrackedUrl out;
    out.host = std::move(host);
    out.port = port;
    out.secure = https_scheme;
    out.path = path_and_query.empty() ? std::u16string(u"/") : std::move(path_and_query);
    return out;
}

bool same_origin(const CrackedUrl& a, const CrackedUrl& b) {
    // Scheme, port and host length are compared first. Host characters are then compared with only
    // ASCII A–Z folded, and other units must match exactly.
    if (a.secure != b.secure || a.port != b.port || a.host.size() != b.host.size()) return false;
    for (std::size_t i = 0; i < a.host.size(); ++i) {
        char16_t x = a.host[i], y = b.host[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

bool is_redirect_status(std::int32_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Leading and trailing spaces and tabs are trimmed from the location first.
std::optional<std::string> resolve_location(std::string_view current, std::string_view location) {
    while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
    while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
    if (location.empty()) return std::nullopt;
    using hub::core::starts_with_ascii_nocase;
    if (starts_with_ascii_nocase(location, "http://") || starts_with_ascii_nocase(location, "https://")) {
        return std::string(location);
    }
    const std::size_t scheme_end = current.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    if (location.starts_with("//")) return std::string(current.substr(0, scheme_end + 1)).append(location);
    const std::size_t path_start = current.find('/', scheme_end + 3);
    const std::string_view origin = current.substr(0, path_start);
    if (location.front() == '/') return std::string(origin).append(location);
    // Relative to the folder of the current path (its query left out).
    std::string_view path = path_start == std::string_view::npos ? std::string_view("/") : current.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    path = path.substr(0, path.rfind('/') + 1);
    return std::string(origin).append(path).append(location);
}

bool redirect_drops_body(std::int32_t status, std::string_view verb) {
    // 307, 308 and any other status keep the body.
    if (status == 303) return verb != "HEAD";
    return (status == 301 || status == 302) && verb == "POST";
}

std::u16string cap_units(std::u16string_view text, std::size_t capacity_units) {
    if (capacity_units == 0) return {};
    std::size_t n = text.size();
    // The capacity includes the terminator, so at most capacity − 1 units are kept.
    const std::size_t max_units = capacity_units - 1;
    if (n > max_units) {
        n = max_units;
        if (n > 0) {
            const char16_t last = text[n - 1];
            const char16_t next = text[n];
            // Example: capacity 4 for "ab" followed by a surrogate pair keeps 3 units; the high
            // surrogate would end the cut, so it is dropped too, leaving "ab".
            if (last >= 0xD800 && last <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) --n;
        }
    }
    return std::u16string(text.substr(0, n));
}

std::u16string header_line(std::u16string_view name, std::u16string_view value, std::size_t value_capacity_units) {
    const std::u16string kept = cap_units(value, value_capacity_units);
    if (kept.empty()) return {};
    std::u16string line;
    line.reserve(name.size() + kept.size() + 4);
    line.append(name).append(u": ").append(kept).append(u"\r\n");
    // The whole line is cut again, which can drop the trailing "\r\n" when the name is long.
    return cap_units(line, kHeaderLineUnits);
}

bool exceeds_response_cap(std::uint64_t total, std::uint64_t available) {
    // The +2 leaves room for the terminator. Example: total = 32 MiB − 10 with 9 more bytes sums
    // to 32 MiB + 1, which is over the cap; 8 more bytes gives exactly 32 MiB, which is allowed.
    return total + available + 2 > kResponseCapBytes;
}

std::size_t grown_capacity(std::size_t current, std::size_t needed) {
    const std::size_t doubled = current * 2;
    // Example: current 4096 with needed 10000 doubles to 8192, which is too small, so it gives
    // 14096. A current of 0 always gives needed + 4096.
    return doubled >= needed ? doubled : needed + 4096;
}

std::uint64_t parse_content_length(std::string_view text) {
    text = hub::core::trim(text);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The trimmed text must be entirely digits. "12abc", "-5" and values past 2^64 − 1 all give 0,
    // the same as an absent header.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

bool body_complete(bool ended_normally, std::uint64_t announced_length, std::uint64_t received) {
    if (!ended_normally) return false;
    // An announced length of 0 counts as unknown, so any byte count passes once the transfer ended
    // normally.
    return announced_length == 0 || received == announced_length;
}

std::uint32_t progress_percent(std::uint64_t written, std::uint64_t content_length) {
    if (content_length == 0) return 0;
    // Bytes x 100 cannot overflow below 2^57 bytes; anything larger is not a download.
    return static_cast<std::uint32_t>(written * 100 / content_length);
}

bool answer_ok(const JsonNode* answer) { return hub::core::json_get_bool(answer, "ok", 0) != 0; }

std::string answer_failure_text(const JsonNode* answer, PreferText prefer, std::string_view fallback) {
    const std::string_view first = prefer == PreferText::Message ? "message" : "error";
    const std::string_view second = prefer == PreferText::Message ? "error" : "message";
    for (std::string_view name : {first, second}) {
        const JsonNode* member = hub::core::json_lookup(answer, name);
        // A member that is missing, not a string or empty is skipped in favour of the other name,
        // then the fallback.
        if (member && member->is_string() && !member->text().empty()) return std::string(member->text());
    }
    return std::string(fallback);
}

}  // namespace hub::service

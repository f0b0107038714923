/*
 * Carries every exchange with the cloud service over one shared WinHTTP session handle, which is
 * created on first use under a mutex and closed at shutdown. Each request turns its URL or query
 * into a Target, opens a connection and request pair held as an Exchange, attaches headers, sends
 * the body and reads the whole answer through read_body. Bearer and CSRF tokens go only to the
 * origin of the service base URL. When they are sent, automatic redirects are switched off and at
 * most one same-origin redirect is followed by hand. Downloads stream into a temporary file that
 * takes the target's place only when complete, and the shared timeouts are read afresh for every
 * new handle.
 */
#include "hub/service/transport_win.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "hub/core/file_replace_win.h"
#include "hub/core/handles_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/service/browser_win.h"

namespace hub::service {

namespace {

using UniqueInternet = hub::core::UniqueHandle<InternetTraits>;
using hub::core::UniqueFile;

// Read without a lock on the fast path. It is set only under g_open_mutex, with release, after the
// handle is fully configured, so a reader that loads it with acquire sees its options already set.
std::atomic<HINTERNET> g_session{nullptr};
// Taken only while the handle is created, so that two first requests make one handle and a
// failed creation leaves the next request free to try again.
std::mutex g_open_mutex;
// Counts successful creations only; create_session adds one after the handle has been configured.
std::atomic<std::uint32_t> g_creations{0};
// One-shot test hook: create_session clears it with exchange, so exactly one creation attempt
// fails.
std::atomic<bool> g_fail_next_open{false};

// Guards g_timeouts, which is copied out whole so a reader never sees a half-written set.
std::mutex g_timeouts_mutex;
Timeouts g_timeouts;

// Copies unit for unit; wchar_t is 16 bits on Windows, so the UTF-16 units are unchanged.
std::wstring to_wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string to_u16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

void apply_timeouts(HINTERNET handle) {
    // A fresh copy on each call, so a handle opened after set_transport_timeouts gets the new
    // values.
    const Timeouts t = transport_timeouts();
    WinHttpSetTimeouts(handle, t.resolve_ms, t.connect_ms, t.send_ms, t.receive_ms);
}

// Waiting for the response headers has a timeout of its own (90 s by default); it follows the
// receive timeout so that a silent server costs no more than a stalled body.
void apply_request_timeouts(HINTERNET request) {
    apply_timeouts(request);
    // The option is passed by address as a DWORD, so the value is copied into a local first.
    DWORD receive_ms = static_cast<DWORD>(transport_timeouts().receive_ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive_ms, sizeof(receive_ms));
}

HINTERNET create_session() {
    if (g_fail_next_open.exchange(false)) return nullptr;
    const std::wstring agent = hub::core::utf8_to_wide(kUserAgent);
    // The automatic proxy comes first; when that access type is refused, the default proxy
    // configuration is tried.
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    }
    // When both opens fail, nothing is counted and g_session stays null for the next attempt.
    if (!session) return nullptr;
    // Systems without TLS 1.3 refuse the pair; TLS 1.2 alone is the floor.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }
    // Requests also get their own timeouts in open_exchange.
    apply_timeouts(session);
    g_creations.fetch_add(1);
    return session;
}

HINTERNET acquire_session() {
    // Once the session exists, every call returns here. Only callers that find it null queue on
    // the mutex, and the second load under the lock stops a second creation when another thread
    // has already made one.
    if (HINTERNET session = g_session.load(std::memory_order_acquire)) return session;
    std::lock_guard<std::mutex> guard(g_open_mutex);
    HINTERNET session = g_session.load(std::memory_order_acquire);
    if (!session) {
        session = create_session();
        // A failed creation stores nothing, so the next call retries under the lock.
        if (session) g_session.store(session, std::memory_order_release);
    }
    return session;
}

// One exchange's connection and request handles; the request closes before its connection.
struct Exchange {
    // Members are destroyed in reverse order of declaration, so this one must stay first for the
    // request to close before its connection.
    UniqueInternet connection;
    UniqueInternet request;
};

// A full URL and its parts; target() of a request says where it goes.
struct Target {
    std::wstring url;
    CrackedUrl parts;
};

std::optional<Target> target_of(std::string_view url_or_query) {
    Target t;
    // A URL too long for kUrlBytes becomes empty, and crack_url then gives nothing.
    t.url = build_url(url_or_query, kUrlBytes);
    std::optional<CrackedUrl> cracked = crack_url(t.url);
    if (!cracked) return std::nullopt;
    t.parts = std::move(*cracked);
    return t;
}

// Whether credentials may go to the target: only to the origin of the service base URL.
bool service_origin_of(const Target& target) {
    // An empty query builds the base URL itself, so its parts are the service origin; it is built
    // again on each call, so a changed service URL applies at once.
    const std::optional<Target> service = target_of("");
    return service && same_origin(target.parts, service->parts);
}

std::optional<Exchange> open_exchange(HINTERNET session, const wchar_t* verb, const Target& target) {
    // Each handle is owned from the moment it exists, so an early return closes whatever was
    // already opened.
    Exchange exchange;
    const std::wstring host = to_wide(target.parts.host);
    exchange.connection.reset(WinHttpConnect(session, host.c_str(), target.parts.port, 0));
    if (!exchange.connection) return std::nullopt;
    const std::wstring path = to_wide(target.parts.path);
    // A null version leaves WinHTTP's default HTTP version; the secure flag follows the URL's
    // scheme.
    exchange.request.reset(WinHttpOpenRequest(exchange.connection.get(), verb, path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              target.parts.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!exchange.request) return std::nullopt;
    // The handle's timeouts do not reach its requests everywhere; set them on each.
    apply_request_timeouts(exchange.request.get());
    return exchange;
}

// WinHTTP follows redirects by itself and sends the added headers again, to whatever host the
// answer names. A request that carries credentials turns that off and decides itself.
bool refuse_automatic_redirects(HINTERNET request) {
    // Where the redirect-policy option is rejected, disabling the redirect feature has the same
    // effect. False when neither works, and callers then drop the request rather than send
    // credentials that could be forwarded.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy))) return true;
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    return WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature)) != 0;
}

// The redirect a credential-bearing answer asks for, when it stays within the service's origin.
std::optional<Target> same_origin_redirect(HINTERNET request, const Target& from) {
    wchar_t location[kUrlBytes] = {};
    // The size is in bytes and leaves one unit for the terminator; a Location too long for the
    // buffer makes the query fail, and no redirect is followed.
    DWORD size = sizeof(location) - sizeof(wchar_t);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    // A relative Location is resolved against the current URL, so a path-only answer stays on the
    // same host.
    const std::optional<std::string> next =
        resolve_location(hub::core::wide_to_utf8(from.url), hub::core::wide_to_utf8(location));
    if (!next || next->size() >= kUrlBytes) return std::nullopt;
    std::optional<Target> target = target_of(*next);
    // The new target must match both the origin it came from and the service origin.
    if (!target || !same_origin(target->parts, from.parts) || !service_origin_of(*target)) return std::nullopt;
    return target;
}

void add_header(HINTERNET request, const std::u16string& line) {
    // An empty line stands for a header that is left out, so nothing is added.
    if (line.empty()) return;
    const std::wstring wide = to_wide(line);
    // A length of -1 tells WinHTTP the string is terminated; ADD with REPLACE overwrites a header
    // of the same name instead of adding a second one.
    WinHttpAddRequestHeaders(request, wide.c_str(), static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
}

// "Bearer <token>" with the token cut to its field; empty for no token.
std::u16string bearer_value(std::string_view token, std::size_t token_units) {
    if (token.empty()) return {};
    // The token is cut to token_units before the prefix is added, so the prefix never counts
    // against the cap.
    const std::u16string kept = cap_units(to_u16(hub::core::utf8_to_wide(token)), token_units);
    if (kept.empty()) return {};
    return u"Bearer " + kept;
}

std::int32_t query_status(HINTERNET request) {
    DWORD code = 0;
    DWORD size = sizeof(code);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
        // 0 stands for no status, the same value send_request starts from.
        return 0;
    }
    return static_cast<std::int32_t>(code);
}

std::uint64_t query_content_length(HINTERNET request) {
    wchar_t text[kContentLengthUnits] = {};
    // A missing header, or one too long for the buffer, gives 0, which the download treats as an
    // unknown length.
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return 0;
    }
    return parse_content_length(hub::core::wide_to_utf8(text));
}

// Reads the whole body; nothing when it ends early, a read fails or it would pass the cap.
std::optional<std::string> read_body(HINTERNET request) {
    // Read before the body, because the byte count is checked against it only at the end.
    const std::uint64_t announced = query_content_length(request);
    std::string buffer;
    std::size_t total = 0;
    bool ended_normally = false;
    try {
        buffer.resize(kResponseFirstBuffer);
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available)) break;
            // Zero bytes available means the body has ended.
            if (available == 0) {
                ended_normally = true;
                break;
            }
            // Checked before any growth, so a body over the cap stops without allocating for it.
            if (exceeds_response_cap(total, available)) break;
            // One unit is counted past the data; with 1000 bytes held and 500 available, needed is
            // 1501, and a smaller buffer grows through grown_capacity.
            const std::size_t needed = total + available + 1;
            if (needed > buffer.size()) buffer.resize(grown_capacity(buffer.size(), needed));
            DWORD read = 0;
            if (!WinHttpReadData(request, buffer.data() + total, available, &read)) break;
            if (read == 0) {
                ended_normally = true;
                break;
            }
            total += read;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // ended_normally is false after every break except the two end-of-body cases, and
    // body_complete also sees the announced length against the total.
    if (!body_complete(ended_normally, announced, total)) return std::nullopt;
    // Trims the spare room so the string holds exactly the bytes read.
    buffer.resize(total);
    return buffer;
}

// A progress line goes through the same counted blocks as every worker result; the caller posts
// only when the percentage moves, so a large file costs at most 101 messages, not one per piece.
void post_progress(std::uint32_t percent, const wchar_t* label) {
    // With no main window there is nowhere to post, and the line is dropped.
    if (!hub::core::main_window()) return;
    hub::core::post_text(nullptr, hub::core::kMsgProgress, percent, label);
}

}  // namespace

bool open_winhttp_handle() { return acquire_session() != nullptr; }

void close_winhttp_handle() {
    // Taken so a close cannot race a creation. The pointer is cleared before the handle closes, so
    // a later acquire makes a fresh session.
    std::lock_guard<std::mutex> guard(g_open_mutex);
    if (HINTERNET session = g_session.exchange(nullptr)) WinHttpCloseHandle(session);
}

void set_transport_timeouts(const Timeouts& timeouts) {
    {
        std::lock_guard<std::mutex> guard(g_timeouts_mutex);
        g_timeouts = timeouts;
    }
    // Holding g_open_mutex keeps the session from being closed or replaced while its timeouts are
    // set.
    std::lock_guard<std::mutex> guard(g_open_mutex);
    if (HINTERNET session = g_session.load()) apply_timeouts(session);
}

Timeouts transport_timeouts() {
    std::lock_guard<std::mutex> guard(g_timeouts_mutex);
    return g_timeouts;
}

std::wstring build_url(std::string_view url_or_query, std::size_t capacity_units) {
    // The base URL is capped at kServiceUrlBytes before the join.
    const std::string base = hub::core::cap_field(hub::core::current_service_url(), kServiceUrlBytes);
    const std::string text = build_url_text(base, url_or_query);
    // An empty join gives an empty URL, which crack_url turns into nothing.
    if (text.empty()) return {};
    return hub::core::utf8_to_wide(text, capacity_units);
}

std::optional<CrackedUrl> crack_url(std::wstring_view url) {
    if (url.empty()) return std::nullopt;
    // Copied so that WinHTTP gets a terminated string; the length is passed as well.
    const std::wstring text(url);
    wchar_t host[kHostUnits] = {};
    wchar_t path[kPathUnits] = {};
    wchar_t extra[kPathUnits] = {};
    // Zeroing leaves every other component unrequested. Each length starts as its buffer's size in
    // units, and on success WinHTTP writes the component's actual length there.
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = kHostUnits;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = kPathUnits;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = kPathUnits;
    if (!WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts)) return std::nullopt;
    // The path and the extra info are joined, so "/api/x" and "?a=1" give "/api/x?a=1".
    std::u16string path_and_query = to_u16(std::wstring_view(path, parts.dwUrlPathLength));
    path_and_query += to_u16(std::wstring_view(extra, parts.dwExtraInfoLength));
    // The path and its query share one buffer of 1280 units with its terminator.
    if (path_and_query.size() >= kPathUnits) return std::nullopt;
    // Only the https scheme counts as secure.
    return finish_crack(parts.nScheme == INTERNET_SCHEME_HTTPS, to_u16(std::wstring_view(host, parts.dwHostNameLength)),
                        parts.nPort, std::move(path_and_query));
}

std::optional<std::string> send_request(const Request& request) {
    // Reset first, so a failure before any response leaves 0 for the caller.
    if (request.status) *request.status = 0;
    const HINTERNET session = acquire_session();
    if (!session) return std::nullopt;
    std::optional<Target> target = target_of(request.url);
    if (!target) return std::nullopt;

    // The tokens go to the service's own origin only; elsewhere the request goes without them.
    std::string_view bearer = request.bearer;
    std::string_view csrf = request.csrf;
    // Both tokens are dropped together for an off-origin target, so credentials stays false and
    // the redirect handling below never applies.
    if ((!bearer.empty() || !csrf.empty()) && !service_origin_of(*target)) bearer = csrf = {};
    const bool credentials = !bearer.empty() || !csrf.empty();

    const wchar_t* verb = request.verb;
    std::string_view body = request.body.value_or(std::string_view());
    std::wstring_view content_type = request.content_type;
    // WinHttpSendRequest takes the total length as a DWORD, so a larger body is refused before
    // anything is sent.
    if (body.size() > 0xFFFFFFFFu) return std::nullopt;
    // Each pass opens fresh handles. Hop 0 is the first request and hop 1 the redirected one;
    // every path in hop 1 returns.
    for (int hop = 0;; ++hop) {
        std::optional<Exchange> exchange = open_exchange(session, verb, *target);
        if (!exchange) return std::nullopt;
        const HINTERNET handle = exchange->request.get();
        // With credentials, a request whose redirects cannot be turned off is not sent at all.
        if (credentials && !refuse_automatic_redirects(handle)) return std::nullopt;

        // Headers live on the request handle, so each hop attaches them again.
        add_header(handle, header_line(u"Authorization", bearer_value(bearer, kBearerUnits), kHeaderLineUnits));
        if (!csrf.empty()) add_header(handle, header_line(u"X-CSRF-Token", to_u16(hub::core::utf8_to_wide(csrf)), kCsrfUnits));
        add_header(handle, header_line(u"Content-Type", to_u16(content_type), kHeaderLineUnits));

        // The headers already sit on the handle and none are passed here; only the total length is
        // announced, and the body follows in pieces.
        if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                static_cast<DWORD>(body.size()), 0)) {
            return std::nullopt;
        }
        std::size_t sent = 0;
        // Pieces are at most kBodyPieceBytes long, and a zero-byte write counts as a failure so
        // the loop cannot spin.
        while (sent < body.size()) {
            const DWORD piece = static_cast<DWORD>(std::min(body.size() - sent, kBodyPieceBytes));
            DWORD written = 0;
            if (!WinHttpWriteData(handle, body.data() + sent, piece, &written) || written == 0) return std::nullopt;
            sent += written;
        }
        // Waits for the headers, bounded by the response timeout set on the request.
        if (!WinHttpReceiveResponse(handle, nullptr)) return std::nullopt;
        const std::int32_t status = query_status(handle);
        // Reported even when the body later fails to read; after a followed redirect it is
        // overwritten by the final status.
        if (request.status) *request.status = status;
        // One redirect is followed, within the origin; any other comes back as the answer.
        if (credentials && hop == 0 && is_redirect_status(status)) {
            if (std::optional<Target> next = same_origin_redirect(handle, *target)) {
                // Where redirect_drops_body holds for this status and verb, the next hop is a GET
                // without a body or Content-Type.
                if (redirect_drops_body(status, hub::core::wide_to_utf8(verb))) {
                    verb = L"GET";
                    body = {};
                    content_type = {};
                }
                // The old Exchange goes out of scope at continue, closing its handles before the
                // next hop opens its own.
                target = std::move(next);
                continue;
            }
        }
        // Any status, including a redirect that was not followed, returns its body.
        return read_body(handle);
    }
}

std::optional<std::string> send_streamed_request(const StreamedRequest& request) {
    if (request.status) *request.status = 0;
    // The length must fit a DWORD, one below its largest value; a missing writer fails before any
    // network work.
    if (request.length > 0xFFFFFFFEu || !request.write_body) return std::nullopt;
    const HINTERNET session = acquire_session();
    if (!session) return std::nullopt;
    const std::optional<Target> target = target_of(request.url);
    if (!target) return std::nullopt;
    // Only a bearer is carried; it becomes empty off the service origin.
    const std::string_view bearer = service_origin_of(*target) ? request.bearer : std::string_view();

    std::optional<Exchange> exchange = open_exchange(session, L"POST", *target);
    if (!exchange) return std::nullopt;
    const HINTERNET handle = exchange->request.get();
    // Redirects are refused even without a token, because the streamed body cannot be sent a
    // second time.
    if (!refuse_automatic_redirects(handle)) return std::nullopt;
    add_header(handle, header_line(u"Authorization", bearer_value(bearer, kBearerUnits), kHeaderLineUnits));
    add_header(handle, header_line(u"Content-Type", to_u16(request.content_type), kHeaderLineUnits));
    if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            static_cast<DWORD>(request.length), 0)) {
        return std::nullopt;
    }
    std::uint64_t sent = 0;
    // sent is captured by reference and counts across calls, so all the pieces together must make
    // exactly length.
    const StreamedRequest::Send send = [&](std::string_view piece) {
        // With length 100 and 60 bytes already sent, a 50-byte piece is refused before any of it
        // goes out.
        if (piece.size() > request.length - sent) return false;  // never more than announced
        while (!piece.empty()) {
            const DWORD n = static_cast<DWORD>(std::min(piece.size(), kBodyPieceBytes));
            DWORD written = 0;
            if (!WinHttpWriteData(handle, piece.data(), n, &written) || written == 0) return false;
            sent += written;
            piece.remove_prefix(written);
        }
        return true;
    };
    // A writer that stops short, say at 60 of 100 bytes, leaves the request unanswered.
    if (!request.write_body(send) || sent != request.length) return std::nullopt;
    if (!WinHttpReceiveResponse(handle, nullptr)) return std::nullopt;
    if (request.status) *request.status = query_status(handle);
    return read_body(handle);
}

std::optional<hub::core::JsonDocument> api_call(std::string_view query, std::optional<std::string_view> json_body,
                                                std::int32_t* status) {
    // Read on each call, so a changed token is used at once.
    const std::string token = hub::core::current_sync_token();
    // Must outlive send_request, because request.content_type only views it.
    const std::wstring json_type = hub::core::utf8_to_wide(kJsonContentType);
    Request request;
    request.verb = json_body ? L"POST" : L"GET";
    request.url = query;
    request.body = json_body;
    if (json_body) request.content_type = json_type;
    request.bearer = token;
    request.status = status;
    const std::optional<std::string> text = send_request(request);
    if (!text) return std::nullopt;
    // Only an answer is parsed; text that is not JSON gives nothing, while *status keeps the code.
    return hub::core::json_parse_document(*text);
}

bool download_to_file(std::string_view url_or_query, const std::wstring& target, const DownloadOptions& options) {
    const bool use_token = options.use_token;
    const wchar_t* progress_label = options.progress_label;
    const HINTERNET session = acquire_session();
    if (!session) return false;
    std::optional<Target> source = target_of(url_or_query);
    if (!source) return false;
    // The token goes to the service's own origin only.
    const std::string token = use_token && service_origin_of(*source)
                                  ? hub::core::cap_field(hub::core::current_sync_token(), hub::core::field::kSyncToken)
                                  : std::string();

    const std::size_t slash = target.rfind(L'\\');
    // Parent folders are made first, except when the backslash sits at index 3 or lower, as in
    // "C:\name", where it is at index 2.
    if (slash != std::wstring::npos && slash > 3) hub::core::create_folder_with_parents(target.substr(0, slash));
    // The tick count is appended, so "a.zip" is written as, for example, "a.zip.part.123456".
    const std::wstring temp = target + L".part." + std::to_wstring(GetTickCount());

    // Declared outside the loop so the final request stays open for reading after it.
    std::optional<Exchange> exchange;
    HINTERNET handle = nullptr;
    for (int hop = 0;; ++hop) {
        exchange = open_exchange(session, L"GET", *source);
        if (!exchange) return false;
        handle = exchange->request.get();
        if (!token.empty() && !refuse_automatic_redirects(handle)) return false;
        // Here the header line has the same cap as the token.
        add_header(handle, header_line(u"Authorization", bearer_value(token, kDownloadBearerUnits), kDownloadBearerUnits));
        if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) return false;
        if (!WinHttpReceiveResponse(handle, nullptr)) return false;
        const std::int32_t status = query_status(handle);
        if (!token.empty() && hop == 0 && is_redirect_status(status)) {
            if (std::optional<Target> next = same_origin_redirect(handle, *source)) {
                source = std::move(next);
                continue;
            }
        }
        // Only 200 counts. Any other status, including a redirect that was not followed, fails
        // before a file is created.
        if (status != 200) return false;
        break;
    }
    const std::uint64_t content_length = query_content_length(handle);

    // The socket hands over what has arrived, often a few KiB: pieces are gathered into one
    // write, which keeps the file writes (and the hash's hand-overs) few.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kDownloadWriteBytes]);
    // With nothrow, new gives null instead of throwing, so a failed allocation is a plain false.
    if (!buffer) return false;
    // Share mode 0 keeps others from opening the file while it is written, and CREATE_ALWAYS
    // truncates a leftover file of the same name.
    UniqueFile file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    // Every failure after the file exists ends here; the handle closes first so the file can be
    // deleted.
    auto give_up = [&] {
        file.reset();
        DeleteFileW(temp.c_str());
        return false;
    };

    std::uint64_t written_total = 0;
    std::optional<std::uint32_t> last_percent;
    for (bool more = true; more;) {
        DWORD held = 0;
        // Reads can return less than a piece, so a pass can make more reads than the buffer holds
        // pieces.
        while (held + kDownloadPieceBytes <= kDownloadWriteBytes) {
            DWORD read = 0;
            if (!WinHttpReadData(handle, buffer.get() + held, static_cast<DWORD>(kDownloadPieceBytes), &read)) return give_up();
            // A zero read ends the body, and the bytes already held are still written below.
            if (read == 0) {
                more = false;
                break;
            }
            held += read;
        }
        // Nothing held means the body ended exactly at the start of a pass.
        if (held == 0) break;
        DWORD written = 0;
        if (!WriteFile(file.get(), buffer.get(), held, &written, nullptr) || written != held) return give_up();
        // on_piece sees exactly the bytes just written, in file order.
        if (options.on_piece) options.on_piece({buffer.get(), held});
        written_total += held;
        if (progress_label && content_length != 0) {
            const std::uint32_t percent = progress_percent(written_total, content_length);
            // last_percent starts empty, so the first pass always posts, even at 0 percent.
            if (percent != last_percent) {
                post_progress(percent, progress_label);
                last_percent = percent;
            }
        }
    }
    // A transfer that stops short of its announced length is not the file.
    if (!body_complete(true, content_length, written_total)) return give_up();
    // Flushed so the data is on disk before the file takes the target's place.
    if (!FlushFileBuffers(file.get())) return give_up();
    // Closed before the replace or move, which cannot work on a file this handle still holds.
    file.reset();
    if (!options.keep_existing) {
        // A refusal deletes the temporary file and leaves the target as it was.
        if (options.may_replace && !options.may_replace()) {
            DeleteFileW(temp.c_str());
            return false;
        }
        return hub::core::replace_file(temp, target);
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when a file already exists at the target,
    // so that file wins and the temporary file is deleted.
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileW(temp.c_str());
    return false;
}

void open_service_page(std::string_view path) { open_in_browser(build_url(path, kUrlBytes)); }

std::uint32_t winhttp_handle_creations() { return g_creations.load(); }

// Consumed by the next create_session.
void fail_next_winhttp_open_for_tests() { g_fail_next_open.store(true); }

std::optional<std::string> post_json_without_token(std::string_view url_or_query, std::string_view json_body,
                                                   std::int32_t* status) {
    // Must live until send_request returns, because the request only views it.
    const std::wstring content_type = hub::core::utf8_to_wide(kJsonContentType);
    Request request;
    request.verb = L"POST";
    request.url = url_or_query;
    request.body = json_body;
    request.content_type = content_type;
    // No bearer or CSRF token is set, so credentials stays false and WinHTTP follows redirects by
    // its own rules.
    request.status = status;
    return send_request(request);
}

}  // namespace hub::service

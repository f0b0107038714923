/*
 * Uploads one local file to the service. prepare either takes a given hash plus the file's size
 * and time, or hashes the file through the cache, and works out the name, the form fields and the
 * bearer token. upload_one_file then sends files up to 15 MiB as one streamed multipart request
 * with up to three attempts, and larger files through the init, chunk and finalize calls. Both
 * routes hash the bytes as they go out and compare the result with the prepared hash, so a file
 * that changed mid-upload ends as a mismatch and its cached hash is forgotten. A mutex-guarded
 * hook hears the byte count after each piece.
 */
#include "hub/drive/upload_win.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "hub/core/file_hash_win.h"
#include "hub/core/handles_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/drive/hash_cache.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/upload_rules.h"
#include "hub/service/percent_encode.h"
#include "hub/service/transport.h"
#include "hub/service/transport_win.h"

namespace hub::drive {

namespace {

// A multipart body goes out in 1 MiB pieces: each write to WinHTTP has a fixed cost, which
// 64 KiB pieces pay sixteen times as often (half the speed on loopback).
constexpr std::size_t kBlockBytes = 1 << 20;
// Every failed attempt, the last one included, is followed by a wait from these tables: 350, 700
// and 1,050 ms for a multipart upload, and 400, 800 and 1,200 ms for one chunk.
constexpr int kAttempts = 3;
constexpr DWORD kMultipartWaits[kAttempts] = {350, 700, 1050};
constexpr DWORD kChunkWaits[kAttempts] = {400, 800, 1200};
constexpr std::size_t kTokenBytes = 256;
constexpr std::size_t kFileNameBytes = 260;

std::mutex g_hook_mutex;
std::function<void(const std::wstring&, std::uint64_t)> g_piece_hook;

void piece_sent(const std::wstring& path, std::uint64_t sent) {
    // The hook is copied under the lock and called outside it, so a slow hook holds no lock and a
    // hook may itself call set_upload_piece_hook.
    std::function<void(const std::wstring&, std::uint64_t)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_piece_hook;
    }
    if (hook) hook(path, sent);
}

// Posts progress only when the percentage moves.
class Progress {
public:
    void post(int percent, const std::string& text) {
        // A new Progress starts at -1, so its first percentage is always posted; last_ moves even
        // when no main window exists to receive the post.
        if (percent == last_) return;
        last_ = percent;
        if (!hub::core::main_window()) return;
        hub::core::post_text(nullptr, hub::core::kMsgProgress, static_cast<WPARAM>(percent), hub::core::utf8_to_wide(text));
    }

private:
    int last_ = -1;
};

// Everything an upload needs, worked out once by prepare and then only read by each attempt and
// each chunk.
struct Prepared {
    std::wstring path;
    std::string sha256;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::string name;  // the file's name, UTF-8
    MultipartFields fields;
    std::string token;
    std::string progress;
    int position = 0;
    int count = 0;
};

hub::core::UniqueFile open_for_reading(const std::wstring& path) {
    // Other programs may read, write and delete the file while it is open here, which is why the
    // bytes sent are hashed again and compared with sha256.
    return hub::core::UniqueFile(CreateFileW(path.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// Fills buffer with up to want bytes; false for a failed read. Fewer bytes mean the file ended.
bool read_up_to(HANDLE file, char* buffer, std::size_t want, std::size_t& got) {
    got = 0;
    while (got < want) {
        DWORD n = 0;
        // Each ReadFile asks for at most 16 MiB, so the count fits a DWORD. A read of 0 bytes is
        // the end of the file and leaves got short.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(want - got, 1u << 24));
        if (!ReadFile(file, buffer + got, ask, &n, nullptr)) return false;
        if (n == 0) break;
        got += n;
    }
    return true;
}

std::optional<UploadAnswer> parse_answer(const std::optional<std::string>& body) {
    // A failed request gives no body and so no answer; a body cut at 4,095 bytes that no longer
    // parses also gives none.
    if (!body) return std::nullopt;
    // The answer that matters is short; a longer one is read in part.
    const std::string_view text = std::string_view(*body).substr(0, 4095);
    const std::optional<hub::core::JsonDocument> doc = hub::core::json_parse_document(text);
    if (!doc) return std::nullopt;
    return upload_answer(&doc->root());
}

std::optional<Prepared> prepare(const UploadRequest& request) {
    Prepared p;
    p.path = request.local_path;
    if (p.path.empty()) return std::nullopt;
    // A valid known hash saves reading the file: only the size and last-write time come from its
    // attributes. Otherwise hash_file_cached supplies all three, and its failure ends the upload.
    if (is_sha256_text(request.known_hash)) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(p.path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
        p.sha256 = request.known_hash;
        // Hex letters are lowercased, so one digest has a single spelling in the fields and in the
        // later comparisons.
        for (char& c : p.sha256) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        p.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        p.mtime = hub::core::unix_seconds(data.ftLastWriteTime);
    } else {
        const CachedHash hashed = hash_file_cached(p.path);
        if (!hashed.ok) return std::nullopt;
        p.sha256 = hashed.sha256;
        p.size = hashed.size;
        p.mtime = hashed.mtime;
    }
    const std::size_t slash = p.path.find_last_of(L"\\/");
    const std::wstring_view wide_name = std::wstring_view(p.path).substr(slash == std::wstring::npos ? 0 : slash + 1);
    // A name no UTF-8 text can carry would reach the vault as another name.
    const std::optional<std::string> name = hub::core::wide_to_utf8_exact(wide_name);
    if (!name || name->empty()) return std::nullopt;
    p.name = *name;

    // Empty request fields take defaults: the root "/", the file's own name as rel_path, and the
    // role "drive".
    p.fields.parent_path = request.parent_path.empty() ? std::string("/") : request.parent_path;
    p.fields.rel_path = request.rel_path.empty() ? p.name : request.rel_path;
    p.fields.item_role = request.item_role.empty() ? std::string(kDefaultItemRole) : request.item_role;
    p.fields.client_mtime = p.mtime;
    p.fields.sha256 = p.sha256;
    p.fields.file_name = hub::core::cap_field(multipart_file_name(p.name), kFileNameBytes);
    // Paths over 767 bytes are refused rather than cut, since a cut path would name another file.
    if (p.fields.parent_path.size() > 767 || p.fields.rel_path.size() > 767) return std::nullopt;

    // An explicit token takes precedence over the current sync token; with neither there is
    // nothing to authorize a request, so preparation fails.
    p.token = hub::core::cap_field(request.token.empty() ? hub::core::current_sync_token() : request.token, kTokenBytes);
    if (p.token.empty()) return std::nullopt;
    p.position = request.position;
    p.count = request.count;
    p.progress = progress_text(request.position, request.count, p.name);
    return p;
}

// Stop: the file cannot be opened; Torn: what went out is not the announced content.
enum class Attempt { Done, Retry, Stop, Torn };

struct AttemptResult {
    Attempt outcome = Attempt::Retry;
    UploadAnswer answer;
};

// Each attempt opens the file afresh, so a retry sends it again from its first byte. Failing to
// open the file or to get the 2 MiB of buffers is a Stop, which ends all attempts.
AttemptResult multipart_attempt(const Prepared& p, const std::string& head, const std::string& tail,
                                const std::wstring& content_type, Progress& progress) {
    AttemptResult out;
    hub::core::UniqueFile file = open_for_reading(p.path);
    if (!file) {
        out.outcome = Attempt::Stop;
        return out;
    }
    std::unique_ptr<char[]> buffers(new (std::nothrow) char[2 * kBlockBytes]);
    if (!buffers) {
        out.outcome = Attempt::Stop;
        return out;
    }
    hub::core::OverlappedSha256 sent_hash;
    bool mismatch = false;
    bool read_failed = false;

    hub::service::StreamedRequest request;
    request.url = "action=upload";
    request.content_type = content_type;
    request.bearer = p.token;
    // The announced length is fixed before any byte is read, so the body must supply exactly
    // p.size file bytes whatever happens to the file meanwhile.
    request.length = head.size() + p.size + tail.size();
    // Returning false aborts the request; read_failed and mismatch record which cause it was, for
    // the outcome below.
    request.write_body = [&](const hub::service::StreamedRequest::Send& send) {
        if (!send(head)) return false;
        std::uint64_t sent = 0;
        bool ended = false;
        int which = 0;
        while (sent < p.size) {
            char* block = buffers.get() + which * kBlockBytes;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, p.size - sent));
            std::size_t got = 0;
            // Once a short read has shown the end of the file, no more reads happen and every
            // later block is all zeros.
            if (!ended) {
                if (!read_up_to(file.get(), block, want, got)) {
                    read_failed = true;
                    return false;
                }
                if (got < want) ended = true;
            }
            // A file that ended early is padded to the announced length; the hash then tells.
            if (got < want) std::memset(block + got, 0, want - got);
            sent_hash.add({block, want});
            if (!send({block, want})) return false;
            sent += want;
            which ^= 1;
            piece_sent(p.path, sent);
            progress.post(batch_percent(sent, p.size, p.position, p.count), p.progress);
        }
        // The body is completed only when the bytes sent are the content announced.
        if (sent_hash.finish() != p.sha256) {
            mismatch = true;
            return false;
        }
        return send(tail);
    };
    const std::optional<std::string> body = hub::service::send_streamed_request(request);
    // Outcome: a hash mismatch is Torn, and a failed read stays Retry. Otherwise a parsed answer
    // with success is Done, and any other answer, or none, leaves Retry with its error text kept.
    if (mismatch) {
        out.outcome = Attempt::Torn;
        return out;
    }
    if (read_failed) return out;
    if (std::optional<UploadAnswer> answer = parse_answer(body)) {
        out.answer = std::move(*answer);
        if (out.answer.success) out.outcome = Attempt::Done;
    }
    return out;
}

// The boundary, head and tail are built once and reused by every attempt. A head that cannot be
// built fails the upload with no request sent. Stop ends the attempts; Torn also ends them and
// sets mismatch.
UploadResult send_multipart(const Prepared& p, bool& mismatch) {
    UploadResult result;
    if (!hub::service::open_winhttp_handle()) return result;
    const std::string boundary = multipart_boundary(GetTickCount(), GetCurrentThreadId());
    const std::optional<std::string> head = multipart_head(boundary, p.fields);
    if (!head) return result;
    const std::string tail = multipart_tail(boundary);
    const std::wstring content_type = hub::core::utf8_to_wide("multipart/form-data; boundary=" + boundary);
    Progress progress;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        AttemptResult tried = multipart_attempt(p, *head, tail, content_type, progress);
        if (tried.outcome == Attempt::Done) {
            result.ok = true;
            result.file_uid = tried.answer.file_uid;
            return result;
        }
        result.error = tried.answer.error;
        if (tried.outcome == Attempt::Stop) return result;
        if (tried.outcome == Attempt::Torn) {
            mismatch = true;
            return result;
        }
        Sleep(kMultipartWaits[attempt]);
    }
    return result;
}

std::optional<UploadAnswer> post_json(const Prepared& p, const std::string& query, const std::string& body) {
    const std::wstring json_type = hub::core::utf8_to_wide(hub::service::kJsonContentType);
    hub::service::Request request;
    request.verb = L"POST";
    request.url = query;
    request.body = body;
    request.content_type = json_type;
    request.bearer = p.token;
    return parse_answer(hub::service::send_request(request));
}

// The init call may report the content already there, which ends the upload as done without
// sending a byte. Otherwise init must succeed with an upload_uid, which then names every chunk and
// the finalize call.
UploadResult send_chunked(const Prepared& p, bool& mismatch) {
    UploadResult result;
    const std::optional<UploadAnswer> init =
        post_json(p, "action=init_chunked_upload", init_chunked_body(p.fields, p.name, p.size));
    if (!init) return result;
    if (init->already_there) {
        result.ok = true;
        result.file_uid = init->file_uid;
        return result;
    }
    if (!init->success || init->upload_uid.empty()) {
        result.error = init->error;
        return result;
    }
    hub::core::UniqueFile file = open_for_reading(p.path);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunkBytes]);
    if (!file || !buffer) return result;

    const std::string uid_query = hub::service::percent_encode(init->upload_uid);
    const std::wstring octets = L"application/octet-stream";
    hub::core::OverlappedSha256 sent_hash;
    std::uint64_t sent = 0;
    Progress progress;
    for (int index = 0; sent < p.size; ++index) {
        // Never more than the announced size, even when the file grew.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, p.size - sent));
        std::size_t got = 0;
        // The previous chunk's hashing must finish before the next read overwrites the same
        // buffer.
        sent_hash.wait();
        if (!read_up_to(file.get(), buffer.get(), want, got)) return result;
        if (got < want) {
            // The file shrank: what the vault would assemble is not what was announced.
            mismatch = true;
            return result;
        }
        const std::string_view chunk(buffer.get(), got);
        sent_hash.add(chunk);
        const std::string query =
            hub::core::format_text("action=upload_chunk&upload_uid=%s&chunk_index=%d", uid_query.c_str(), index);
        bool delivered = false;
        // A chunk is read and hashed once, and the same bytes are resent on each retry. After
        // three failed tries the upload stops, keeping the last error the service gave.
        for (int attempt = 0; attempt < kAttempts && !delivered; ++attempt) {
            hub::service::Request request;
            request.verb = L"POST";
            request.url = query;
            request.body = chunk;
            request.content_type = octets;
            request.bearer = p.token;
            const std::optional<UploadAnswer> answer = parse_answer(hub::service::send_request(request));
            delivered = answer && answer->success;
            if (answer && !delivered) result.error = answer->error;
            if (!delivered) Sleep(kChunkWaits[attempt]);
        }
        if (!delivered) return result;
        sent += got;
        piece_sent(p.path, sent);
        // p.size is above 15 MiB on this route, never zero. For 20,971,520 bytes the percentages
        // run 40, 80 and 100.
        const int percent = static_cast<int>(sent * 100 / p.size);
        progress.post(percent, chunk_progress_text(p.position, p.count, p.name, percent));
    }
    file.reset();
    if (sent_hash.finish() != p.sha256) {
        mismatch = true;
        return result;
    }
    const std::optional<UploadAnswer> done =
        post_json(p, "action=finalize_upload", finalize_body(init->upload_uid, p.sha256, p.mtime));
    if (!done) return result;
    if (!done->success) {
        result.error = done->error;
        return result;
    }
    result.ok = true;
    result.file_uid = done->file_uid;
    // Any error left by a chunk that failed and then went through on a retry is cleared on
    // success.
    result.error.clear();
    return result;
}

}  // namespace

UploadResult upload_one_file(const UploadRequest& request) {
    const std::optional<Prepared> p = prepare(request);
    if (!p) return {};
    bool mismatch = false;
    UploadResult result = uses_chunks(p->size) ? send_chunked(*p, mismatch) : send_multipart(*p, mismatch);
    // The recorded fingerprint no longer describes the file: the next attempt reads it afresh.
    if (mismatch) forget_file_hash(p->path);
    return result;
}

// An empty function turns the hook off, since piece_sent calls only a non-empty hook.
void set_upload_piece_hook(std::function<void(const std::wstring& path, std::uint64_t sent)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_piece_hook = std::move(hook);
}

}  // namespace hub::drive

// Hashing and uploading figures under Wine, against localcloud (TOVIX_LOCALCLOUD_URL):
// - the file hash of 1 GiB beside a bare ReadFile + BCryptHashData loop over the same file, and
//   how much the working set grows from hashing 64 MiB to hashing 1 GiB;
// - upload one file with a known hash, 256 MiB in chunks and 15 MiB as one multipart request,
//   beside bare WinHttpWriteData requests of the same bytes to the same endpoints.
// Each figure is the best of a few runs taken in turns. Prints MB/s and the ratios.
#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hub/core/file_hash_win.h"
#include "hub/core/json.h"
#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/upload_rules.h"
#include "hub/drive/upload_win.h"
#include "hub/service/percent_encode.h"
#include "hub/service/transport_win.h"

namespace {

using Clock = std::chrono::steady_clock;
// An int constant promoted to uint64_t where used. The sizes built from it stay within 32-bit
// range, up to 1024 * kMiB.
constexpr std::uint64_t kMiB = 1 << 20;

double mb_per_s(std::uint64_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

void best(Clock::duration& slot, Clock::duration value) { slot = std::min(slot, value); }

// Writes size bytes in 1 MiB blocks. Every 4096th byte of a block is set to seed plus the block
// index (wrapping as a char), and the other bytes stay zero. For example, block 2 with seed 's'
// carries 's' + 2, so neighbouring blocks differ. The last block is cut to size - at.
bool write_pattern(const std::wstring& path, std::uint64_t size, char seed) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string block(kMiB, '\0');
    bool ok = true;
    for (std::uint64_t at = 0; at < size && ok; at += kMiB) {
        for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(seed + at / kMiB);
        DWORD wrote = 0;
        const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(kMiB, size - at));
        ok = WriteFile(file, block.data(), n, &wrote, nullptr) && wrote == n;
    }
    CloseHandle(file);
    return ok;
}

// The plain job: read 64 KiB blocks and feed them to the SHA-256 provider.
std::string bare_hash(const std::wstring& path) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
    // FILE_FLAG_SEQUENTIAL_SCAN tells Windows the file is read front to back.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    std::vector<unsigned char> block(65'536);
    DWORD got = 0;
    while (ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) && got > 0) {
        BCryptHashData(hash, block.data(), got, 0);
    }
    CloseHandle(file);
    unsigned char digest[32] = {};
    BCryptFinishHash(hash, digest, sizeof(digest), 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    char text[65] = {};
    // Each snprintf writes two hex digits and a terminator, and the next call overwrites that
    // terminator. text[64] keeps the zero from initialisation.
    for (int i = 0; i < 32; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// The current working set, not the peak, so the growth figure compares memory held after each
// hashing stage.
std::size_t working_set() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.WorkingSetSize;
}

// One bare POST: the headers, the body in 1 MiB writes, the answer read whole.
std::string bare_post(const std::string& query, const std::wstring& headers, const std::string_view body) {
    const auto cracked = hub::service::crack_url(hub::service::build_url(query));
    if (!cracked) return {};
    HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    const std::wstring host(cracked->host.begin(), cracked->host.end());
    const std::wstring path(cracked->path.begin(), cracked->path.end());
    HINTERNET connection = WinHttpConnect(session, host.c_str(), cracked->port, 0);
    HINTERNET request = WinHttpOpenRequest(connection, L"POST", path.c_str(), nullptr, nullptr, nullptr, 0);
    std::string answer;
    // A header length of -1 tells WinHTTP the headers string is null-terminated. The body length
    // is declared in full up front.
    if (WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1), nullptr, 0, static_cast<DWORD>(body.size()), 0)) {
        bool ok = true;
        for (std::size_t sent = 0; sent < body.size() && ok;) {
            DWORD written = 0;
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(body.size() - sent, kMiB));
            ok = WinHttpWriteData(request, body.data() + sent, piece, &written) && written > 0;
            sent += written;
        }
        if (ok && WinHttpReceiveResponse(request, nullptr)) {
            char buffer[4096];
            DWORD read = 0;
            while (WinHttpReadData(request, buffer, sizeof(buffer), &read) && read > 0) answer.append(buffer, read);
        }
    }
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return answer;
}

// Parses the answer as JSON and returns its success flag. Text that does not parse gives false and
// leaves *upload_uid unchanged.
bool answer_ok(const std::string& text, std::string* upload_uid = nullptr) {
    const auto doc = hub::core::json_parse_document(text);
    if (!doc) return false;
    const hub::drive::UploadAnswer a = hub::drive::upload_answer(&doc->root());
    if (upload_uid) *upload_uid = a.upload_uid;
    return a.success;
}

}  // namespace

int main() {
    const char* base = std::getenv("TOVIX_LOCALCLOUD_URL");
    if (!base || !*base) {
        std::fprintf(stderr, "upload_win_bench: run through tools/with-localcloud\n");
        return 2;
    }
    {
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::settings_block().service_url = base;
    }
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = temp;

    // Hashing.
    const std::wstring small = folder + L"tovix-bench-64mib.bin";
    const std::wstring large = folder + L"tovix-bench-1gib.bin";
    if (!write_pattern(small, 64 * kMiB, 's') || !write_pattern(large, 1024 * kMiB, 'l')) {
        std::fprintf(stderr, "upload_win_bench: cannot write the test files\n");
        return 1;
    }
    (void)hub::core::hash_file(small);
    const std::size_t after_small = working_set();
    Clock::duration hub_hash = Clock::duration::max(), bare = Clock::duration::max();
    bool same = true;
    for (int round = 0; round < 2; ++round) {
        auto start = Clock::now();
        const hub::core::FileHash h = hub::core::hash_file(large);
        best(hub_hash, Clock::now() - start);
        start = Clock::now();
        const std::string b = bare_hash(large);
        best(bare, Clock::now() - start);
        // Both runs must report ok and give the same hex text as the bare loop.
        same = same && h.ok && h.sha256 == b;
    }
    const std::size_t after_large = working_set();
    // The test files are deleted before the hash check, so they are removed even when the run
    // stops on a mismatch.
    DeleteFileW(small.c_str());
    DeleteFileW(large.c_str());
    if (!same) {
        std::fprintf(stderr, "upload_win_bench: the hashes differ\n");
        return 1;
    }
    const double hh = mb_per_s(1024 * kMiB, hub_hash), bh = mb_per_s(1024 * kMiB, bare);
    std::printf("hash 1 GiB: hub hash_file %.1f MB/s, bare ReadFile + BCryptHashData %.1f MB/s, ratio %.2f (goal 0.95)\n",
                hh, bh, hh / bh);
    std::printf("working set growth from hashing 64 MiB to 1 GiB: %+.0f KiB (goal under 1024)\n",
                (static_cast<double>(after_large) - static_cast<double>(after_small)) / 1024.0);

    // Uploads: an account of its own.
    hub::service::Request make;
    make.verb = L"POST";
    make.url = "/_test/accounts";
    const std::string account_body = R"({"email":"bench.uploads@example.com","name":"Bench"})";
    make.body = account_body;
    make.content_type = L"application/json";
    const auto made = hub::service::send_request(make);
    const auto made_doc = made ? hub::core::json_parse_document(*made) : std::nullopt;
    // An answer that is missing or does not parse leaves the token empty, and the run stops on the
    // next line.
    const std::string token = made_doc ? std::string(hub::core::json_get_string(&made_doc->root(), "token", "")) : "";
    if (token.empty()) {
        std::fprintf(stderr, "upload_win_bench: no account (is the test API on?)\n");
        return 1;
    }
    {
        hub::core::Lock lock(hub::core::state_lock());
        // Stored as the hub's sync token for upload_one_file. The bare requests carry the same
        // token in the bearer header line built below.
        hub::core::settings_block().sync_token = token;
    }
    const std::wstring bearer = L"Authorization: Bearer " + hub::core::utf8_to_wide(token) + L"\r\n";

    struct Case {
        const char* label;
        std::uint64_t size;
    };
    for (const Case c : {Case{"256 MiB chunked  ", 256 * kMiB}, Case{"15 MiB multipart ", 15 * kMiB}}) {
        const std::wstring path = folder + L"tovix-bench-upload.bin";
        write_pattern(path, c.size, 'u');
        // The hash is computed once and passed to both sides, so neither side's timing includes
        // hashing.
        const hub::core::FileHash known = hub::core::hash_file(path);
        // The whole file is held in memory so the bare requests send from a buffer. Reads are at
        // most 64 MiB, and the loop stops early on a failed or empty read.
        std::string bytes(c.size, '\0');
        {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            DWORD got = 0;
            for (std::uint64_t at = 0; at < c.size; at += got) {
                if (!ReadFile(file, bytes.data() + at, static_cast<DWORD>(std::min<std::uint64_t>(c.size - at, 64 * kMiB)), &got, nullptr) || !got) break;
            }
            CloseHandle(file);
        }
        Clock::duration hub_time = Clock::duration::max(), bare_time = Clock::duration::max();
        bool ok = true;
        for (int round = 0; round < 3; ++round) {
            // A new cloud path each time: the vault never answers that it holds the file already.
            hub::drive::UploadRequest request;
            request.local_path = path;
            request.parent_path = "/Bench";
            request.rel_path = "hub-" + std::to_string(c.size) + "-" + std::to_string(round) + ".bin";
            request.known_hash = known.sha256;
            // Both position and count are set to 1.
            request.position = request.count = 1;
            auto start = Clock::now();
            // Once ok is false, later hub and bare steps are skipped, and the check after the
            // rounds reports the failure.
            ok = ok && hub::drive::upload_one_file(request).ok;
            best(hub_time, Clock::now() - start);

            // The "bare-" prefix keeps these cloud paths apart from the hub's names in the same
            // round.
            const std::string rel = "bare-" + std::to_string(c.size) + "-" + std::to_string(round) + ".bin";
            hub::drive::MultipartFields f{"/Bench", rel, "drive", known.mtime, known.sha256, rel};
            start = Clock::now();
            // Chooses chunked or single-request upload by hub::drive::uses_chunks, the same test
            // applied to c.size, so the bare side uses the same path for each case.
            if (hub::drive::uses_chunks(c.size)) {
                const std::wstring json = bearer + L"Content-Type: application/json\r\n";
                std::string uid;
                // Starts a chunked upload with a JSON body. The upload_uid from the answer names
                // that upload in every later chunk and in the finalize step.
                ok = ok && answer_ok(bare_post("action=init_chunked_upload", json, hub::drive::init_chunked_body(f, rel, c.size)), &uid);
                const std::wstring octets = bearer + L"Content-Type: application/octet-stream\r\n";
                int index = 0;
                // Sends each span from chunk_plan as its own POST of those bytes from the buffer,
                // with chunk_index counting up from 0. The uid is percent-encoded because it goes
                // into the query string.
                for (const hub::drive::ChunkSpan& span : hub::drive::chunk_plan(c.size)) {
                    const std::string query = "action=upload_chunk&upload_uid=" + hub::service::percent_encode(uid) +
                                              "&chunk_index=" + std::to_string(index++);
                    ok = ok && answer_ok(bare_post(query, octets, std::string_view(bytes).substr(span.offset, span.length)));
                }
                // Finalizing sends the known hash and mtime, so the size and content the server
                // received are checked against them.
                ok = ok && answer_ok(bare_post("action=finalize_upload", json, hub::drive::finalize_body(uid, known.sha256, known.mtime)));
            } else {
                // The boundary comes from the tick count and thread id. It has to appear both in
                // the body and in the Content-Type header below.
                const std::string boundary = hub::drive::multipart_boundary(GetTickCount(), GetCurrentThreadId());
                // Builds the whole multipart body in memory inside the timed span: head, the
                // file's bytes, then tail.
                const std::string body = *hub::drive::multipart_head(boundary, f) + bytes + hub::drive::multipart_tail(boundary);
                const std::wstring headers =
                    bearer + L"Content-Type: multipart/form-data; boundary=" + hub::core::utf8_to_wide(boundary) + L"\r\n";
                ok = ok && answer_ok(bare_post("action=upload", headers, body));
            }
            best(bare_time, Clock::now() - start);
        }
        DeleteFileW(path.c_str());
        if (!ok) {
            std::fprintf(stderr, "upload_win_bench: an upload failed\n");
            return 1;
        }
        // hu / bu above 1 means upload_one_file beat the bare requests. The printed goal is 0.9.
        const double hu = mb_per_s(c.size, hub_time), bu = mb_per_s(c.size, bare_time);
        std::printf("upload %s: hub upload_one_file %.1f MB/s, bare WinHttpWriteData requests %.1f MB/s, ratio %.2f (goal 0.9)\n",
                    c.label, hu, bu, hu / bu);
    }
    return 0;
}

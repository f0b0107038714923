// Upload one file and the selection upload against localcloud: the requests as the service logs
// them, what the vault holds afterwards, progress, retries, and files that change while they go.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hub/core/file_hash_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/drive/file_operation_win.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/selection_upload_win.h"
#include "hub/drive/upload_rules.h"
#include "hub/drive/upload_win.h"
#include "hub/service/transport_win.h"
#include "common/localcloud_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::drive {
namespace {

using core::json_get_int;
using core::json_get_string;
using core::json_lookup;
using test::localcloud;
using test::test_api;
using test::sha256_hex;

// One mebibyte, 1,048,576 bytes; the whole-file limit (15 MiB) and the chunk size (8 MiB) in these
// tests are counted in it.
constexpr std::uint64_t kMiB = 1 << 20;

using Logged = test::LoggedRequest;

// Reads what localcloud logged and drops every manifest query, because vault_sha256 sends one
// itself; the counts and sequences checked afterwards then hold only the requests the upload code
// sent.
std::vector<Logged> request_log() {
    std::vector<Logged> out = test::logged_requests();
    std::erase_if(out, [](const Logged& l) { return l.query.starts_with("action=manifest"); });  // the test's own look
    return out;
}

// Keeps only the query strings, in logged order, so a test can compare the whole request sequence
// against one vector.
std::vector<std::string> queries(const std::vector<Logged>& log) {
    std::vector<std::string> out;
    for (const Logged& l : log) out.push_back(l.query);
    return out;
}

// The vault's file at a cloud path: its SHA-256, or nothing when the vault has none there.
std::optional<std::string> vault_sha256(const std::string& cloud_path) {
    std::int32_t status = 0;
    // Asks for up to 25000 entries in one manifest and scans them for the path; only files within
    // that limit are found. A failed call or a manifest without "files" counts as no file.
    const auto manifest = service::api_call("action=manifest&limit=25000", std::nullopt, &status);
    if (!manifest) return std::nullopt;
    const core::JsonNode* files = json_lookup(&manifest->root(), "files");
    if (!files) return std::nullopt;
    for (const core::JsonNode& f : files->items()) {
        // The match is exact on rel_path and the first one wins; an entry without a sha256 gives
        // an empty string, not nothing.
        if (json_get_string(&f, "rel_path", "") == cloud_path) return std::string(json_get_string(&f, "sha256", ""));
    }
    return std::nullopt;
}


// Bytes that differ from one MiB to the next, so a torn file never hashes as the whole.
std::string pattern(std::uint64_t size, char seed = 'a') {
    std::string out(size, '\0');
    // Byte i is seed + (i*7 + i/kMiB) % 23, so every byte lies in seed..seed+22 (for 'a' that is
    // 'a'..'w'). The i/kMiB term adds one more per MiB, so the same offset in neighbouring MiBs
    // gets a different byte. For example, i=1 gives 'a'+7 = 'h'.
    for (std::uint64_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + (i * 7 + i / kMiB) % 23);
    return out;
}

void write_bytes(const std::wstring& path, std::string_view bytes) {
    // Creates or truncates the file and writes it in binary mode, so no newline translation takes
    // place. The temporary stream closes at the end of the statement, so the bytes are on disk
    // when the function returns; write errors are not reported.
    std::ofstream(std::filesystem::path(path), std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                                      static_cast<std::streamsize>(bytes.size()));
}

// A window that stands in for the main one and keeps the progress it is sent.
class ProgressWindow {
public:
    // One progress post: the percent from WPARAM and the text from LPARAM.
    struct Line {
        int percent;
        std::wstring text;
    };
    // The HWND_MESSAGE parent makes this a message-only window that is never shown. Every test
    // fixture builds one, and after the first, RegisterClassW fails because the class exists;
    // CreateWindowW then uses the existing class. set_main_window points the hub's posts at this
    // window.
    ProgressWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"UploadTestProgress";
        RegisterClassW(&wc);
        window_ = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        core::set_main_window(window_);
    }
    // Drains first so posts still queued for this window are taken and freed before the hub loses
    // its main window and the window is destroyed.
    ~ProgressWindow() {
        drain();
        core::set_main_window(nullptr);
        DestroyWindow(window_);
    }
    // Pumps the thread's queue so proc runs for every pending post, then swaps the collected lines
    // out, which leaves the store empty. results() is not cleared here.
    std::vector<Line> drain() {
        test::pump_messages();
        std::vector<Line> out;
        out.swap(lines());
        return out;
    }
    // Static because proc is a static window procedure with no object to reach. The store is
    // shared by every instance and survives from one test to the next.
    static std::vector<Line>& lines() {
        static std::vector<Line> l;
        return l;
    }
    // The ok flag and text of each file-operation result. Nothing clears this store automatically,
    // so tests clear it before a run or read its back().
    static std::vector<std::pair<int, std::wstring>>& results() {
        static std::vector<std::pair<int, std::wstring>> r;
        return r;
    }

private:
    // take_result takes the payload that LPARAM carries. A missing progress text becomes an empty
    // line, and a missing result block is dropped. Every other message goes to DefWindowProcW.
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (m == core::kMsgProgress) {
            auto text = core::take_result<wchar_t>(lp);
            lines().push_back({static_cast<int>(wp), text ? std::wstring(text.get()) : std::wstring()});
            return 0;
        }
        if (m == kMsgFileOperation) {
            auto block = core::take_result<FileOperationResult>(lp);
            if (block) results().emplace_back(block->ok, std::wstring(block->text));
            return 0;
        }
        return DefWindowProcW(w, m, wp, lp);
    }
    HWND window_ = nullptr;
};

class Upload : public testing::Test {
protected:
    // Each test gets a fresh account, and its token becomes the sync token. The hash cache is
    // pointed into this test's temp dir so no stat record carries over between tests. Faults and
    // the request log are cleared last, so the log holds only this test's requests.
    void SetUp() override {
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        test::use_service_url(localcloud().plain);
        const auto answer = test_api("accounts", R"({"email":"uploader@example.com","name":"Up Loader"})");
        ASSERT_TRUE(answer);
        token_ = std::string(json_get_string(&answer->root(), "token", ""));
        test::use_sync_token(token_);
        set_hash_cache_file((dir_.path() / "stat_hash_cache.tsv").wstring());
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        ASSERT_TRUE(test_api("requests/clear", "{}"));
    }
    // Undoes what tests may change: the piece hook, disabled hash checks, pending faults and the
    // cache file. Return values are ignored because the test has already finished.
    void TearDown() override {
        set_upload_piece_hook({});
        test_api("hash_checks", R"({"enabled":true})");
        test_api("faults/clear", "{}");
        set_hash_cache_file(L"");
    }
    // Writes the bytes under the test's temp dir and returns the full wide path that upload()
    // takes.
    std::wstring file(const std::wstring& name, std::string_view bytes) {
        const std::wstring path = (dir_.path() / name).wstring();
        write_bytes(path, bytes);
        return path;
    }
    // A failed ASSERT inside this void helper ends only the helper, not the test; gtest records
    // the failure and the test goes on.
    void fault(const std::string& json) { ASSERT_TRUE(test_api("faults", json)); }
    void clear_log() { ASSERT_TRUE(test_api("requests/clear", "{}")); }

    // With rel left empty the file's own name serves as rel_path, as the length check in the size
    // test shows by passing the name twice. position and count choose the "(position/count)" in
    // the progress text and the share of the batch the file covers.
    UploadResult upload(const std::wstring& path, const std::string& parent = "/Uploads", const std::string& rel = "",
                        int position = 1, int count = 1) {
        UploadRequest r;
        r.local_path = path;
        r.parent_path = parent;
        r.rel_path = rel;
        r.position = position;
        r.count = count;
        return upload_one_file(r);
    }

    test::TempDir dir_;
    std::string token_;
    // Built after dir_ and destroyed before it, so pending posts are drained while the temp dir
    // still exists.
    ProgressWindow progress_;
};

// The multipart body's length for these fields (every boundary has the same length).
std::uint64_t multipart_length(const std::string& parent, const std::string& rel, const std::string& name,
                               std::int64_t mtime, const std::string& sha, std::uint64_t size) {
    // Any boundary has the same length, so (0, 0) stands in for the random one the upload picks.
    // The expected body length is the head, then the file bytes, then the tail, using the same
    // mtime and SHA-256 that hash_file reports.
    const std::string boundary = multipart_boundary(0, 0);
    MultipartFields f{parent, rel, "drive", mtime, sha, multipart_file_name(name)};
    return multipart_head(boundary, f)->size() + size + multipart_tail(boundary).size();
}

// 15 MiB exactly still goes as one request, while 15 MiB + 1 becomes 8 MiB plus 7 MiB + 1. A
// zero-byte file also takes the single-request path.
TEST_F(Upload, SizesUpToFifteenMiBGoWholeAndLargerOnesInEightMiBChunks) {
    const struct {
        const wchar_t* name;
        std::uint64_t size;
        std::vector<std::uint64_t> chunks;  // empty: one multipart request
    } cases[] = {
        {L"empty.bin", 0, {}},
        {L"exactly15.bin", 15 * kMiB, {}},
        {L"one-more.bin", 15 * kMiB + 1, {8 * kMiB, 7 * kMiB + 1}},
        {L"twenty.bin", 20 * kMiB, {8 * kMiB, 8 * kMiB, 4 * kMiB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(core::wide_to_utf8(c.name));
        // Clears the log per case so each case's request sequence stands alone.
        clear_log();
        const std::string bytes = pattern(c.size);
        const std::wstring path = file(c.name, bytes);
        const std::string name = core::wide_to_utf8(c.name);
        const UploadResult result = upload(path);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_FALSE(result.file_uid.empty());
        EXPECT_EQ(vault_sha256("/Uploads/" + name), sha256_hex(bytes));

        const std::vector<Logged> log = request_log();
        // Every request of the upload carries the account's bearer token.
        for (const Logged& l : log) EXPECT_EQ(l.authorization, "Bearer " + token_) << l.query;
        if (c.chunks.empty()) {
            ASSERT_EQ(queries(log), std::vector<std::string>{"action=upload"});
            const core::FileHash stat = core::hash_file(path);
            EXPECT_EQ(static_cast<std::uint64_t>(log[0].body_len),
                      multipart_length("/Uploads", name, name, stat.mtime, stat.sha256, c.size));
            continue;
        }
        // The init request, one request per chunk, and then finalize; for 20 MiB that is 2 + 3 = 5
        // requests.
        ASSERT_EQ(log.size(), c.chunks.size() + 2);
        EXPECT_EQ(log.front().query, "action=init_chunked_upload");
        EXPECT_EQ(log.back().query, "action=finalize_upload");
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const Logged& l = log[i + 1];
            EXPECT_NE(l.query.find("action=upload_chunk&upload_uid="), std::string::npos);
            EXPECT_NE(l.query.find("&chunk_index=" + std::to_string(i)), std::string::npos) << l.query;
            EXPECT_EQ(static_cast<std::uint64_t>(l.body_len), c.chunks[i]);
            // offset runs as the sum of the earlier chunk lengths, so each chunk's hash is checked
            // against its own slice of the pattern.
            EXPECT_EQ(l.body_sha256, sha256_hex(std::string_view(bytes).substr(offset, c.chunks[i])));
            offset += c.chunks[i];
        }
    }
    // The twenty MiB file's chunks reported 40, 80 and 100 %.
    std::vector<ProgressWindow::Line> lines = progress_.drain();
    std::vector<int> chunked;
    for (const auto& l : lines) {
        // Only chunk progress texts end in " (N%)", so this filter drops the plain per-file lines
        // and every other file's lines. The expected values are 8/20 = 40, 16/20 = 80 and 100.
        if (l.text.find(L"twenty.bin (") != std::wstring::npos) chunked.push_back(l.percent);
    }
    EXPECT_EQ(chunked, (std::vector<int>{40, 80, 100}));
    bool saw = false;
    for (const auto& l : lines) saw = saw || l.text == L"Uploading (1/1): twenty.bin (80%)";
    EXPECT_TRUE(saw);
}

TEST_F(Upload, AFileTheVaultHoldsCostsOneRequestAndNamesStayExact) {
    const std::string bytes = pattern(20 * kMiB, 'k');
    const std::wstring path = file(L"again.bin", bytes);
    // The first upload stores the 20 MiB file. Uploading it again sends only init_chunked_upload,
    // and the answer to that request completes the upload without chunks or a finalize.
    ASSERT_TRUE(upload(path).ok);
    clear_log();
    const UploadResult second = upload(path);
    EXPECT_TRUE(second.ok);
    EXPECT_FALSE(second.file_uid.empty());
    EXPECT_EQ(queries(request_log()), std::vector<std::string>{"action=init_chunked_upload"});

    // Position 2 of 3: the batch goes from a third to two thirds.
    const std::wstring utf8_name = L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600.txt";
    // Umlauts, CJK characters and an emoji, which is a surrogate pair in UTF-16, check that the
    // UTF-8 name reaches the vault and the progress text intact.
    const std::wstring named = file(utf8_name, "hello");
    progress_.drain();
    ASSERT_TRUE(upload(named, "/Family", "", 2, 3).ok);
    EXPECT_EQ(vault_sha256("/Family/" + core::wide_to_utf8(utf8_name)), sha256_hex("hello"));
    const auto lines = progress_.drain();
    ASSERT_FALSE(lines.empty());
    // File 2 of 3 finished: 100/3 = 33 plus the 33 of the first third gives 66 in integer percent.
    EXPECT_EQ(lines.back().percent, 66);
    EXPECT_EQ(lines.back().text, L"Uploading (2/3): " + utf8_name);

    // A quote in the name is only made safe in the multipart header.
    const std::wstring quoted = file(L"a\"b.txt", "q");
    // The name is tried only when the file could be created and hashed here.
    if (core::hash_file(quoted).ok) {  // Wine refuses some names a Windows volume refuses too
        ASSERT_TRUE(upload(quoted).ok);
        // The vault path keeps the raw quote; only the multipart filename replaces it, as the
        // rules test shows.
        EXPECT_TRUE(vault_sha256("/Uploads/a\"b.txt"));
    }
}

TEST_F(Upload, FailedRequestsAreRetriedAndThreeFailuresGiveUp) {
    const std::string small = pattern(300'000, 'm');
    const std::string large = pattern(17 * kMiB, 'n');
    const struct {
        const char* name;
        std::string fault;
        bool large;
        bool ok;
    } cases[] = {
        {"multipart dropped twice", R"({"action":"upload","kind":"drop","count":2})", false, true},
        {"multipart answer lost after storing", R"({"action":"upload","kind":"status","process":true})", false, true},
        {"multipart failing three times", R"({"action":"upload","kind":"status","count":3})", false, false},
        {"chunk dropped twice", R"({"action":"upload_chunk","kind":"drop","count":2})", true, true},
        {"chunk answer lost after storing", R"({"action":"upload_chunk","kind":"status","process":true})", true, true},
        {"chunk failing three times", R"({"action":"upload_chunk","kind":"status","count":3})", true, false},
    };
    // n gives each case its own file name, so no case finds an earlier case's file already in the
    // vault.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& bytes = c.large ? large : small;
        const std::string name = "retry" + std::to_string(++n) + ".bin";
        const std::wstring path = file(core::utf8_to_wide(name), bytes);
        clear_log();
        fault(c.fault);
        EXPECT_EQ(upload(path).ok, c.ok);
        const std::vector<std::string> q = queries(request_log());
        // rfind(prefix, 0) == 0 is a starts-with test. The prefix "action=upload" would also match
        // "action=upload_chunk", so it is counted only in the small-file cases, which send no
        // chunks.
        const auto count = [&](const std::string& prefix) {
            return std::count_if(q.begin(), q.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
        };
        if (c.large) {
            // Three chunks (8, 8 and 1 MiB), the first of them failing.
            EXPECT_EQ(count("action=upload_chunk"), c.ok ? 3 + (c.fault.find("drop") != std::string::npos ? 2 : 1) : 3);
            EXPECT_EQ(count("action=finalize_upload"), c.ok ? 1 : 0);
        } else {
            // Two drops followed by a success give 3 requests, a lost answer followed by a retry
            // gives 2, and three failures stop at 3.
            EXPECT_EQ(count("action=upload"), c.ok ? (c.fault.find("drop") != std::string::npos ? 3 : 2) : 3);
        }
        if (c.ok) {
            EXPECT_EQ(vault_sha256("/Uploads/" + name), sha256_hex(bytes));
        }
        // Clears the fault, including one with no count, so it cannot reach the next case.
        test_api("faults/clear", "{}");
    }
}

TEST_F(Upload, WithoutATokenNothingIsSent) {
    // An empty sync token makes the upload fail before any request goes out. SetUp sets the token
    // again for each test.
    test::use_sync_token("");
    EXPECT_FALSE(upload(file(L"x.txt", "x")).ok);
    EXPECT_TRUE(request_log().empty());
}

// What the hook does to the file after its first piece went out.
enum class Change { Rewrite, Shrink, Grow, Delete, NewToken };

TEST_F(Upload, AFileThatChangesWhileItGoesReachesTheVaultAsHashedOrNotAtAll) {
    // The service here takes whatever arrives, as a real one may: the hub alone must refuse.
    ASSERT_TRUE(test_api("hash_checks", R"({"enabled":false})"));
    const struct {
        const char* name;
        std::uint64_t size;
        Change change;
        bool ok;  // whether the hashed bytes arrive whole
    } cases[] = {
        {"multipart rewritten", 2 * kMiB, Change::Rewrite, false},
        {"multipart shrunk", 2 * kMiB, Change::Shrink, false},
        {"multipart grown", 2 * kMiB, Change::Grow, true},
        {"chunked rewritten", 20 * kMiB, Change::Rewrite, false},
        {"chunked shrunk", 20 * kMiB, Change::Shrink, false},
        {"chunked grown", 20 * kMiB, Change::Grow, true},
        {"chunked with a new sign-in", 20 * kMiB, Change::NewToken, true},
        {"multipart deleted", 2 * kMiB, Change::Delete, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed changes per case ('A', 'B', and so on), so no file's bytes equal an earlier
        // case's and the vault cannot already hold them.
        const std::string bytes = pattern(c.size, static_cast<char>('A' + n));
        const std::string name = "torn" + std::to_string(++n) + ".bin";
        const std::wstring path = file(core::utf8_to_wide(name), bytes);
        bool changed = false;
        // The hook acts only on this case's file and only once; its second argument is ignored.
        set_upload_piece_hook([&](const std::wstring& p, std::uint64_t) {
            if (p != path || changed) return;
            changed = true;
            switch (c.change) {
                case Change::Rewrite: {
                    // Opening for both in and out keeps the contents, so the rewrite changes 7
                    // bytes, 100 before the end, and leaves the size as it was.
                    std::fstream f(std::filesystem::path(path), std::ios::in | std::ios::out | std::ios::binary);
                    f.seekp(static_cast<std::streamoff>(c.size - 100));
                    f.write("CHANGED", 7);
                    break;
                }
                case Change::Shrink:
                    std::filesystem::resize_file(std::filesystem::path(path), c.size / 2);
                    break;
                case Change::Grow:
                    // Appends 10 bytes; the bytes that were hashed are still there whole, which is
                    // why this case expects success.
                    std::ofstream(std::filesystem::path(path), std::ios::binary | std::ios::app) << "more bytes";
                    break;
                case Change::Delete:
                    DeleteFileW(path.c_str());
                    break;
                case Change::NewToken:
                    // Switching the sign-in mid-upload must not reach the requests still to come;
                    // the log check below expects the original token on all of them.
                    test::use_sync_token("tvcl_someone_else");
                    break;
            }
        });
        clear_log();
        const UploadResult result = upload(path);
        // Resets the hook and the token at once, so the manifest lookup and the next case use this
        // account again.
        set_upload_piece_hook({});
        test::use_sync_token(token_);
        EXPECT_TRUE(changed);
        const std::optional<std::string> held = vault_sha256("/Uploads/" + name);
        if (c.change == Change::Delete) {
            // Deleting an open file waits for its last reader: either way nothing torn arrives.
            EXPECT_TRUE(!held || *held == sha256_hex(bytes));
            continue;
        }
        EXPECT_EQ(result.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(held, sha256_hex(bytes));
        } else {
            EXPECT_FALSE(held) << "torn content reached the vault";
        }
        for (const Logged& l : request_log()) {
            EXPECT_EQ(l.authorization, "Bearer " + token_) << l.query;
            // A refused upload never finalizes; this mainly bites for chunked files, since a
            // multipart upload has no finalize request.
            if (!c.ok) {
                EXPECT_NE(l.query, "action=finalize_upload");
            }
        }
    }

    // A rewritten file whose time and size look unchanged is read afresh next time: its record
    // was dropped when the upload refused it.
    const std::string first = pattern(3 * kMiB, 'x');
    const std::wstring path = file(L"same-size.bin", first);
    // FILE_WRITE_ATTRIBUTES is needed to set the write time through this handle.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME old_time{0, 0};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &old_time));
    // One unit of dwHighDateTime is 2^32 × 100 ns ≈ 429.5 s, so subtracting 100 moves the time
    // back about 11.9 hours.
    old_time.dwHighDateTime -= 100;  // well before hashing
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old_time));
    CloseHandle(h);
    std::string second = first;
    // XOR with 0x55 changes one byte 10 bytes from the end, so the content differs while the size
    // stays the same.
    second[first.size() - 10] ^= 0x55;
    bool rewritten = false;
    set_upload_piece_hook([&](const std::wstring& p, std::uint64_t) {
        if (p != path || rewritten) return;
        rewritten = true;
        // Writes that single byte in place and puts the old write time back, so the file's size
        // and time both match what the cache recorded at hashing.
        HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(first.size() - 10);
        SetFilePointerEx(w, at, nullptr, FILE_BEGIN);
        DWORD wrote = 0;
        WriteFile(w, &second[first.size() - 10], 1, &wrote, nullptr);
        SetFileTime(w, nullptr, nullptr, &old_time);  // as a tool that keeps times would
        CloseHandle(w);
    });
    // The first upload fails because the bytes changed after hashing. The second succeeds with the
    // new content only because that record was dropped and the file is hashed again.
    EXPECT_FALSE(upload(path).ok);
    set_upload_piece_hook({});
    EXPECT_TRUE(upload(path).ok);
    EXPECT_EQ(vault_sha256("/Uploads/same-size.bin"), sha256_hex(second));
}

// Sizes and offsets past 32 bits: 513 chunks, the last of one byte. Slow (several minutes and
// 8 GiB of disk with the vault's copy), so it runs only with TOVIX_LONG_TESTS=1.
TEST_F(Upload, AFileAboveFourGiBArrivesWhole) {
    const char* wanted = std::getenv("TOVIX_LONG_TESTS");
    if (!wanted || std::string_view(wanted) != "1") GTEST_SKIP() << "set TOVIX_LONG_TESTS=1";
    // 4 GiB + 1 = 4,294,967,297 bytes, which at 8 MiB per chunk makes 512 full chunks plus a
    // 1-byte chunk.
    const std::uint64_t size = (std::uint64_t{4} << 30) + 1;
    const std::wstring path = (dir_.path() / "huge.bin").wstring();
    {
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        const std::string block = pattern(kMiB, 'h');
        // Writes the same 1 MiB block 4096 times and then 1 byte; n is clamped to what remains.
        for (std::uint64_t at = 0; at < size; at += kMiB) {
            DWORD wrote = 0;
            const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(kMiB, size - at));
            ASSERT_TRUE(WriteFile(f, block.data(), n, &wrote, nullptr));
        }
        CloseHandle(f);
    }
    const core::FileHash hashed = core::hash_file(path);
    ASSERT_TRUE(hashed.ok);
    ASSERT_EQ(hashed.size, size);
    clear_log();
    EXPECT_TRUE(upload(path).ok);
    const std::vector<Logged> log = request_log();
    // Init, 513 chunks and finalize make 515 requests; entry 513 is the last chunk, index 512,
    // with 1 byte.
    ASSERT_EQ(log.size(), 515u);
    EXPECT_NE(log[513].query.find("&chunk_index=512"), std::string::npos);
    EXPECT_EQ(log[513].body_len, 1);
    EXPECT_EQ(vault_sha256("/Uploads/huge.bin"), hashed.sha256);
    // Frees the multi-gigabyte file right away instead of waiting for the temp dir.
    DeleteFileW(path.c_str());
}

TEST_F(Upload, ASelectionExpandsFoldersAndReportsWhatArrived) {
    const auto root = dir_.path() / "pick";
    std::filesystem::create_directories(root / "Photos" / "2024");
    write_bytes((root / "Photos" / "2024" / "a.jpg").wstring(), "jpeg");
    write_bytes((root / "Photos" / "b.jpg").wstring(), "jpeg2");
    write_bytes((root / "Photos" / "desktop.ini").wstring(), "[x]");
    write_bytes((root / "Photos" / "note.txt.locked").wstring(), "ransom");
    write_bytes((root / "hidden.txt").wstring(), "h");
    SetFileAttributesW((root / "hidden.txt").wstring().c_str(), FILE_ATTRIBUTE_HIDDEN);
    write_bytes((root / "single.txt").wstring(), "one");
    ProgressWindow::results().clear();
    // The trailing backslash on the folder is trimmed, and the folder's own name, Photos, heads
    // the vault paths. gone.txt does not exist and is not counted, and desktop.ini and the .locked
    // file are skipped by name, so the result reads 3 of 3.
    EXPECT_TRUE(run_selection_upload({(root / "Photos").wstring() + L"\\", (root / "single.txt").wstring(),
                                      (root / "gone.txt").wstring()},
                                     "/Family"));
    for (const char* p : {"/Family/Photos/2024/a.jpg", "/Family/Photos/b.jpg", "/Family/single.txt"}) {
        EXPECT_TRUE(vault_sha256(p)) << p;
    }
    EXPECT_FALSE(vault_sha256("/Family/Photos/desktop.ini"));
    EXPECT_FALSE(vault_sha256("/Family/Photos/note.txt.locked"));
    progress_.drain();
    // One run posts exactly one result.
    ASSERT_EQ(ProgressWindow::results().size(), 1u);
    EXPECT_EQ(ProgressWindow::results()[0], std::make_pair(1, std::wstring(L"Uploaded 3 of 3 encrypted file(s) to /Family.")));

    // A failure, and a folder deeper than the walk goes: no success.
    ProgressWindow::results().clear();
    std::filesystem::path deep = root / "Deep";
    // 26 nested "d" folders put bottom.txt beyond the walk's depth. top.txt still arrives, yet the
    // run returns false and posts ok = 0.
    for (int i = 0; i < 26; ++i) deep /= "d";
    std::filesystem::create_directories(deep);
    write_bytes((root / "Deep" / "top.txt").wstring(), "top");
    write_bytes((deep / "bottom.txt").wstring(), "bottom");
    EXPECT_FALSE(run_selection_upload({(root / "Deep").wstring()}, "/"));
    EXPECT_TRUE(vault_sha256("/Deep/top.txt"));
    progress_.drain();
    ASSERT_EQ(ProgressWindow::results().size(), 1u);
    EXPECT_EQ(ProgressWindow::results()[0].first, 0);

    ProgressWindow::results().clear();
    // A selection with no file that exists gives the nothing-to-upload text and false.
    EXPECT_FALSE(run_selection_upload({(root / "gone.txt").wstring()}, "/"));
    progress_.drain();
    ASSERT_EQ(ProgressWindow::results().size(), 1u);
    EXPECT_EQ(ProgressWindow::results()[0].second, L"No uploadable files found in selection.");
}

TEST_F(Upload, OneSelectionUploadAtATime) {
    // The 1.5 s delay on the upload request keeps the first run going long enough for the second
    // start to be refused as Busy.
    fault(R"({"action":"upload","kind":"delay","delay_ms":1500})");
    const std::wstring path = file(L"slow.txt", "slow");
    ASSERT_EQ(start_selection_upload({path}, "/"), SelectionStart::Started);
    EXPECT_TRUE(selection_upload_running());
    EXPECT_EQ(start_selection_upload({path}, "/"), SelectionStart::Busy);
    ASSERT_TRUE(test::eventually([] { return !selection_upload_running(); }));
    progress_.drain();
    // results() is not cleared in this test and may hold earlier entries, so only the newest one
    // is checked.
    EXPECT_EQ(ProgressWindow::results().back(), std::make_pair(1, std::wstring(L"Uploaded 1 of 1 encrypted file(s) to /.")));
}

}  // namespace
}  // namespace hub::drive

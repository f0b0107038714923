// File fingerprints and the hash cache on a real file system.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>

#include "hub/core/file_hash_win.h"
#include "hub/drive/hash_cache.h"
#include "hub/drive/hash_cache_win.h"
#include "tests/common/process_win.h"
#include "tests/common/test_env.h"

namespace {

using namespace std::chrono_literals;
using hub::test::ChildProcess;
using hub::test::eventually;
using hub::test::file_exists;
using hub::test::read_file;
using hub::test::write_file;

// The expected hex digests of the empty input, of "abc" and of one million 'a' bytes, paired with
// those contents in KnownDigests.
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kMillionA[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// Sets the last-write time to `age` before now.
void age_file(const std::wstring& path, std::chrono::seconds age) {
    // FILETIME counts 100-ns ticks, so the age in seconds times 10,000,000 is subtracted from the
    // current system time. For example, one hour is 36,000,000,000 ticks. FILE_WRITE_ATTRIBUTES is
    // enough for SetFileTime, and the null arguments leave the creation and access times
    // untouched.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10'000'000ull;
    FILETIME when{t.LowPart, t.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &when));
    CloseHandle(file);
}

// Like age_file, but it sets an absolute last-write time.
void set_write_time(const std::wstring& path, FILETIME when) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &when));
    CloseHandle(file);
}

class HashCacheFixture : public ::testing::Test {
protected:
    // The cache is reached only through free functions, so each test points it at its own file in
    // a fresh temporary folder and resets it afterwards. Otherwise records would carry over
    // between tests.
    void SetUp() override { hub::drive::set_hash_cache_file(cache_); }
    void TearDown() override { hub::drive::set_hash_cache_file(L""); }
    std::wstring file(const wchar_t* name) const { return (dir_.path() / name).wstring(); }

    hub::test::TempDir dir_;
    // Declared after dir_: members are initialised in declaration order, so dir_ already exists
    // when this path is built.
    std::wstring cache_ = (dir_.path() / "stat_hash_cache.tsv").wstring();
};

TEST(FileHash, KnownDigests) {
    hub::test::TempDir dir;
    const struct {
        const char* name;
        std::string content;
        const char* sha256;
    } cases[] = {
        {"empty", "", kEmpty},
        {"abc", "abc", kAbc},
        {"million", std::string(1'000'000, 'a'), kMillionA},  // many 64 KiB blocks and a partial one
    };
    // Each content is hashed from disk and also fed to Sha256 in 7777-byte pieces, which straddle
    // the internal block boundaries. For the million case that is 128 full pieces plus 4,544
    // bytes. The empty case makes no update call, so finish alone must give the empty digest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = (dir.path() / c.name).wstring();
        ASSERT_TRUE(write_file(path, c.content));
        const hub::core::FileHash h = hub::core::hash_file(path);
        EXPECT_TRUE(h.ok);
        EXPECT_EQ(h.sha256, c.sha256);
        EXPECT_EQ(h.size, c.content.size());
        EXPECT_GT(h.mtime, 1'600'000'000);

        hub::core::Sha256 pieces;
        for (std::size_t at = 0; at < c.content.size(); at += 7777) {
            pieces.update(std::string_view(c.content).substr(at, 7777));
        }
        EXPECT_EQ(pieces.finish(), c.sha256);
    }
    EXPECT_FALSE(hub::core::hash_file((dir.path() / "missing").wstring()).ok);
}

TEST_F(HashCacheFixture, AnUnchangedFileIsNeverReadAgainEvenAfterARestart) {
    // Named in one case, asked for in another: one record.
    const std::wstring path = file(L"\u00e4b.txt");
    ASSERT_TRUE(write_file(path, "abc"));
    age_file(path, 1h);
    const hub::drive::CachedHash first = hub::drive::hash_file_cached(path);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.sha256, kAbc);
    EXPECT_EQ(hub::drive::hash_cache_records(), 1u);
    hub::drive::save_hash_cache();
    ASSERT_TRUE(file_exists(cache_));
    const std::string saved = read_file(cache_);
    // The saved line holds the size 3 followed by the hash, in that column order.
    EXPECT_NE(saved.find(std::string("\t3\t") + kAbc + "\t"), std::string::npos) << saved;
    EXPECT_EQ(saved.substr(saved.size() - 2), "\r\n");

    // A fresh process state reads the file; the file itself cannot be opened meanwhile.
    hub::drive::set_hash_cache_file(cache_);
    ChildProcess holder;
    ASSERT_TRUE(holder.start(hub::test::build_path(L"hold_file.exe"), L"\"" + path + L"\" 2000"));
    // Waits for the helper's ".held" marker before relying on the lock being in place.
    ASSERT_TRUE(eventually([&] { return file_exists(path + L".held"); }, 10s));
    EXPECT_FALSE(hub::core::hash_file(path).ok) << "the file is held without sharing";
    const hub::drive::CachedHash again = hub::drive::hash_file_cached(file(L"\u00c4B.TXT"));
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.sha256, kAbc);
    EXPECT_EQ(again.size, 3u);
    EXPECT_EQ(again.mtime, first.mtime);
    EXPECT_EQ(holder.wait(20s), std::optional<DWORD>(0));
}

TEST_F(HashCacheFixture, AChangedFileIsHashedAgainAndItsRecordUpdatedInPlace) {
    const std::wstring a = file(L"a.txt");
    const std::wstring b = file(L"b.txt");
    ASSERT_TRUE(write_file(a, "abc"));
    ASSERT_TRUE(write_file(b, "abc"));
    age_file(a, 1h);
    age_file(b, 1h);
    ASSERT_TRUE(hub::drive::hash_file_cached(a).ok);
    ASSERT_TRUE(hub::drive::hash_file_cached(b).ok);
    ASSERT_TRUE(write_file(a, std::string(1'000'000, 'a')));
    age_file(a, 30min);
    // After the rewrite and the new age, size and mtime both differ, so the file is read again.
    // The count stays two because the record is updated in place.
    EXPECT_EQ(hub::drive::hash_file_cached(a).sha256, kMillionA);
    EXPECT_EQ(hub::drive::hash_cache_records(), 2u);
    hub::drive::save_hash_cache();
    const std::string saved = read_file(cache_);
    // The updated record is the newest: it is written last.
    EXPECT_LT(saved.find(kAbc), saved.find(kMillionA)) << saved;
}

TEST_F(HashCacheFixture, AFileWrittenJustBeforeHashingIsNotRecorded) {
    // A same-size rewrite within the same second would match a record of the old content.
    const std::wstring path = file(L"fresh.txt");
    ASSERT_TRUE(write_file(path, "abc"));
    // The file is not aged, so its mtime lies within two seconds of hashing. No record is made,
    // and the same-size rewrite is hashed afresh.
    EXPECT_EQ(hub::drive::hash_file_cached(path).sha256, kAbc);
    EXPECT_EQ(hub::drive::hash_cache_records(), 0u);
    ASSERT_TRUE(write_file(path, "xyz"));
    EXPECT_NE(hub::drive::hash_file_cached(path).sha256, kAbc);
}

TEST_F(HashCacheFixture, ATimeBeforeTheEpochIsRecordedButNeverTrusted) {
    const std::wstring path = file(L"old.txt");
    ASSERT_TRUE(write_file(path, "abc"));
    set_write_time(path, FILETIME{0x10000000, 0x01000000});  // 1601-ish
    const hub::drive::CachedHash h = hub::drive::hash_file_cached(path);
    EXPECT_TRUE(h.ok);
    // A time before the Unix epoch is reported as 0. The record is stored, but while the file is
    // held, hashing fails: a record with time 0 is never used.
    EXPECT_EQ(h.mtime, 0);
    EXPECT_EQ(hub::drive::hash_cache_records(), 1u);
    ChildProcess holder;
    ASSERT_TRUE(holder.start(hub::test::build_path(L"hold_file.exe"), L"\"" + path + L"\" 1500"));
    ASSERT_TRUE(eventually([&] { return file_exists(path + L".held"); }, 10s));
    EXPECT_FALSE(hub::drive::hash_file_cached(path).ok) << "the record of an unknown time is never used";
    EXPECT_EQ(holder.wait(20s), std::optional<DWORD>(0));
}

// The record lines of a cache file, sorted; nothing when the file is not whole.
std::optional<std::vector<std::string>> whole_records(const std::string& text) {
    // The text must end in CR LF, and every line getline splits off must parse as a record. A
    // partly written save fails one of these checks. Sorting removes any dependence on record
    // order.
    if (text.empty() || text.size() < 2 || text.substr(text.size() - 2) != "\r\n") return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (hub::drive::parse_hash_cache(text).size() != lines.size()) return std::nullopt;
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(HashCacheFixture, AKilledSaveLeavesTheOldFileOrTheNewOneWhole) {
    // The old cache: 150 records. The saver adds 150 more and saves over and over.
    const std::filesystem::path old_files = dir_.path() / "old";
    const std::filesystem::path new_files = dir_.path() / "new";
    std::filesystem::create_directories(old_files);
    std::filesystem::create_directories(new_files);
    // Both folders get 150 files with different contents, aged so they can be recorded. Only the
    // old folder is hashed here, giving the 150-record starting cache.
    for (int i = 0; i < 150; ++i) {
        for (const auto& folder : {old_files, new_files}) {
            const std::wstring path = (folder / ("file" + std::to_string(i) + ".txt")).wstring();
            ASSERT_TRUE(write_file(path, folder.filename().string() + std::to_string(i)));
            age_file(path, 1h);
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(old_files)) {
        (void)hub::drive::hash_file_cached(entry.path().wstring());
    }
    hub::drive::save_hash_cache();
    const std::string old_text = read_file(cache_);
    const auto old_records = whole_records(old_text);
    ASSERT_TRUE(old_records);
    ASSERT_EQ(old_records->size(), 150u);

    // A fixed seed makes the kill delays repeat from run to run.
    std::mt19937 random(20261212);
    std::optional<std::vector<std::string>> new_records;
    int old_seen = 0;
    int new_seen = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        // Each round restores the old file, starts the saver and kills it after 40 to 400 ms. The
        // result must be either exactly the old records or all 300. Sorting makes equal the saves
        // in which the saver's re-recorded first file has moved to the end.
        ASSERT_TRUE(write_file(cache_, old_text));
        ChildProcess saver;
        ASSERT_TRUE(saver.start(hub::test::build_path(L"cache_saver.exe"),
                                L"\"" + cache_ + L"\" \"" + new_files.wstring() + L"\""));
        Sleep(std::uniform_int_distribution<DWORD>(40, 400)(random));
        saver.kill();
        (void)saver.wait(10s);
        const auto now = whole_records(read_file(cache_));
        ASSERT_TRUE(now) << "the cache file is not whole";
        if (*now == *old_records) {
            ++old_seen;
            continue;
        }
        ASSERT_EQ(now->size(), 300u);
        if (new_records) {
            EXPECT_EQ(*now, *new_records);
        } else {
            new_records = now;
        }
        ++new_seen;
    }
    std::printf("killed saves: %d left the old cache, %d the new one\n", old_seen, new_seen);
    // At least one kill must land after a finished save, otherwise only the old file's survival
    // was shown.
    EXPECT_GT(new_seen, 0) << "no kill came after a save";
}

}  // namespace

// The hash fed beside a transfer gives the digest of everything handed over, whether the pieces
// stay below the size hashed in line or go on to the helper thread, and when the caller reuses
// its buffer (add_copy).
TEST(OverlappedHash, DigestOfAllPiecesAcrossTheInlinePart) {
    struct Case {
        std::size_t piece, total;
    };
    // The sizes range from tiny and one page to pieces that do not divide the total, exact
    // multiples and a partial tail.
    for (const Case c : {Case{3, 3}, Case{4096, 4096}, Case{100'000, 1'000'000}, Case{65'536, 262'144}, Case{1'048'576, 3'000'000}}) {
        std::string whole(c.total, '\0');
        // Cycling a to z makes any lost, repeated or reordered piece change the digest.
        for (std::size_t i = 0; i < c.total; ++i) whole[i] = static_cast<char>('a' + i % 26);
        hub::core::OverlappedSha256 overlapped;
        std::string buffer;
        for (std::size_t at = 0; at < c.total; at += c.piece) {
            buffer.assign(whole, at, std::min(c.piece, c.total - at));
            overlapped.add_copy(buffer);
            // Overwriting the buffer after add_copy means the digest only matches if each piece
            // was copied before being hashed.
            buffer.assign(buffer.size(), 'x');  // the caller's next read lands here
        }
        hub::core::Sha256 expected;
        expected.update(whole);
        EXPECT_EQ(overlapped.finish(), expected.finish()) << c.piece << " of " << c.total;
    }
    hub::core::OverlappedSha256 million;
    const std::string part(250'000, 'a');
    // Four 250,000-byte pieces give the digest of one million 'a' bytes.
    for (int i = 0; i < 4; ++i) million.add_copy(part);
    EXPECT_EQ(million.finish(), kMillionA);
}

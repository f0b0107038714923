/*
 * Tests the text form and the in-memory table of the file hash cache. Each record line holds
 * mtime, size, a 64-character hex SHA-256 and a path, separated by tabs, and parse_hash_cache
 * keeps only whole, valid lines. HashCache loads records and looks them up by path ignoring case,
 * together with mtime and size. It tracks whether anything changed and writes a save text bounded
 * in records and bytes. cacheable_time decides whether a file's time lies far enough before the
 * hashing time for it to be recorded.
 */
#include "hub/drive/hash_cache.h"

#include <gtest/gtest.h>

namespace hub::drive {
namespace {

const std::string kHash(64, 'a');
const std::string kOther = std::string(63, 'b') + "C";

TEST(HashCacheFile, OnlyWholeLinesCount) {
    const std::string text =
        "1700000000\t42\t" + kHash + "\tC:\\A\\x.txt\r\n"        // CR LF
        "-5\t7\t" + kOther + "\tC:\\before the epoch.txt\n"      // LF, a negative time
        "1\t2\t" + std::string(63, 'a') + "\tC:\\63.txt\n"       // short hash
        "1\t2\t" + std::string(65, 'a') + "\tC:\\65.txt\n"
        "1\t2\t" + std::string(63, 'a') + "g\tC:\\g.txt\n"
        "1\t2\t" + kHash + "\t\n"                                // no path
        "1\t2\t" + kHash + "\n"                                  // three columns
        "1\t2\t" + kHash + "\tC:\\" + std::string(300, 'p') + "\n"  // too long to keep whole
        "1\t2\t" + kHash + "\tC:\\tab\tin name.txt\n"             // no Windows path holds a tab
        "1\t2\t" + kHash + "\tC:\\last line.txt";
    // Only three of the ten lines survive. CR LF and LF both end a line, a negative time is kept,
    // and a final line without a newline still counts. Hex is accepted in either case, as kOther's
    // "C" shows. Refused are hashes of 63 or 65 characters or with a non-hex letter, an empty or
    // absent path, an overlong path and a fifth column.
    const std::vector<HashRecord> records = parse_hash_cache(text);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (HashRecord{u"C:\\A\\x.txt", 1700000000, 42, kHash}));
    EXPECT_EQ(records[1].mtime, -5);
    EXPECT_EQ(records[2].path, u"C:\\last line.txt");
    // A record is written back with CR LF.
    EXPECT_EQ(format_hash_record(records[0]), "1700000000\t42\t" + kHash + "\tC:\\A\\x.txt\r\n");
}

TEST(HashCacheFile, LoadsTwentyFiveThousandSavesTheNewestTwentyThousand) {
    std::string text;
    for (int i = 0; i < 30'000; ++i) text += std::to_string(i) + "\t1\t" + kHash + "\tC:\\f" + std::to_string(i) + "\r\n";
    HashCache cache;
    // Times 0 to 29,999 are loaded. The first 25,000 lines are kept (f0 to f24999), and a fresh
    // load is not dirty. The save keeps the newest 20,000, f5000 to f24999, oldest first.
    cache.load(text);
    EXPECT_EQ(cache.size(), 25'000u);
    EXPECT_FALSE(cache.dirty());
    const std::vector<HashRecord> saved = parse_hash_cache(cache.save_text());
    ASSERT_EQ(saved.size(), 20'000u);
    EXPECT_EQ(saved.front().path, u"C:\\f5000");  // oldest of the newest, first
    EXPECT_EQ(saved.back().path, u"C:\\f24999");

    // Long paths keep the file within 8 MiB.
    HashCache wide;
    for (int i = 0; i < 20'000; ++i) wide.store({u"C:\\" + std::u16string(250, u'w') + std::u16string(1, u'a' + i % 26) + u"\\" +
                                                     std::u16string(1, static_cast<char16_t>(u'0' + i % 10)),
                                                 i, 1, kHash});
    // The save text stays within kCacheFileBytes however long the paths are.
    EXPECT_LE(wide.save_text().size(), kCacheFileBytes);
}

TEST(HashCacheTable, OneRecordPerPathIgnoringCase) {
    HashCache cache;
    // Paths compare ignoring case, including non-ASCII letters such as Ä against ä. A lookup hits
    // only when both mtime and size equal the record's.
    EXPECT_TRUE(cache.store({u"C:\\\u00C4\\x.txt", 10, 5, kHash}));
    EXPECT_EQ(cache.lookup(u"c:\\\u00E4\\X.TXT", 10, 5), kHash);
    EXPECT_FALSE(cache.lookup(u"c:\\\u00E4\\X.TXT", 11, 5));  // touched since
    EXPECT_FALSE(cache.lookup(u"c:\\\u00E4\\X.TXT", 10, 6));  // grown
    cache.clear_dirty();
    // Storing an identical record succeeds but leaves dirty clear. A new time, size and hash under
    // a case-variant path replace the one record and set dirty.
    EXPECT_TRUE(cache.store({u"C:\\\u00C4\\x.txt", 10, 5, kHash}));
    EXPECT_FALSE(cache.dirty());  // nothing changed
    EXPECT_TRUE(cache.store({u"c:\\\u00e4\\X.txt", 12, 6, kOther}));  // updated in place
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.dirty());
    EXPECT_EQ(cache.lookup(u"C:\\\u00C4\\x.txt", 12, 6), kOther);
    // An empty path or a malformed hash is refused.
    EXPECT_FALSE(cache.store({u"", 1, 1, kHash}));
    EXPECT_FALSE(cache.store({u"C:\\bad", 1, 1, "xyz"}));
    cache.erase(u"C:\\\u00c4\\X.TXT");
    EXPECT_EQ(cache.size(), 0u);
}

TEST(HashCacheTable, RecentlyWrittenFilesAreNotRecorded) {
    // With hashing at 102, an mtime of 100 is accepted. An mtime of 101, one second earlier, or of
    // 103, after hashing, is refused. So the file must be at least two seconds older than the
    // hash.
    EXPECT_TRUE(cacheable_time(100, 102));
    EXPECT_FALSE(cacheable_time(101, 102));  // written within 2 s of hashing: maybe still moving
    EXPECT_FALSE(cacheable_time(103, 102));
    EXPECT_TRUE(cacheable_time(0, 1'700'000'000));  // before the epoch counts as 0 and is stored
}

}  // namespace
}  // namespace hub::drive

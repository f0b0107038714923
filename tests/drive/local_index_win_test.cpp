// The synced-local index on disk: bound to its owner, read streamed at any size.
#include <gtest/gtest.h>

#include <windows.h>

#include "hub/drive/local_index_win.h"
#include "tests/common/process_win.h"
#include "tests/common/test_env.h"

namespace {

using hub::drive::IndexEntry;
using hub::drive::IndexOwner;
using hub::drive::IndexOwnership;

// The account part mixes a space, a slash and a non-ASCII letter, so the load reports Ours only if
// the owner comes back from the file with those characters intact.
TEST(LocalIndexFile, AnIndexPast8MiBReadsBackWholeAndOnlyForItsOwner) {
    hub::test::TempDir dir;
    const std::wstring path = (dir.path() / "synced_local_index.tsv").wstring();
    const IndexOwner owner{"acct 1/\u00e9", "root-a"};
    std::vector<IndexEntry> entries;
    for (int i = 0; i < 90'000; ++i) {
        // Two rows in three carry a 64-character hash made of one letter from a to f. Each row
        // whose i is divisible by 3 has an empty hash, so an empty third field must survive the
        // round trip.
        entries.push_back({"f_" + std::to_string(i), "/Photos/2024/Holiday/IMG_" + std::to_string(i) + " with a long name.jpg",
                           i % 3 ? std::string(64, 'a' + i % 6) : std::string()});
    }
    ASSERT_TRUE(hub::drive::save_local_index(path, owner, entries));
    // 8u << 20 is 8,388,608 bytes, and 90,000 rows of this length grow past it.
    EXPECT_GT(std::filesystem::file_size(path), 8u << 20);
    // After a successful save, no .tmp sibling may remain beside the index.
    EXPECT_FALSE(hub::test::file_exists(path + L".tmp"));

    const hub::drive::LoadedIndex ours = hub::drive::load_local_index(path, owner);
    EXPECT_TRUE(ours.present);
    EXPECT_EQ(ours.ownership, IndexOwnership::Ours);
    EXPECT_TRUE(ours.entries == entries);

    // The first owner has another account on the same root, the second the same account on another
    // root. Either mismatch makes the file Foreign with no entries, so neither half of the owner
    // is enough alone.
    for (const IndexOwner& other : {IndexOwner{"acct 2", "root-a"}, IndexOwner{"acct 1/\u00e9", "root-b"}}) {
        const hub::drive::LoadedIndex theirs = hub::drive::load_local_index(path, other);
        EXPECT_FALSE(theirs.present);
        EXPECT_EQ(theirs.ownership, IndexOwnership::Foreign);
        EXPECT_TRUE(theirs.entries.empty());
    }

    // Written before indexes named their owner: taken by whoever asks.
    ASSERT_TRUE(hub::test::write_file(path, "f_1\t/a.txt\t" + std::string(64, 'b') + "\r\nf_2\t/b.txt\n"));
    // These rows have no header line. One ends in CRLF and the other in LF with no hash field, yet
    // both load, as Unowned.
    const hub::drive::LoadedIndex old = hub::drive::load_local_index(path, owner);
    EXPECT_TRUE(old.present);
    EXPECT_EQ(old.ownership, IndexOwnership::Unowned);
    EXPECT_EQ(old.entries.size(), 2u);

    // A missing file reports not present.
    EXPECT_FALSE(hub::drive::load_local_index((dir.path() / "missing.tsv").wstring(), owner).present);
}

}  // namespace

#include "hub/drive/local_index.h"

#include <gtest/gtest.h>

namespace hub::drive {
namespace {

const std::string kHash(64, 'e');

TEST(LocalIndex, ReadsEntriesOwnerAndLineEnds) {
    const std::string text = owner_line({"acc 1%/x", "r00t"}) +
                             "fu_1\t/Docs/a.txt\t" + kHash + "\r\n"
                             "fu_2\t/Docs/b.txt\n"                     // no third column: no hash
                             "fu_3\t/Docs/c.txt\tnot-a-hash\n"         // a bad hash: no hash
                             "\t/no uid.txt\t" + kHash + "\n"          // no file_uid
                             "no tab at all\n"
                             "fu_4\t\t" + kHash + "\n"                 // no path
                             "fu_5\t/" + std::string(767, 'x') + "\n"  // too long to keep whole
                             "fu_6\t/last line without end";
    const IndexReader::Result r = parse_index(text);
    ASSERT_TRUE(r.owner);
    EXPECT_EQ(*r.owner, (IndexOwner{"acc 1%/x", "r00t"}));
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.entries[0], (IndexEntry{"fu_1", "/Docs/a.txt", kHash}));
    EXPECT_EQ(r.entries[1].sha256, "");
    EXPECT_EQ(r.entries[2].sha256, "");
    EXPECT_EQ(r.entries[3].rel_path, "/last line without end");

    // Fed in pieces of any size, the same.
    IndexReader pieces;
    for (std::size_t i = 0; i < text.size(); i += 7) pieces.feed(std::string_view(text).substr(i, 7));
    EXPECT_EQ(pieces.finish().entries, r.entries);

    // Written back: owner first, entries as read.
    const std::string again = format_index(*r.owner, r.entries);
    EXPECT_EQ(parse_index(again).entries, r.entries);
    EXPECT_FALSE(parse_index("fu_1\t/a\t" + kHash + "\r\n").owner);
}

TEST(LocalIndex, AnIndexBelongsToOneAccountAndRoot) {
    EXPECT_EQ(index_ownership(std::nullopt, "acc_1", "r1"), IndexOwnership::Unowned);
    EXPECT_EQ(index_ownership(IndexOwner{"ACC_1", "r1"}, "acc_1", "r1"), IndexOwnership::Ours);
    EXPECT_EQ(index_ownership(IndexOwner{"acc_2", "r1"}, "acc_1", "r1"), IndexOwnership::Foreign);
    EXPECT_EQ(index_ownership(IndexOwner{"acc_1", "r0"}, "acc_1", "r1"), IndexOwnership::Foreign);  // root came back new
    EXPECT_EQ(index_file_name("acc_1", "acc_1"), "synced_local_index.tsv");
    EXPECT_EQ(index_file_name("", ""), "synced_local_index.tsv");
    EXPECT_EQ(index_file_name("acc 2/x", "acc_1"), "synced_local_index.acc%202%2Fx.tsv");
    EXPECT_EQ(format_index_entry({"fu\t1", "/a", ""}), "");  // a tab would start another column
}

}  // namespace
}  // namespace hub::drive

/*
 * Checks the rules the sync pass decides by. These cover how three hashes and a read-only flag map
 * to an Agreement, and how names and attributes sort into files, lock files, skipped and
 * suspicious entries. They also cover how conflict copies are named and recognised, how request
 * bodies stay within their byte caps, and how manifest pages parse. Last come the guards on mass
 * cloud deletions and automatic dehydration. Each table row names itself through SCOPED_TRACE, so
 * a failure points at its row.
 */
#include "hub/drive/sync_rules.h"

#include <gtest/gtest.h>

namespace hub::drive {
namespace {

TEST(SyncRules, AgreementTable) {
    struct Row {
        const char *local, *indexed, *cloud;
        bool read_only;
        Agreement expected;
    };
    // The columns are local, indexed and cloud hashes. Local equal to cloud is InStep. A change
    // from the indexed hash on one side only picks that side. An empty cloud hash counts as a
    // local change. Read-only turns a local-only change (bb/aa/aa) into Conflict instead of
    // LocalChanged.
    const Row rows[] = {
        {"aa", "", "AA", false, Agreement::InStep},           // hashes compare without case
        {"aa", "aa", "bb", false, Agreement::CloudChanged},
        {"aa", "aa", "bb", true, Agreement::CloudChanged},     // read-only items still come down
        {"bb", "aa", "aa", false, Agreement::LocalChanged},
        {"bb", "", "", false, Agreement::LocalChanged},        // the cloud has no hash
        {"bb", "aa", "cc", false, Agreement::Conflict},        // both changed
        {"bb", "", "cc", false, Agreement::Conflict},          // no common history
        {"bb", "aa", "aa", true, Agreement::Conflict},         // edited here while locked elsewhere
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.local) + "/" + r.indexed + "/" + r.cloud);
        EXPECT_EQ(agreement(r.local, r.indexed, r.cloud, r.read_only), r.expected);
    }
}

TEST(SyncRules, WalkNames) {
    struct Row {
        const char* name;
        std::uint32_t attributes;
        bool top;
        NameKind expected;
    };
    // "PC Backups" is skipped only at the top level, and "~$" names count as lock files only for
    // files, not folders.
    const Row rows[] = {
        {"Report.docx", 0, false, NameKind::File},
        {"~$port.docx", 0, false, NameKind::Lock},
        {".~lock.Plan.odt#", 0, false, NameKind::Lock},
        {"drawing.dwl2", 0, false, NameKind::Lock},
        {"~$", 0, false, NameKind::File},  // an owner file needs a name after "~$"
        {"x.tmp.bak", 0, false, NameKind::Skipped},
        {"a.part.3", 0, false, NameKind::Skipped},
        {".gitignore", 0, false, NameKind::Skipped},
        {"Thumbs.DB", 0, false, NameKind::Skipped},
        {"notes.txt", kAttrHidden, false, NameKind::Skipped},
        {"link", kAttrReparsePoint | kAttrDirectory, false, NameKind::Skipped},
        {"report.docx.LOCKED", 0, false, NameKind::Suspicious},
        {"PC Backups", kAttrDirectory, true, NameKind::SkippedFolder},
        {"PC Backups", kAttrDirectory, false, NameKind::Folder},
        {"~$folder", kAttrDirectory, false, NameKind::Folder},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(classify_entry(r.name, r.attributes, r.top), r.expected);
    }
    // A LibreOffice lock names its document directly, and a .dwl lock maps back to the .dwg it
    // guards. An empty document name gives no record.
    EXPECT_EQ(lock_record_of("/Docs", ".~lock.Plan.odt#")->document, "Plan.odt");
    EXPECT_EQ(lock_record_of("/Docs", "drawing.dwl")->document, "drawing.dwg");
    EXPECT_FALSE(lock_record_of("", ".~lock.#"));
    // An Office owner file drops the first two characters of a long name.
    const LockRecord owner = *lock_record_of("/Docs", "~$port.docx");
    // The owner file matches by folder and name, both compared without case. A name that keeps the
    // trimmed tail also matches, with a generic hint, and another folder does not match.
    EXPECT_EQ(lock_marks_open(owner, "/docs", "Report.docx"), "Microsoft Word");
    EXPECT_EQ(lock_marks_open(owner, "/Docs", "port.docx"), "Microsoft Office");
    EXPECT_FALSE(lock_marks_open(owner, "/Other", "Report.docx"));
}

TEST(SyncRules, ConflictNames) {
    const LocalTime t{2024, 3, 5, 14, 22, 33};
    // The tag goes before the last extension only. A leading-dot name has no extension, and a
    // count follows the time.
    EXPECT_EQ(conflict_name("Budget.xlsx", t), "Budget (Conflict 2024-03-05 142233).xlsx");
    EXPECT_EQ(conflict_name(".bashrc", t), ".bashrc (Conflict 2024-03-05 142233)");
    EXPECT_EQ(conflict_name("archive.tar.gz", t, 2), "archive.tar (Conflict 2024-03-05 142233 2).gz");
    EXPECT_EQ(conflict_name("README", t), "README (Conflict 2024-03-05 142233)");
    // Long names are cut on character boundaries: 100 two-byte characters keep 99.
    std::string base;
    // 100 copies of a two-byte character make 200 bytes; the cut keeps 198 bytes (99 whole
    // characters) before the tag.
    for (int i = 0; i < 100; ++i) base += "\xC3\xA9";
    const std::string cut = conflict_name(base + ".txt", t);
    EXPECT_EQ(cut.substr(0, 198), base.substr(0, 198));
    EXPECT_EQ(cut.substr(198, 10), " (Conflict");
    // Recognition ignores case and allows a count. The original itself, or a malformed tag, is not
    // a copy.
    EXPECT_TRUE(is_conflict_copy_of("budget (Conflict 2024-03-05 142233 2).XLSX", "Budget.xlsx"));
    EXPECT_FALSE(is_conflict_copy_of("Budget.xlsx", "Budget.xlsx"));
    EXPECT_FALSE(is_conflict_copy_of("Budget (Conflict 2024).docx", "Budget.xlsx"));
}

TEST(SyncRules, Bodies) {
    // Quotes and backslashes in uids are escaped as JSON.
    EXPECT_EQ(trash_body({"a\"b", "c\\d"}), R"({"file_uids":["a\"b","c\\d"]})");
    // 200 uids of 40 bytes each: the body keeps within kTrashBodyBytes and still closes its array.
    std::vector<std::string> many(200, std::string(40, 'u'));
    const std::string capped = trash_body(many);
    EXPECT_LE(capped.size(), kTrashBodyBytes);
    EXPECT_TRUE(capped.ends_with("\"]}"));

    OpenFilesBody body;
    // An empty app hint is sent as "Desktop App".
    EXPECT_TRUE(body.add("u1", "/Quote\"s.docx", ""));
    EXPECT_EQ(body.text(), R"({"open_files":[{"file_uid":"u1","rel_path":"/Quote\"s.docx","app_hint":"Desktop App"}]})");
    // Entries are whole or absent: long paths fill the buffer, never cut it.
    OpenFilesBody full;
    const std::string long_path = "/" + std::string(700, '"');  // escapes to 1,400 bytes, cut to the 1,200 field
    int added = 0;
    while (full.add("u", long_path, "Microsoft Word")) ++added;
    EXPECT_GT(added, 10);
    EXPECT_LT(full.text().size(), kOpenFilesBodyBytes);
    EXPECT_TRUE(full.text().ends_with("\"}]}"));
    OpenFilesBody counted;
    for (int i = 0; i < 60; ++i) counted.add("u", "/a.docx", "Word");
    // 60 adds, but the count stops at kOpenFilesEntries.
    EXPECT_EQ(counted.count(), kOpenFilesEntries);
    // The hint comes from the extension without case; unknown extensions give an empty hint.
    EXPECT_EQ(app_hint_for("Plan.XLSB"), "Microsoft Excel");
    EXPECT_EQ(app_hint_for("photo.jpg"), "");
}

TEST(SyncRules, ManifestPages) {
    const auto doc = core::json_parse_document(R"({"ok":true,"has_more":"1","next_after_id":"40","files":[
        {"file_uid":"u1","rel_path":"/a.txt","sha256":"s","sha256_plain":"p","size_bytes":"12","pin_local_sync":1},
        {"file_uid":"u2","path":"/b.txt","sha256":"s2","locked_by_other":true},
        {"file_uid":"u3","rel_path":7,"path":"/c.txt","read_only_acl":"1"},
        {"file_uid":"u4","rel_path":""},
        {"file_uid":"u5","rel_path":"/pc backups/PC/x.txt"},
        {"file_uid":"u6","rel_path":"/PC & Mac Backups/y.txt"},
        "not an object", {"file_uid":"u7"}],
        "unlock_requests":[{"name":"Plan.docx","requested_by":5},{"name":"second"}]})");
    const auto page = parse_manifest_page(&doc->root());
    ASSERT_TRUE(page);
    // u1 to u3 survive. The empty path, both backup folders (matched without case), the non-object
    // and the item with no path are dropped.
    ASSERT_EQ(page->items.size(), 3u);
    // sha256_plain is preferred over sha256, and numbers and flags are read from strings or
    // integers as well as JSON types.
    EXPECT_EQ(page->items[0].cloud_hash, "p");
    EXPECT_EQ(page->items[0].size, 12);
    EXPECT_TRUE(page->items[0].pinned);
    EXPECT_TRUE(page->items[1].read_only());
    // A non-string rel_path falls back to path.
    EXPECT_EQ(page->items[2].rel_path, "/c.txt");
    EXPECT_TRUE(page->items[2].read_only());
    EXPECT_TRUE(page->has_more);
    EXPECT_EQ(page->next_after_id, 40);
    // page->unlock holds one request, and the notice names "Plan.docx".
    EXPECT_EQ(unlock_notice_text(*page->unlock), "A colleague requested you save & close \"Plan.docx\" so they can edit it.");
    const auto refused = core::json_parse_document(R"({"ok":false,"files":[]})");
    // "ok":false gives no page at all, even with a valid files array.
    EXPECT_FALSE(parse_manifest_page(&refused->root()));
    // "items" when "files" is not an array; a file_uid too long to keep whole leaves its item out.
    const auto items = core::json_parse_document(R"({"ok":1,"files":{},"items":[{"file_uid":")" + std::string(80, 'u') +
                                                 R"(","path":"/long"},{"file_uid":"ok","path":"/fine"}]})");
    // "ok":1 counts as true.
    EXPECT_EQ(parse_manifest_page(&items->root())->items.size(), 1u);
}

TEST(SyncRules, Guards) {
    // With the first count above 20, the guard trips when it is more than half the second: 21 of
    // 41 trips, 21 of 42 does not. 20 never trips.
    EXPECT_FALSE(cloud_deletions_look_wrong(20, 20));
    EXPECT_TRUE(cloud_deletions_look_wrong(21, 41));
    EXPECT_FALSE(cloud_deletions_look_wrong(21, 42));
    const std::int64_t now = 1'800'000'000, month = 2'592'000;
    // Dehydration needs the first flag set and the second clear, a size above 10,485,760 bytes,
    // and a time more than 2,592,000 s before now. A time of 0 never qualifies.
    EXPECT_TRUE(should_auto_dehydrate(true, false, 10'485'761, now, now - month - 1));
    EXPECT_FALSE(should_auto_dehydrate(true, false, 10'485'760, now, now - month - 1));
    EXPECT_FALSE(should_auto_dehydrate(true, false, 10'485'761, now, now - month));
    EXPECT_FALSE(should_auto_dehydrate(true, true, 10'485'761, now, now - month - 1));
    EXPECT_FALSE(should_auto_dehydrate(false, false, 10'485'761, now, now - month - 1));
    EXPECT_FALSE(should_auto_dehydrate(true, false, 10'485'761, now, 0));
}

}  // namespace
}  // namespace hub::drive

/*
 * Exercises the stub helpers. stub_text writes a fixed, CRLF-formatted JSON record of a vault
 * file, and read_stub parses it back while rejecting damaged or oversized text. cloud_location_of
 * maps a local or drive-letter path to a cloud path and spots the stub suffix. The service-answer
 * readers resolved_from_answer and resolved_from_manifest, folder_pin_plan's filtering of a folder
 * listing, and PinRecord's owner line and case-insensitive path set are checked against fixed
 * inputs.
 */
#include "hub/drive/stub_file.h"

#include <gtest/gtest.h>

namespace hub::drive {
namespace {

using hub::core::json_parse;

TEST(StubFile, TheTextIsExactAndReadsBack) {
    const StubFields f{"f_9c2", "/Reports/Q3 Report.pdf", "Q3 Report.pdf", 12'345'678, std::string(64, 'a')};
    const auto text = stub_text(f);
    ASSERT_TRUE(text);
    // Keys come in a fixed order with two-space indents and CRLF endings. Version 4 comes first,
    // and the size is a bare number.
    EXPECT_EQ(*text,
              "{\r\n  \"v\": 4,\r\n  \"file_uid\": \"f_9c2\",\r\n  \"rel_path\": \"/Reports/Q3 Report.pdf\",\r\n"
              "  \"name\": \"Q3 Report.pdf\",\r\n  \"size_bytes\": 12345678,\r\n  \"sha256\": \"" +
                  std::string(64, 'a') + "\"\r\n}\r\n");
    const auto back = read_stub(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->file_uid, "f_9c2");
    EXPECT_EQ(back->rel_path, "/Reports/Q3 Report.pdf");

    // Quotes and backslashes are escaped and come back as they were.
    const StubFields odd{"f_1", "/a\"b\\c.txt", "a\"b\\c.txt", 0, ""};
    const auto odd_text = stub_text(odd);
    ASSERT_TRUE(odd_text);
    // The escaped form appears literally in the file text, and reading undoes it.
    EXPECT_NE(odd_text->find(R"("rel_path": "/a\"b\\c.txt")"), std::string::npos);
    EXPECT_EQ(read_stub(*odd_text)->rel_path, "/a\"b\\c.txt");

    // A value that would not fit whole is never cut; a long name is.
    StubFields long_path = f;
    // 800 quotes escape to 1,600 characters, too many to fit, so no text is produced at all.
    long_path.rel_path = "/" + std::string(800, '"');
    EXPECT_FALSE(stub_text(long_path));
    StubFields long_uid = f;
    // A 160-character uid is refused the same way.
    long_uid.file_uid = std::string(160, 'u');
    EXPECT_FALSE(stub_text(long_uid));
    StubFields long_name = f;
    // 300 backslashes escape to 600 characters, followed by a two-byte UTF-8 character. The name
    // is shortened so the whole text stays within kStubTextBytes, while rel_path survives
    // unchanged.
    long_name.name = std::string(300, '\\') + "\xC3\xA9";
    const auto cut = stub_text(long_name);
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->size(), kStubTextBytes);
    EXPECT_EQ(read_stub(*cut)->rel_path, f.rel_path);
}

TEST(StubFile, CorruptOrForeignStubsNameNothing) {
    // Each case says whether read_stub returns a value and, if it does, which uid and path it
    // yields. A leading UTF-8 BOM is skipped. A field of the wrong type or too long reads as empty
    // without failing the whole stub. Broken JSON, bytes after the object and text longer than
    // kStubFileBytes make the stub unreadable.
    const struct {
        const char* name;
        std::string text;
        bool readable;
        std::string uid, path;
    } cases[] = {
        {"BOM", "\xEF\xBB\xBF{\"file_uid\":\"f_1\",\"rel_path\":\"/a.txt\"}", true, "f_1", "/a.txt"},
        {"cut short", "{\r\n  \"v\": 4,\r\n  \"file_uid\": \"f_1\",\r\n  \"rel_path\": \"/Docs/report", false, "", ""},
        {"not JSON", "PK\x03\x04 binary", false, "", ""},
        {"empty", "", false, "", ""},
        {"numbers instead of texts", R"({"file_uid":12,"rel_path":["/a"]})", true, "", ""},
        {"rel_path only", R"({"rel_path":"/Docs/a.txt"})", true, "", "/Docs/a.txt"},
        {"uid too long", R"({"file_uid":")" + std::string(80, 'u') + R"(","rel_path":"/a"})", true, "", "/a"},
        {"path too long", R"({"file_uid":"f","rel_path":"/)" + std::string(767, 'p') + R"("})", true, "f", ""},
        {"bytes after it", R"({"file_uid":"f","rel_path":"/a"} {"rel_path":"/b"})", false, "", ""},
        {"oversize", "{\"file_uid\":\"f\",\"x\":\"" + std::string(kStubFileBytes, 'x') + "\"}", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = read_stub(c.text);
        // Stops on a wrong readability before comparing fields that would not exist.
        ASSERT_EQ(r.has_value(), c.readable);
        if (!r) continue;
        EXPECT_EQ(r->file_uid, c.uid);
        EXPECT_EQ(r->rel_path, c.path);
    }
}

TEST(StubFile, LocalPathsInTheDriveHaveCloudPaths) {
    const std::u16string root = u"C:\\Users\\jo\\Tovix Cloud";
    // drive_maps tells whether the letter I: currently maps to the root; only then may I: paths
    // resolve.
    const struct {
        std::u16string path;
        bool drive_maps;
        std::optional<std::string> cloud;
        bool stub;
    } cases[] = {
        {u"C:\\Users\\jo\\Tovix Cloud\\Docs\\a.txt", false, "/Docs/a.txt", false},
        {u"c:\\users\\JO\\tovix cloud\\Docs\\a.txt", false, "/Docs/a.txt", false},
        {u"I:\\Docs\\a.txt", true, "/Docs/a.txt", false},
        {u"I:\\Docs\\a.txt", false, std::nullopt, false},  // the letter maps elsewhere
        {u"C:\\Users\\jo\\Tovix Cloud2\\a.txt", false, std::nullopt, false},
        {u"C:\\Users\\jo\\Tovix Cloud\\", false, "/", false},
        {u"C:\\Users\\jo\\Tovix Cloud", false, "/", false},
        {u"I:\\", true, "/", false},
        {u"C:\\Users\\jo\\Tovix Cloud\\Docs\\\\", false, "/Docs", false},
        {u"C:\\Users\\jo\\Tovix Cloud\\Docs\\Q3.pdf.TOVIXCLOUD", false, "/Docs/Q3.pdf", true},
        {u"I:\\.tovixcloud", true, "/.tovixcloud", false},  // the suffix alone names no file
        {u"C:\\Users\\jo\\Tovix Cloud\\\xD800x.txt", false, std::nullopt, false},
        {u"D:\\elsewhere\\a.txt", true, std::nullopt, false},
        {u"", true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        // Root matching ignores case but must end at a separator, so the sibling folder with a 2
        // appended is outside. Trailing separators collapse, and the root itself is "/". A stub
        // suffix in any case is stripped and sets stub, unless it is the whole name. A lone high
        // surrogate or an empty path gives no location.
        const auto got = cloud_location_of(c.path, root, u"I:", c.drive_maps);
        ASSERT_EQ(got.has_value(), c.cloud.has_value());
        if (!got) continue;
        EXPECT_EQ(got->cloud_path, *c.cloud);
        EXPECT_EQ(got->stub, c.stub);
    }
}

TEST(StubFile, ResolveAnswersAndManifests) {
    const auto doc = [](const char* json) { return json_parse(json); };
    // resolved_from_answer takes its fields from "item", then "file", then the top level. sha256
    // is used unless null, in which case sha256_plain stands in, and "" is used when neither is
    // given. A missing size reads as 0, while ok false or an empty uid gives nothing.
    const struct {
        const char* json;
        std::optional<std::string> uid, sha;
        std::int64_t size;
    } answers[] = {
        {R"({"ok":true,"item":{"file_uid":"f_i","sha256":"S1","sha256_plain":"P1","size_bytes":5}})", "f_i", "S1", 5},
        {R"({"ok":true,"file":{"file_uid":"f_f","sha256":null,"sha256_plain":"P2"}})", "f_f", "P2", 0},
        {R"({"ok":true,"file_uid":"f_a","size_bytes":9})", "f_a", "", 9},
        {R"({"ok":false,"file_uid":"f_a"})", std::nullopt, std::nullopt, 0},
        {R"({"ok":true,"item":{"file_uid":""}})", std::nullopt, std::nullopt, 0},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.json);
        const auto d = doc(a.json);
        const auto r = resolved_from_answer(&d->root());
        ASSERT_EQ(r.has_value(), a.uid.has_value());
        if (!r) continue;
        EXPECT_EQ(r->file_uid, *a.uid);
        EXPECT_EQ(r->sha256, *a.sha);
        EXPECT_EQ(r->size, a.size);
    }
    const auto listing = doc(R"({"ok":true,"items":[
        {"path":"/Docs/a.txt.bak","file_uid":"f_0","sha256":"X"},
        {"rel_path":"/docs/A.TXT","file_uid":"f_1","sha256_plain":"P","size_bytes":3},
        {"path":"/Docs/a.txt","file_uid":"f_2","sha256":"S"}]})");
    // Manifest matching ignores case and accepts either "path" or "rel_path", so the second item
    // matches before the exact third one; the .bak item never matches.
    const auto m = resolved_from_manifest(&listing->root(), "/Docs/a.txt");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->file_uid, "f_1");  // the first match; in a listing only "sha256" counts
    EXPECT_EQ(m->sha256, "");
    EXPECT_FALSE(resolved_from_manifest(&listing->root(), "/Docs/b.txt"));
}

TEST(StubFile, AFolderPinTakesTheFolderOnlyAndAtMostTwoThousand) {
    std::string items;
    // 2,500 items under /Photos, more than a plan will take.
    for (int i = 0; i < 2500; ++i) {
        items += (i ? "," : "") + std::string(R"({"file_uid":"f_)") + std::to_string(i) + R"(","path":"/Photos/p)" +
                 std::to_string(i) + R"(.jpg"})";
    }
    const CloudPathMapper mapper(u"C:\\Root");
    const auto big = json_parse(R"({"ok":true,"items":[)" + items + "]}");
    const auto plan = folder_pin_plan(&big->root(), "/Photos", mapper);
    // The plan stops at 2,000 entries and keeps the listing order, so the last entry is p1999, and
    // local paths come from the mapper's root.
    ASSERT_EQ(plan.size(), 2000u);
    EXPECT_EQ(plan.back().cloud_path, "/Photos/p1999.jpg");
    EXPECT_EQ(plan.front().local_path, u"C:\\Root\\Photos\\p0.jpg");

    const auto hostile = json_parse(R"({"ok":true,"items":[
        {"file_uid":"f_1","path":"/Photos/../Windows/x.dll"},
        {"file_uid":"f_2","path":"/Photos2/a.jpg"},
        {"file_uid":"f_3","path":"/Other/a.jpg"},
        {"file_uid":"","path":"/Photos/none.jpg"},
        {"file_uid":"f_4","path":"/Photos/C:evil"},
        {"file_uid":"f_5","path":"/photos/Sub/ok.jpg"},
        {"file_uid":"f_6","path":"/Photos/CON.txt"}]})");
    // Only f_5 survives, being under /Photos by a case-insensitive match. The others climb out,
    // sit in a sibling or another folder, lack a uid, contain a colon or name a device.
    const auto safe = folder_pin_plan(&hostile->root(), "/Photos", mapper);
    ASSERT_EQ(safe.size(), 1u);
    EXPECT_EQ(safe[0].file_uid, "f_5");
    // A null listing gives an empty plan.
    EXPECT_TRUE(folder_pin_plan(nullptr, "/Photos", mapper).empty());
}

TEST(StubFile, ThePinRecord) {
    PinRecord r;
    // The owner line's values are percent-decoded (%20 becomes a space). Lines not starting with
    // "/" are dropped, both LF and CRLF end a line, and a case-insensitive repeat of a path is
    // dropped.
    r.load("#owner account_uid=a%201 root_id=r1\r\n/Docs/a.txt\r\n/Photos\nnot a path\r\n/docs/A.TXT\r\n");
    ASSERT_TRUE(r.owner());
    EXPECT_EQ(r.owner()->account_uid, "a 1");
    EXPECT_EQ(r.paths(), (std::vector<std::string>{"/Docs/a.txt", "/Photos"}));
    EXPECT_TRUE(r.pinned("/DOCS/a.txt"));
    // A pinned folder covers everything below it, but only at a separator, so /Photos2 is not
    // covered.
    EXPECT_TRUE(r.pinned("/Photos/2024/x.jpg"));
    EXPECT_FALSE(r.pinned("/Photos2/x.jpg"));
    // Freeing a file below a pinned folder unpins the folder too.
    EXPECT_TRUE(r.remove("/Photos/2024/x.jpg"));
    EXPECT_FALSE(r.pinned("/Photos/other.jpg"));
    // Nothing is left to remove the second time, so it returns false.
    EXPECT_FALSE(r.remove("/Photos/2024/x.jpg"));
    EXPECT_TRUE(r.add("/New.txt"));
    // add returns false for a path already held in another case.
    EXPECT_FALSE(r.add("/new.TXT"));
    PinRecord again;
    // text writes the owner and paths back out; loading it gives the same paths in the same order.
    again.load(r.text({"a 1", "r1"}));
    EXPECT_EQ(again.paths(), (std::vector<std::string>{"/Docs/a.txt", "/New.txt"}));
    EXPECT_EQ(cloud_parent("/Docs/a.txt"), "/Docs");
    // A top-level file's parent is "/", not an empty string.
    EXPECT_EQ(cloud_parent("/a.txt"), "/");
}

}  // namespace
}  // namespace hub::drive

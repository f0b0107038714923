/*
 * Checks the upload rules that need no service. These are the 15 MiB threshold and 8 MiB chunk
 * plan, the batch percent, the multipart head with its escaping and refusals, the init and
 * finalize JSON bodies, and the parsing of service answers. It also covers the progress and result
 * texts, the names the folder walk skips, and the parsing of the file picker's buffer into paths.
 */
#include "hub/drive/upload_rules.h"

#include <gtest/gtest.h>

namespace hub::drive {
namespace {

TEST(UploadRules, OneRequestUpToFifteenMiBThenChunks) {
    // 15,728,640 is 15 MiB exactly, the largest size that still goes as one request.
    EXPECT_FALSE(uses_chunks(15'728'640));
    EXPECT_TRUE(uses_chunks(15'728'641));
    EXPECT_FALSE(uses_chunks(0));
    const std::uint64_t mib = 1 << 20;
    EXPECT_EQ(chunk_plan(20 * mib), (std::vector<ChunkSpan>{{0, 8 * mib}, {8 * mib, 8 * mib}, {16 * mib, 4 * mib}}));
    // 16 MiB splits into exactly two 8 MiB chunks, with no empty third span.
    EXPECT_EQ(chunk_plan(16 * mib).size(), 2u);
    const auto big = chunk_plan((std::uint64_t{4} << 30) + 1);
    ASSERT_EQ(big.size(), 513u);
    // The last span starts at 2^32, which checks that offsets are not truncated to 32 bits.
    EXPECT_EQ(big.back(), (ChunkSpan{std::uint64_t{4} << 30, 1}));  // offsets past 4 GiB
    // Progress of a 20 MiB file alone: 40, 80, 100 %.
    EXPECT_EQ(batch_percent(8 * mib, 20 * mib, 1, 1), 40);
    EXPECT_EQ(batch_percent(16 * mib, 20 * mib, 1, 1), 80);
    EXPECT_EQ(batch_percent(20 * mib, 20 * mib, 1, 1), 100);
    // Half of file 2 of 4: 50/100 of a quarter is 12.5, which becomes 12 in integer math, plus the
    // 25 of the first file, giving 37.
    EXPECT_EQ(batch_percent(50, 100, 2, 4), 37);  // 50 / 4 + 25
    // A count of zero gives 100 instead of dividing by zero.
    EXPECT_EQ(batch_percent(0, 0, 1, 0), 100);
}

TEST(UploadRules, TheMultipartHeadAndItsValues) {
    // A quote, backslash, CR and LF each become one underscore, so "\r\n" yields two.
    EXPECT_EQ(multipart_file_name("a\"b\\c\r\nd.txt"), "a_b_c__d.txt");
    // Both numbers print as 8 uppercase, zero-padded hex digits, which is why every boundary has
    // the same length.
    EXPECT_EQ(multipart_boundary(0xAB, 0x12), "----TovixCloudWinBoundary000000AB00000012");
    MultipartFields f{"/Family", "Photos/a\"b.txt", "drive", 1700000000, std::string(64, 'f'), multipart_file_name("a\"b.txt")};
    const auto head = multipart_head("B", f);
    ASSERT_TRUE(head);
    // The rel_path value keeps its raw quote; only the filename parameter is rewritten.
    EXPECT_NE(head->find("name=\"rel_path\"\r\n\r\nPhotos/a\"b.txt\r\n"), std::string::npos);
    EXPECT_NE(head->find("filename=\"a_b.txt\"\r\nContent-Type: application/octet-stream\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(head->starts_with("--B\r\nContent-Disposition: form-data; name=\"action\"\r\n\r\nupload\r\n"));
    EXPECT_EQ(multipart_tail("B"), "\r\n--B--\r\n");
    // A line break in a value would open a field of its own: no head at all.
    MultipartFields injected = f;
    injected.rel_path = "a.txt\r\n--B\r\nContent-Disposition: form-data; name=\"item_role\"\r\n\r\nbackup";
    // A CR/LF in a value gives no head at all rather than a head with an extra field.
    EXPECT_FALSE(multipart_head("B", injected));
    MultipartFields long_path = f;
    long_path.parent_path = std::string(4000, 'p');
    // A 4000-character parent path is also refused.
    EXPECT_FALSE(multipart_head("B", long_path));
}

TEST(UploadRules, BodiesAndAnswers) {
    MultipartFields f{"/", "Docs/\"q\".txt", "drive", 7, std::string(64, 'a'), ""};
    // Quotes are escaped in the JSON strings, and chunk_size is 8388608, which is 8 MiB.
    EXPECT_EQ(init_chunked_body(f, "\"q\".txt", 20),
              "{\"parent_path\":\"/\",\"rel_path\":\"Docs/\\\"q\\\".txt\",\"file_name\":\"\\\"q\\\".txt\",\"total_bytes\":20,"
              "\"chunk_size\":8388608,\"sha256\":\"" + std::string(64, 'a') +
                  "\",\"client_mtime\":7,\"item_role\":\"drive\",\"mime_type\":\"application/octet-stream\"}");
    EXPECT_EQ(finalize_body("up_1", "h", 7), "{\"upload_uid\":\"up_1\",\"sha256\":\"h\",\"client_mtime\":7}");

    struct Case { std::string_view json; bool success; std::string_view file_uid; std::string_view error; };
    // Success comes from ok:true, or from already_unchanged even when ok is false. The file_uid is
    // read at the top level, under "file", or under "item". The error comes from "error" or
    // "message"; an answer with none of these fails with an empty error.
    const Case cases[] = {
        {R"({"ok":true,"file_uid":"fu_1"})", true, "fu_1", ""},
        {R"({"ok":false,"already_unchanged":true,"file":{"file_uid":"fu_2"}})", true, "fu_2", ""},
        {R"({"ok":true,"item":{"file_uid":"fu_3"}})", true, "fu_3", ""},
        {R"({"ok":false,"error":"Quota exceeded."})", false, "", "Quota exceeded."},
        {R"({"ok":false,"message":"Try later."})", false, "", "Try later."},
        {R"({"already_unchanged":false})", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        const auto doc = hub::core::json_parse(c.json);
        const UploadAnswer a = upload_answer(&doc->root());
        EXPECT_EQ(a.success, c.success);
        EXPECT_EQ(a.file_uid, c.file_uid);
        EXPECT_EQ(a.error, c.error);
    }
    EXPECT_FALSE(upload_answer(nullptr).success);
}

TEST(UploadRules, TextsAndTheWalksNames) {
    EXPECT_EQ(progress_text(3, 7, "a.txt"), "Uploading (3/7): a.txt");
    EXPECT_EQ(chunk_progress_text(1, 1, "big.iso", 40), "Uploading (1/1): big.iso (40%)");
    EXPECT_EQ(upload_result_text(2, 3, "/Family"), "Uploaded 2 of 3 encrypted file(s) to /Family.");
    EXPECT_EQ(upload_result_text(0, 0, "/"), kNothingToUpload);
    // Matching ignores case and covers whole names (desktop.ini, thumbs.db) as well as extensions.
    for (const char* skipped : {"Desktop.INI", "thumbs.db", "report.docx.LOCKED", "x.wcry", "y.lockbit"}) {
        EXPECT_TRUE(walk_skips_name(skipped)) << skipped;
    }
    // "locked" is skipped only as an extension, not at the start of a name.
    EXPECT_FALSE(walk_skips_name("locked.docx"));
    EXPECT_EQ(walk_rel_path("Photos/2024", "a.jpg"), "Photos/2024/a.jpg");
    EXPECT_EQ(walk_rel_path("", "a.jpg"), "a.jpg");
    // A joined relative path of 760 or more characters gives nothing.
    EXPECT_FALSE(walk_rel_path(std::string(760, 'p'), "name.jpg"));
}

TEST(UploadRules, ThePickersResultAndSelectedFolders) {
    using namespace std::string_literals;
    const std::u16string long_name(250, u'n');
    const struct {
        std::u16string buffer;
        std::vector<std::u16string> paths;
    } cases[] = {
        {u"C:\\Docs\\a.txt\0\0"s, {u"C:\\Docs\\a.txt"}},
        {u"C:\\Docs\0a.txt\0b c.txt\0\0"s, {u"C:\\Docs\\a.txt", u"C:\\Docs\\b c.txt"}},
        {u"C:\\\0a.txt\0b.txt\0\0"s, {u"C:\\a.txt", u"C:\\b.txt"}},
        // A joined path past 259 units is left out, not cut.
        {u"C:\\Docs\\deeper\0"s + long_name + u"\0ok.txt\0\0"s, {u"C:\\Docs\\deeper\\ok.txt"}},
        {u"\0"s, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(picked_paths(c.buffer), c.paths);
    }
    // Trailing backslashes are trimmed, but a drive root keeps its own; a root has no folder name,
    // and a UNC share's own name is the share.
    EXPECT_EQ(trim_folder_path(u"C:\\Users\\Photos\\\\"), u"C:\\Users\\Photos");
    EXPECT_EQ(trim_folder_path(u"C:\\"), u"C:\\");
    EXPECT_EQ(folder_own_name(u"C:\\Users\\Photos"), u"Photos");
    EXPECT_EQ(folder_own_name(u"C:\\"), u"");
    EXPECT_EQ(folder_own_name(u"\\\\nas\\share"), u"share");
}

}  // namespace
}  // namespace hub::drive

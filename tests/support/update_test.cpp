// Self-update's rules: the release answers, the choice of build, where it comes from and whether
// the sync token goes along, the downloaded file's check, and the restart's command line.
#include "hub/support/update.h"

#include <gtest/gtest.h>

#include <string>

namespace hub::support {
namespace {

const std::string kDigest(64, 'a');
const std::string kOther = std::string(63, 'b') + "c";

std::optional<Release> manifest_of(const std::string& json) {
    const auto doc = hub::core::json_parse_document(json);
    return doc ? manifest_release(&doc->root()) : std::nullopt;
}
std::optional<Release> meta_of(const std::string& json) {
    const auto doc = hub::core::json_parse_document(json);
    return doc ? meta_release(&doc->root()) : std::nullopt;
}

TEST(UpdateRelease, BuildsAreWholeNumbersAndTextsMustBeStrings) {
    struct Case {
        const char* build;
        std::int64_t want;
    };
    for (const Case& c : {Case{"512", 512}, Case{"\"512\"", 512}, Case{"511.9", 511}, Case{"\"5.4.2\"", 5},
                          Case{"\"1.10\"", 1}, Case{"99999999999999999999999", INT64_MAX}, Case{"null", 0},
                          Case{"-3", -3}}) {
        const auto r = manifest_of(std::string(R"({"ok":true,"windows":{"build":)") + c.build + "}}");
        ASSERT_TRUE(r) << c.build;
        EXPECT_EQ(r->build, c.want) << c.build;
    }
    const auto r = manifest_of(R"({"ok":true,"windows":{"build":512,"exe_sha256":7,"update_exe_url":["x"]}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sha256, "");
    EXPECT_EQ(r->url, "");

    // The manifest needs "ok" and a "windows" object; meta takes its top level without one.
    EXPECT_FALSE(manifest_of(R"({"ok":false,"windows":{"build":512}})"));
    EXPECT_FALSE(manifest_of(R"({"ok":true,"build":512})"));
    EXPECT_EQ(meta_of(R"({"ok":true,"build":513,"exe_sha256":"x"})")->build, 513);
    EXPECT_EQ(meta_of(R"({"ok":true,"build":513,"windows":{"build":514}})")->build, 514);
    EXPECT_FALSE(meta_of(R"({"build":513})"));
}

TEST(UpdateRelease, DigestsAreSixtyFourHexDigitsInEitherCase) {
    EXPECT_TRUE(valid_digest(kDigest));
    EXPECT_TRUE(valid_digest(std::string(32, 'A') + std::string(32, '0')));
    for (const std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string()}) {
        EXPECT_FALSE(valid_digest(bad)) << bad;
    }
}

TEST(UpdateChoice, TheNewestBuildWithADigestIsFetchedOnce) {
    const Release newer{512, kDigest, "https://cdn.example/new.exe"};
    const Release meta511{511, kOther, ""};
    CheckContext manual{true, {}, {}};
    CheckContext automatic{false, {}, {}};
    struct Case {
        const char* name;
        std::optional<Release> manifest;
        bool manifest_parsed;
        std::optional<Release> meta;
        bool meta_parsed;
        CheckContext context;
        CheckOutcome want;
        std::int64_t build;
    };
    const Case cases[] = {
        {"manifest 512 suffices", newer, true, std::nullopt, false, manual, CheckOutcome::Download, 512},
        {"manifest 511 with a bad digest, meta 511", Release{511, std::string(63, 'a'), ""}, true, meta511, true, manual,
         CheckOutcome::Download, 511},
        {"meta equal to a manifest with a digest does not replace it", Release{505, kDigest, ""}, true,
         Release{505, kOther, ""}, true, manual, CheckOutcome::Latest, 0},
        {"meta older than the manifest", Release{520, "", ""}, true, Release{515, kDigest, ""}, true, manual,
         CheckOutcome::Latest, 0},
        {"both at 510", Release{510, kDigest, ""}, true, Release{510, kDigest, ""}, true, manual, CheckOutcome::Latest, 0},
        {"a lower build is never fetched", Release{509, kDigest, ""}, true, std::nullopt, true, manual,
         CheckOutcome::Latest, 0},
        {"neither answered", std::nullopt, false, std::nullopt, false, manual, CheckOutcome::Unreachable, 0},
        {"meta alone", std::nullopt, false, Release{600, kDigest, ""}, true, automatic, CheckOutcome::Download, 600},
        {"the running file's digest", newer, true, std::nullopt, false, CheckContext{false, std::string(64, 'A'), {}},
         CheckOutcome::Latest, 0},
        {"failed this run, automatic", newer, true, std::nullopt, false, CheckContext{false, {}, {kDigest}},
         CheckOutcome::Latest, 0},
        {"failed this run, manual tries again", newer, true, std::nullopt, false, CheckContext{true, {}, {kDigest}},
         CheckOutcome::Download, 512},
    };
    for (const Case& c : cases) {
        const CheckDecision d = decide_update(c.manifest, c.manifest_parsed, c.meta, c.meta_parsed, c.context);
        EXPECT_EQ(d.outcome, c.want) << c.name;
        if (d.outcome == CheckOutcome::Download) {
            EXPECT_EQ(d.release.build, c.build) << c.name;
        } else {
            EXPECT_EQ(d.text, d.outcome == CheckOutcome::Unreachable ? update_text::kUnreachable : update_text::kLatest)
                << c.name;
        }
    }
    EXPECT_FALSE(manifest_suffices(Release{512, std::string(63, 'a'), ""}));
    EXPECT_TRUE(manifest_suffices(newer));
}

TEST(UpdateDownload, TheTokenGoesOnlyToTheServiceItself) {
    const std::string base = "https://cloud.example:8443";
    EXPECT_EQ(update_download_url(Release{512, kDigest, ""}, base), base + "/cloud_desktop.php?update_win_exe=1");
    EXPECT_EQ(update_download_url(Release{512, kDigest, "/dl/new.exe"}, base), "/dl/new.exe");
    EXPECT_EQ(update_download_url(Release{512, kDigest, std::string(600, 'x')}, base).size(), 511u);
    struct Case {
        const char* url;
        bool token;
    };
    for (const Case& c : {Case{"/downloads/TovixCloud.exe", true}, Case{"https://cloud.example:8443/x", true},
                          Case{"HTTPS://Cloud.Example:8443/x", true}, Case{"https://cloud.example/x", false},
                          Case{"http://cloud.example:8443/x", false}, Case{"https://evil.example:8443/x", false},
                          Case{"//evil.example/x", false}, Case{"https://cloud.example:8443@evil.example/x", false},
                          Case{"file:///c:/x.exe", false}, Case{"", false}}) {
        EXPECT_EQ(sends_token_to(c.url, base), c.token) << c.url;
    }
    EXPECT_TRUE(sends_token_to("http://127.0.0.1/a", "http://127.0.0.1:80"));
}

TEST(UpdateDownload, TheFileMustBeTheAnnouncedImage) {
    const std::string upper = std::string(64, 'A');
    EXPECT_TRUE(update_file_matches(16'384, "MZ\x90", kDigest, upper));
    EXPECT_FALSE(update_file_matches(16'383, "MZ", kDigest, kDigest));
    EXPECT_FALSE(update_file_matches(20'000, "ZM", kDigest, kDigest));
    EXPECT_FALSE(update_file_matches(20'000, "MZ", kOther, kDigest));
    EXPECT_FALSE(update_file_matches(20'000, "MZ", "", ""));
}

TEST(UpdateRestart, CommandLineAndFileNames) {
    EXPECT_EQ(restart_command_line(u"C:\\Tovix\\TovixCloud.exe", false), u"\"C:\\Tovix\\TovixCloud.exe\" --updated");
    EXPECT_EQ(restart_command_line(u"C:\\T.exe", true), u"\"C:\\T.exe\" --updated --minimized");
    EXPECT_TRUE(restart_command_line(std::u16string(320, u'a'), false).empty());
    EXPECT_EQ(update_download_name(u"C:\\T.exe", 4294967295u), u"C:\\T.exe.upd.4294967295");
    EXPECT_EQ(previous_program_name(u"C:\\T.exe"), u"C:\\T.exe.old");
}

}  // namespace
}  // namespace hub::support

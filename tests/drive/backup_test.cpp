// Folder backup's rules: names, labels, cloud paths, the check_existing exchange and the texts.
#include <gtest/gtest.h>

#include "hub/drive/backup.h"

namespace {

using namespace hub::drive;

// Forbidden Windows name characters (colon, question mark, quote, star, both slashes, angle
// brackets, bar) each become a hyphen. An empty name falls back to "WindowsPC". Non-ASCII UTF-8
// bytes pass through unchanged.
TEST(Backup, ComputerNameAndLabels) {
    const std::pair<const char*, const char*> names[] = {
        {"OFFICE:PC?1", "OFFICE-PC-1"}, {"a\"b*c/d<e>f\\g|h", "a-b-c-d-e-f-g-h"}, {"", "WindowsPC"}, {"K\xC3\xBC" "che", "K\xC3\xBC" "che"}};
    for (const auto& [raw, ruled] : names) EXPECT_EQ(backup_computer_name(raw), ruled) << raw;

    // A label is the last path component. A trailing separator is ignored and forward slashes work
    // too. A drive root or a bare UNC share such as \\nas\share has no folder name of its own, so
    // it becomes "CustomFolder". A folder beneath the share keeps its name.
    const std::pair<const char*, const char*> labels[] = {
        {"D:\\Work\\Photos", "Photos"}, {"D:\\Work\\Photos\\", "Photos"}, {"E:\\", "CustomFolder"},
        {"\\\\nas\\share", "CustomFolder"}, {"\\\\nas\\share\\Scans", "Scans"}, {"D:/Work/Music", "Music"}};
    for (const auto& [path, label] : labels) EXPECT_EQ(custom_folder_label(path), label) << path;

    // Documents, D:\Work\Photos, E:\Photos, a custom D:\Documents and two drive roots.
    std::vector<std::string> taken = {"Documents", "Photos", "photos", "Documents", "CustomFolder", "CustomFolder", "Photos (2)"};
    // First occurrences keep their labels, and later clashes get " (2)" appended. The second
    // "Documents" becomes "Documents (2)". "photos" clashes with "Photos" ignoring case, so it
    // gets the suffix but keeps its own case. The existing "Photos (2)" then clashes with the
    // "photos (2)" just made, so another suffix is appended rather than the number being raised.
    make_labels_unique(taken);
    EXPECT_EQ(taken, (std::vector<std::string>{"Documents", "Photos", "photos (2)", "Documents (2)", "CustomFolder",
                                               "CustomFolder (2)", "Photos (2) (2)"}));
}

TEST(Backup, CloudPathsNeverCutIntoOneAnother) {
    EXPECT_EQ(backup_parent_path("OFFICE-PC-1", "Documents"), "/PC Backups/OFFICE-PC-1/Documents");
    // The 200-byte computer name is cut to 120 bytes. With the separating slash and the one-byte
    // label, the result is 12 + 120 + 2 bytes.
    EXPECT_EQ(backup_parent_path(std::string(200, 'c'), "L").size(), std::string("/PC Backups/").size() + 120 + 2);
    EXPECT_EQ(backup_full_path("/PC Backups/PC/Documents", "a/b.txt"), "/PC Backups/PC/Documents/a/b.txt");
    const std::string parent = "/PC Backups/PC/Documents";
    // The parent is 24 bytes, so this relative path makes parent + "/" + rel exactly
    // kBackupCloudPathBytes long, which is accepted. The next case is one byte longer and is
    // refused.
    EXPECT_TRUE(backup_full_path(parent, std::string(kBackupCloudPathBytes - parent.size() - 1, 'x')));
    EXPECT_FALSE(backup_full_path(parent, std::string(kBackupCloudPathBytes - parent.size(), 'x'))) << "past 767 bytes";
    // An overlong relative path is refused as a whole; no shortened path comes back.
    EXPECT_FALSE(backup_full_path(parent, std::string(761, 'x'))) << "a cut name";
    // An empty relative path is refused, so no file can map onto the backup folder path itself.
    EXPECT_FALSE(backup_full_path(parent, ""));
}

// Every item gets the same hash, size and time, so only their paths differ between items.
std::vector<BackupItem> items(std::initializer_list<const char*> paths) {
    std::vector<BackupItem> out;
    for (const char* p : paths) {
        BackupItem item;
        item.full_path = p;
        item.sha256 = std::string(64, 'a');
        item.size = 12;
        item.mtime = 1'700'000'000;
        out.push_back(item);
    }
    return out;
}

TEST(Backup, CheckExistingBodyAndMarking) {
    // The quotes in the first path check that rel_path is JSON-escaped. The body keeps the items'
    // order and sends each full_path as rel_path.
    std::vector<BackupItem> batch = items({"/PC Backups/PC/Documents/a \"q\".txt", "/PC Backups/PC/Documents/b.txt"});
    EXPECT_EQ(check_existing_body(batch),
              "{\"items\":[{\"rel_path\":\"/PC Backups/PC/Documents/a \\\"q\\\".txt\",\"size_bytes\":12,\"sha256\":\"" +
                  std::string(64, 'a') + "\",\"client_mtime\":1700000000},{\"rel_path\":\"/PC Backups/PC/Documents/b.txt\","
                  "\"size_bytes\":12,\"sha256\":\"" + std::string(64, 'a') + "\",\"client_mtime\":1700000000}]}");

    struct Case {
        const char* answer;
        std::vector<bool> marked;  // of a, b, b
    };
    // A path differing only in case still matches. One listed path marks only the first of two
    // duplicate items, while listing it twice marks both, so each entry marks at most one item.
    // Any of the following marks nothing: ok false, a non-array list, non-string or foreign
    // entries, or a top-level array.
    const Case cases[] = {
        {R"({"ok":true,"unchanged_paths":["/pc backups/PC/DOCUMENTS/B.TXT"]})", {false, true, false}},
        {R"({"ok":true,"unchanged_paths":["/PC Backups/PC/Documents/b.txt","/PC Backups/PC/Documents/b.txt"]})", {false, true, true}},
        {R"({"ok":false,"unchanged_paths":["/PC Backups/PC/Documents/b.txt"]})", {false, false, false}},
        {R"({"ok":true,"unchanged_paths":"/PC Backups/PC/Documents/b.txt"})", {false, false, false}},
        {R"({"ok":true,"unchanged_paths":[7,null,"/elsewhere/b.txt"]})", {false, false, false}},
        {R"([1,2])", {false, false, false}},
    };
    for (const Case& c : cases) {
        std::vector<BackupItem> twins =
            items({"/PC Backups/PC/Documents/a.txt", "/PC Backups/PC/Documents/b.txt", "/PC Backups/PC/Documents/b.txt"});
        const auto doc = hub::core::json_parse_document(c.answer);
        ASSERT_TRUE(doc) << c.answer;
        (void)mark_unchanged(twins, &doc->root());
        EXPECT_EQ((std::vector<bool>{twins[0].unchanged, twins[1].unchanged, twins[2].unchanged}), c.marked) << c.answer;
    }
    // A null answer marks nothing and counts zero.
    EXPECT_EQ(mark_unchanged(batch, nullptr), 0u);
}

TEST(Backup, TextsAndTheRefusalStop) {
    BackupTally tally;
    tally.uploaded = 5;
    // Hour and minute are zero-padded, so 9 and 5 give "09:05".
    EXPECT_EQ(last_backup_line(9, 5, tally), "Last backup 09:05 \xE2\x80\xA2 5 uploaded, 0 unchanged");
    // miss takes a reason and an optional count, so 1 + 2 = 3 files appear as not backed up. The
    // bracket names "in use", the reason of the first call, even though the second call counted
    // more.
    tally.miss("in use");
    tally.miss("Not enough space left in your Cloud Vault.", 2);
    EXPECT_EQ(last_backup_line(23, 59, tally),
              "Last backup 23:59 \xE2\x80\xA2 5 uploaded, 0 unchanged \xE2\x80\xA2 3 not backed up (in use)");
    EXPECT_EQ(backup_progress_text(3, 7, "report.docx"), "Backing up (3/7): report.docx...");

    // After refused, refused, uploaded, refused, refused, the streak stands at two and stop() is
    // false. The upload reset it, otherwise four refusals would already be counted. A third
    // refusal in a row makes stop() true.
    RefusalStreak streak;
    streak.refused();
    streak.refused();
    streak.uploaded();
    streak.refused();
    streak.refused();
    EXPECT_FALSE(streak.stop()) << "only refusals in a row count";
    streak.refused();
    EXPECT_TRUE(streak.stop());
}

}  // namespace

// The sync pass in fixed situations, on the simulated disk and vault: each test sets up what a
// person would have, runs passes, and checks both sides, the requests and the index.
#include <gtest/gtest.h>

#include <algorithm>

#include "hub/drive/local_path.h"
#include "hub/drive/sync_pass.h"
#include "common/sync_sim.h"

namespace hub::drive {
namespace {

using test::sim::Node;
using test::sim::Pc;
using test::sim::Vault;

// A fixture with a simulated vault and a PC whose disk root is a fixed Windows-style path. Helpers
// translate cloud paths to disk paths and read both sides.
class SyncPass : public testing::Test {
protected:
    std::u16string at(std::string_view cloud) const {
        std::u16string rel = *utf8_to_utf16(cloud);
        std::replace(rel.begin(), rel.end(), u'/', u'\\');
        return pc_.disk.root() + rel;
    }
    // Returns nullopt both for a missing path and for a folder.
    std::optional<std::string> local(std::string_view cloud) const {
        const Node* n = pc_.disk.node(at(cloud));
        return n && !n->folder ? std::optional<std::string>(n->content) : std::nullopt;
    }
    std::optional<std::string> cloud(std::string_view path) const {
        const test::sim::VaultFile* f = vault_.find(std::string(path));
        return f ? std::optional<std::string>(f->content) : std::nullopt;
    }
    // An empty result from Pc::pass is flagged, and a default PassResult is returned so the test
    // can carry on.
    PassResult pass(Pc& pc) {
        const std::optional<PassResult> result = pc.pass();
        EXPECT_TRUE(result.has_value());
        return result.value_or(PassResult{});
    }
    PassResult pass() { return pass(pc_); }
    // Gives sorted paths so they compare against a fixed list. An absent index yields an empty
    // list.
    std::vector<std::string> indexed() const {
        std::vector<std::string> out;
        for (const IndexEntry& e : pc_.index.value_or(std::vector<IndexEntry>{})) out.push_back(e.rel_path);
        std::sort(out.begin(), out.end());
        return out;
    }
    // A file on both sides, in step after one pass.
    void synced(const std::string& path, const std::string& content) {
        vault_.put(path, content);
        pass();
        ASSERT_EQ(local(path), content);
    }

    // pc_ reads this through a pointer, so a test can set it before a pass. The conflict copy's
    // name is built from it.
    std::uint64_t clock_ = 1'709'648'553;  // 2024-03-05
    // Members are built in declaration order. vault_ and clock_ are declared above pc_, which
    // takes a reference to the first and the address of the second.
    Vault vault_;
    Pc pc_{u"C:\\Users\\me\\Tovix Cloud", vault_, &clock_};
};

TEST_F(SyncPass, EditsTravelBothWaysAndDeletionsFollowTheirGuards) {
    // New here: uploaded and indexed. New in the vault: brought down.
    pc_.disk.write(at("/Notes/todo.txt"), "milk");
    vault_.put("/Letters/bank.pdf", "statement");
    PassResult r = pass();
    EXPECT_EQ(r.uploads, 1);
    EXPECT_EQ(r.downloads, 1);
    EXPECT_EQ(cloud("/Notes/todo.txt"), "milk");
    EXPECT_EQ(local("/Letters/bank.pdf"), "statement");
    // Both files are indexed after one pass.
    EXPECT_EQ(indexed(), (std::vector<std::string>{"/Letters/bank.pdf", "/Notes/todo.txt"}));

    // Edited on one side: the other follows.
    pc_.disk.write(at("/Notes/todo.txt"), "milk, bread");
    vault_.put("/Letters/bank.pdf", "statement 2");
    r = pass();
    EXPECT_EQ(cloud("/Notes/todo.txt"), "milk, bread");
    EXPECT_EQ(local("/Letters/bank.pdf"), "statement 2");

    // Deleted in the vault: an unchanged copy goes to the Recycle Bin, an edited one goes back up.
    synced("/old.txt", "old");
    synced("/kept.txt", "kept");
    // Both are trashed in the vault, but kept.txt is also edited here. Only old.txt should go to
    // the Recycle Bin.
    vault_.trash_path("/old.txt");
    vault_.trash_path("/kept.txt");
    pc_.disk.write(at("/kept.txt"), "kept, edited");
    r = pass();
    EXPECT_EQ(local("/old.txt"), std::nullopt);
    EXPECT_EQ(pc_.disk.recycle_bin(), std::vector<std::string>{"old"});
    EXPECT_EQ(cloud("/kept.txt"), "kept, edited");

    // Deleted here: to the vault's recycle bin, out of the index.
    pc_.disk.remove(at("/Notes/todo.txt"));
    r = pass();
    EXPECT_EQ(cloud("/Notes/todo.txt"), std::nullopt);
    ASSERT_EQ(vault_.trash_bin().size(), 3u);
    EXPECT_EQ(vault_.trash_bin().back().content, "milk, bread");
    const std::vector<std::string> now_indexed = indexed();
    EXPECT_EQ(std::count(now_indexed.begin(), now_indexed.end(), "/Notes/todo.txt"), 0);
    EXPECT_FALSE(pass().changed_files());
}

TEST_F(SyncPass, FilesMadeBeforeSignInMeetTheVaultWithoutLoss) {
    // No index yet: nothing on either side counts as deleted; a name on both sides keeps both.
    pc_.disk.write(at("/Budget.xlsx"), "made on this PC");
    pc_.disk.write(at("/Only here.txt"), "here");
    vault_.put("/Budget.xlsx", "made elsewhere");
    vault_.put("/Only there.txt", "there");
    // With no index, a name on both sides is a conflict rather than an edit or a deletion.
    pass();
    EXPECT_EQ(cloud("/Only here.txt"), "here");
    EXPECT_EQ(local("/Only there.txt"), "there");
    EXPECT_EQ(local("/Budget.xlsx"), "made elsewhere");
    EXPECT_EQ(cloud("/Budget.xlsx"), "made elsewhere");
    bool kept = false;
    for (const std::u16string& path : pc_.disk.files()) kept |= pc_.disk.node(path)->content == "made on this PC";
    EXPECT_TRUE(kept);
    // Four files: the two single-side files, Budget.xlsx, and the copy of the local version.
    EXPECT_EQ(vault_.files().size(), 4u);
    EXPECT_TRUE(pc_.disk.recycle_bin().empty());
    EXPECT_TRUE(vault_.trash_bin().empty());
}

TEST_F(SyncPass, TwentyOneLocalDeletionsSendNothingAndComeBack) {
    for (int i = 0; i < 21; ++i) vault_.put("/Many/f" + std::to_string(i) + ".txt", "x" + std::to_string(i));
    pass();
    // Round 0 runs with the shield off and round 1 with it on. Both rounds must keep the 21 files,
    // and only round 1 raises the notice and leaves the index untouched.
    for (int shield = 0; shield < 2; ++shield) {
        SCOPED_TRACE(shield);
        pc_.ransomware_shield = shield == 1;
        const auto index_before = pc_.index;
        pc_.disk.remove(at("/Many"));
        const PassResult r = pass();
        EXPECT_EQ(vault_.trash_bin().size(), 0u);
        EXPECT_EQ(r.downloads, 21);
        EXPECT_EQ(local("/Many/f20.txt"), "x20");
        if (shield) {
            ASSERT_EQ(r.notices.size(), 1u);
            EXPECT_EQ(r.notices[0].kind, 1);
            EXPECT_EQ(r.notices[0].text, "Mass-Delete Canary Shield paused deletion of 21 missing files \u2014 Cloud Vault safe!");
            EXPECT_EQ(pc_.index, index_before);
        }
    }
    // Twenty go.
    for (int i = 0; i < 20; ++i) pc_.disk.remove(at("/Many/f" + std::to_string(i) + ".txt"));
    pass();
    EXPECT_EQ(vault_.trash_bin().size(), 20u);
}

TEST_F(SyncPass, AVaultThatLooksEmptiedDeletesNothingHere) {
    for (int i = 0; i < 30; ++i) vault_.put("/Docs/f" + std::to_string(i) + ".txt", "x" + std::to_string(i));
    pass();
    const auto index_before = pc_.index;
    // All 30 vanish from the vault at once. The pass deletes nothing locally and raises the notice
    // instead.
    for (int i = 0; i < 30; ++i) vault_.trash_path("/Docs/f" + std::to_string(i) + ".txt");
    const PassResult r = pass();
    EXPECT_EQ(r.deletions, 0);
    EXPECT_EQ(local("/Docs/f29.txt"), "x29");
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].text,
              "Mass-Delete Canary Shield paused deletion of 30 local files missing from the Cloud Vault \u2014 your files were kept!");
    EXPECT_EQ(pc_.index, index_before);
    // A few real deletions still go, into the Recycle Bin.
    for (int i = 0; i < 30; ++i) vault_.put("/Docs/f" + std::to_string(i) + ".txt", "x" + std::to_string(i));
    pass();
    vault_.trash_path("/Docs/f0.txt");
    EXPECT_EQ(pass().deletions, 1);
    EXPECT_EQ(pc_.disk.recycle_bin(), std::vector<std::string>{"x0"});
}

TEST_F(SyncPass, BothEditedKeepsBothAsAConflictCopy) {
    synced("/Budget.xlsx", "v0");
    pc_.disk.write(at("/Budget.xlsx"), "mine");
    vault_.put("/Budget.xlsx", "theirs");
    // Set just before the pass, so that the copy's name below is fixed.
    clock_ = 1'709'648'553;  // 14:22:33 on the pass's clock
    const PassResult r = pass();
    const std::string copy = "/Budget (Conflict 2024-03-05 142233).xlsx";
    EXPECT_EQ(local("/Budget.xlsx"), "theirs");
    EXPECT_EQ(local(copy), "mine");
    EXPECT_EQ(cloud(copy), "mine");
    EXPECT_EQ(cloud("/Budget.xlsx"), "theirs");
    // The one upload is the conflict copy.
    EXPECT_EQ(r.uploads, 1);
    EXPECT_FALSE(pass().changed_files());

    // While the original cannot be replaced, one copy is enough however many passes run.
    pc_.disk.write(at("/Budget.xlsx"), "mine again");
    vault_.put("/Budget.xlsx", "theirs again");
    // Every download now fails, so the original is never replaced and each pass still sees both
    // sides changed.
    pc_.service.faults = [](test::sim::Call c) {
        return c == test::sim::Call::Download ? test::sim::Fault::Fail : test::sim::Fault::None;
    };
    for (int i = 0; i < 3; ++i) pass();
    int copies = 0;
    for (const std::u16string& path : pc_.disk.files()) copies += path.find(u"(Conflict") != std::u16string::npos;
    // Two copies: the earlier one and a single new one, even after three passes.
    EXPECT_EQ(copies, 2);
    pc_.service.faults = nullptr;
    pass();
    EXPECT_EQ(local("/Budget.xlsx"), "theirs again");
}

TEST_F(SyncPass, CloudOnlyFilesComeDownWholeOrAsStubs) {
    // The 4,000,000-byte file comes down whole. The 6,000,000-byte one becomes a stub unless
    // pinned.
    const std::string small(4'000'000, 's'), large(6'000'000, 'l');
    vault_.put("/small.bin", small);
    vault_.put("/large.bin", large);
    vault_.put("/pinned.bin", large + "p");
    pc_.disk.pin_record.insert("/pinned.bin");
    for (int i = 0; i < 151; ++i) vault_.put("/Many/" + std::to_string(1000 + i) + ".txt", "m");
    PassResult r = pass();
    // 151 small files plus small.bin and pinned.bin make 153 downloads. 150 come in this pass and
    // 3 in the next; large.bin stays a stub.
    EXPECT_EQ(r.downloads, 150);
    EXPECT_EQ(local("/small.bin"), small);
    EXPECT_EQ(local("/large.bin"), std::nullopt);
    const std::optional<std::string> stub = local("/large.bin.tovixcloud");
    ASSERT_TRUE(stub);
    EXPECT_NE(stub->find("\"rel_path\": \"/large.bin\""), std::string::npos) << *stub;
    EXPECT_EQ(pass().downloads, 3) << "the rest next pass";
    EXPECT_EQ(local("/pinned.bin"), large + "p");

    // A stub follows its cloud file: rewritten when it changes, gone when it goes.
    vault_.put("/large.bin", large + "2");
    pass();
    // A changed cloud file rewrites its stub.
    EXPECT_NE(local("/large.bin.tovixcloud"), stub);
    vault_.trash_path("/large.bin");
    r = pass();
    EXPECT_EQ(local("/large.bin.tovixcloud"), std::nullopt);
    // Removing the stub counts as a deletion.
    EXPECT_EQ(r.deletions, 1);
}

TEST_F(SyncPass, NamesTheEngineNeverSyncsStayPut) {
    // Temporary, dot, thumbnail, part and owner-file names, none of which may be uploaded.
    for (const char* name : {"/x.tmp.bak", "/.gitignore", "/thumbs.db", "/a.part.3", "/~$port.docx"}) {
        pc_.disk.write(at(name), "local");
    }
    pc_.disk.write(at("/secret.txt"), "hidden here");
    // A hidden local file keeps its content even though the vault holds a different version under
    // the same path.
    pc_.disk.node_mut(at("/secret.txt"))->attributes = kAttrHidden;
    vault_.put("/secret.txt", "in the vault");
    synced("/Report.docx", "report");
    // The report must come from the owner file alone, not from the file being held.
    pc_.disk.node_mut(at("/Report.docx"))->held_open = false;
    pass();
    // Only secret.txt and Report.docx, both put there by the test.
    EXPECT_EQ(vault_.files().size(), 2u) << "nothing but the vault's own two";
    EXPECT_EQ(local("/secret.txt"), "hidden here");
    // The owner file marks Report.docx open.
    ASSERT_FALSE(vault_.opened_files_bodies.empty());
    EXPECT_EQ(vault_.opened_files_bodies.back(),
              "{\"open_files\":[{\"file_uid\":\"" + vault_.find("/Report.docx")->file_uid +
                  "\",\"rel_path\":\"/Report.docx\",\"app_hint\":\"Microsoft Word\"}]}");
    // Closed: the report is cleared once.
    pc_.disk.remove(at("/~$port.docx"));
    pass();
    EXPECT_EQ(vault_.opened_files_bodies.back(), "{\"open_files\":[]}");
    // After the clearing report, a further pass sends no report at all.
    const std::size_t sent = vault_.opened_files_bodies.size();
    pass();
    EXPECT_EQ(vault_.opened_files_bodies.size(), sent);
}

TEST_F(SyncPass, ASuspiciousFileStopsDeletionsAndRaisesTheAlert) {
    pc_.ransomware_shield = true;
    synced("/a.txt", "a");
    pc_.disk.remove(at("/a.txt"));
    // A deletion and a suspicious file in the same pass. Neither the upload nor the trash may go
    // out.
    pc_.disk.write(at("/report.docx.locked"), "????");
    const PassResult r = pass();
    EXPECT_EQ(cloud("/report.docx.locked"), std::nullopt);
    EXPECT_EQ(cloud("/a.txt"), "a");
    EXPECT_TRUE(vault_.trash_bin().empty());
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].text, "Ransomware Shield blocked suspicious file (report.docx.locked) \u2014 Cloud Vault protected!");
}

TEST_F(SyncPass, WhatTheWalkCouldNotReadIsNeverTakenForDeleted) {
    for (int i = 0; i < 3; ++i) synced("/Deep/f" + std::to_string(i) + ".txt", "x");
    const auto index_before = pc_.index;
    // The walk cannot read /Deep. Its three indexed files must not be read as deleted.
    pc_.disk.unreadable.insert(at("/Deep"));
    const PassResult r = pass();
    EXPECT_TRUE(vault_.trash_bin().empty());
    EXPECT_EQ(r.downloads + r.uploads + r.deletions, 0);
    EXPECT_EQ(pc_.index, index_before) << "its lines stay";
    pc_.disk.unreadable.clear();
    EXPECT_FALSE(pass().changed_files());
}

TEST_F(SyncPass, APartialManifestChangesNothing) {
    // With two items per page, five files need three pages. The fault fails the second page
    // request.
    vault_.page_size = 2;
    for (int i = 0; i < 5; ++i) synced("/f" + std::to_string(i) + ".txt", "x" + std::to_string(i));
    const auto index_before = pc_.index;
    int pages = 0;
    pc_.service.faults = [&](test::sim::Call c) {
        return c == test::sim::Call::ManifestPage && ++pages == 2 ? test::sim::Fault::Fail : test::sim::Fault::None;
    };
    pc_.disk.write(at("/new.txt"), "new");
    const std::optional<PassResult> r = pc_.pass();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ran);
    // Nothing ran and the index is not saved, so the new local file is not uploaded either.
    EXPECT_FALSE(r->save_index);
    EXPECT_EQ(pc_.index, index_before);
    EXPECT_EQ(local("/f4.txt"), "x4");
    EXPECT_EQ(cloud("/new.txt"), std::nullopt);
}

TEST_F(SyncPass, HostileCloudPathsStayInTheCloud) {
    for (const char* path : {"/../evil.txt", "/C:/x.txt", "/CON", "/a:stream.txt", "/dir/../../up.txt", "/nul.txt"}) {
        ManifestItem item;
        item.file_uid = "h" + std::string(path);
        item.rel_path = path;
        // Fake hashes are enough here, because these items must never be downloaded.
        item.cloud_hash = item.agreed_hash = "abc";
        vault_.extra_items.push_back(item);
    }
    // Case twins: the first holds the path.
    ManifestItem twin;
    twin.file_uid = "twin";
    twin.rel_path = "/README.TXT";
    twin.cloud_hash = twin.agreed_hash = "def";
    // /readme.txt is put first, so the later "/README.TXT" twin is dropped.
    vault_.put("/readme.txt", "first");
    vault_.extra_items.push_back(twin);
    vault_.put("/fine.txt", "fine");
    pass();
    // No write may land outside the root. Only readme.txt and fine.txt reach the disk.
    EXPECT_TRUE(pc_.disk.outside_writes.empty());
    EXPECT_EQ(local("/fine.txt"), "fine");
    EXPECT_EQ(pc_.disk.files().size(), 2u);
    EXPECT_EQ(indexed(), (std::vector<std::string>{"/fine.txt", "/readme.txt"}));
}

TEST_F(SyncPass, AColleaguesRequestIsShownOnceInThreeMinutes) {
    // Given through the vault's first page.
    struct Requests : test::sim::Service {
        using Service::Service;
        // Adds the same unlock request to every page this service returns.
        std::optional<ManifestPage> manifest_page(std::int64_t after) override {
            auto page = Service::manifest_page(after);
            if (page) page->unlock = UnlockRequest{"Sam", "Plan.docx"};
            return page;
        }
    };
    Requests service(vault_, pc_.disk);
    // Calls run_sync_pass directly, so the test controls the tick and last_unlock_notice.
    PassInput in;
    in.root = pc_.disk.root();
    in.signed_in = true;
    in.tick = 1'000'000;
    PassResult r = run_sync_pass(in, pc_.disk, service);
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].kind, 0);
    EXPECT_EQ(r.notices[0].text, "Sam requested you save & close \"Plan.docx\" so they can edit it.");
    // The time of the shown notice is fed back. At exactly 180,000 ticks later it stays quiet, and
    // one tick more shows it again.
    in.last_unlock_notice = r.unlock_notice_at;
    in.tick += 180'000;
    EXPECT_TRUE(run_sync_pass(in, pc_.disk, service).notices.empty());
    in.tick += 1;
    EXPECT_EQ(run_sync_pass(in, pc_.disk, service).notices.size(), 1u);
}

TEST_F(SyncPass, AnEditDuringADownloadSurvives) {
    synced("/doc.txt", "v0");
    vault_.put("/doc.txt", "v1");
    // The person saves while the pass fetches the cloud version.
    struct Racing : test::sim::Service {
        // Writes to the file on each download before delegating, so the disk changes between the
        // pass's look and the fetch.
        Racing(Vault& v, test::sim::Disk& d, std::u16string p) : Service(v, d), disk(d), path(std::move(p)) {}
        std::optional<std::string> download(std::string_view uid, const std::u16string& to,
                                            const std::optional<FileState>& replace) override {
            disk.write(path, "edited meanwhile");
            return Service::download(uid, to, replace);
        }
        test::sim::Disk& disk;
        std::u16string path;
    };
    Racing service(vault_, pc_.disk, at("/doc.txt"));
    PassInput in;
    in.root = pc_.disk.root();
    in.signed_in = true;
    // The index from pc_ lets this pass know v0 was the common base.
    in.index = pc_.index;
    (void)run_sync_pass(in, pc_.disk, service);
    EXPECT_EQ(local("/doc.txt"), "edited meanwhile");
    // The next passes keep both.
    pass();
    pass();
    EXPECT_EQ(cloud("/doc.txt"), "v1");
    bool kept = false;
    for (const std::u16string& path : pc_.disk.files()) kept |= pc_.disk.node(path)->content == "edited meanwhile";
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace hub::drive

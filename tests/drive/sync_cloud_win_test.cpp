// Sync passes end to end: the pass the sync thread runs, in this process, over a sync root of its
// own (marked for a fresh localcloud account) and that account's vault, with the index in a data
// folder of its own. Both sides and localcloud's request log are checked.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "hub/core/file_hash_win.h"
#include "hub/core/json.h"
#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/local_index.h"
#include "hub/drive/on_demand_win.h"
#include "hub/drive/sync_engine_win.h"
#include "hub/drive/sync_root.h"
#include "hub/service/transport_win.h"
#include "common/localcloud_win.h"
#include "common/process_win.h"
#include "common/test_env.h"

namespace hub::drive {
namespace {

using namespace std::chrono_literals;
using core::json_get_string;
using core::json_lookup;
using test::eventually;
using test::localcloud;
using test::test_api;
using test::sha256_hex;



// A fixture that gives each test a new localcloud account, a data folder under dir_ for the index,
// and a profile sandbox whose sync root carries a marker naming that account. Its helpers put
// files in the vault, look items up, run passes, and search localcloud's request log.
class SyncCloud : public testing::Test {
protected:
    // The order matters: the account must exist before its token and uid go into the settings and
    // the root marker, and the data folder, service URL and token must all be set before any pass
    // runs.
    void SetUp() override {
        // An empty URL means the process was not started with a localcloud server, so every later
        // request would fail. Stopping here gives one clear message instead.
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        // Clears faults left by an earlier test so that the account request below is not delayed
        // or failed.
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        // An account of its own: no vault files left by another test.
        email_ = "sync." + std::to_string(GetTickCount64()) + "." +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + "@example.com";
        // The answer carries the token at its top level and account_uid under "account". Both fall
        // back to an empty string when absent.
        const auto answer = test_api("accounts", R"({"email":")" + email_ + R"(","name":"Sync Pass"})");
        ASSERT_TRUE(answer);
        token_ = std::string(json_get_string(&answer->root(), "token", ""));
        uid_ = std::string(json_get_string(json_lookup(&answer->root(), "account"), "account_uid", ""));
        // The index is written under dir_/data, which is where the tests later read
        // synced_local_index.tsv.
        core::use_data_folder((dir_.path() / "data").wstring());
        test::use_service_url(localcloud().plain);
        test::use_sync_token(token_);
        {
            // The settings block is changed only while state_lock is held. The shield is switched
            // on so that the mass-delete and suspicious-file notices can appear in these tests.
            core::Lock lock(core::state_lock());
            core::settings_block().account_uid = uid_;
            core::settings_block().customer_email = email_;
            core::settings_block().ransomware_shield = true;
        }
        // This points the profile lookup at the sandbox, so the sync root becomes the sandbox's
        // folder. TearDown unsets it so that it does not leak into the next test.
        SetEnvironmentVariableW(core::kProfileDirOverride, profile_.path().c_str());
        root_ = profile_.path() + L"\\Tovix Cloud";
        std::filesystem::create_directories(root_);
        // The marker carries the account uid, the email and a root id. TwoPcs writes the same kind
        // of marker with a different id for each PC.
        test::write_file(root_ + L"\\.tovix-root", root_marker_text({uid_, email_, "root-sync"}));
        // Cleared last, so that checks through logged() only see requests that the test itself
        // causes.
        ASSERT_TRUE(test_api("requests/clear", "{}"));
    }
    // Faults and the token are reset even when a test fails halfway, so a leftover delay or
    // failure cannot reach the next test.
    void TearDown() override {
        test_api("faults/clear", "{}");
        test::use_sync_token("");
        SetEnvironmentVariableW(core::kProfileDirOverride, nullptr);
    }

    // Uploads through the test helper with this account's token and returns the new file uid. An
    // empty uid is recorded as a failure, but the test carries on.
    std::string put(const std::string& cloud_path, std::string_view bytes) {
        std::string uid = test::put_vault_file(token_, cloud_path, bytes);
        EXPECT_FALSE(uid.empty()) << cloud_path;
        return uid;
    }
    // Returns nullopt when the path resolves to no item. The tests use that to mean "trashed" or
    // "never uploaded".
    std::optional<std::string> vault_sha(const std::string& cloud_path) {
        const auto item = resolve_item(cloud_path);
        return item ? std::optional<std::string>(item->sha256) : std::nullopt;
    }
    std::wstring local(const std::wstring& relative) const { return root_ + L"\\" + relative; }
    // A match needs the exact query and the SHA-256 of the exact body. The expected JSON must
    // therefore match byte for byte, including key order and spacing.
    bool logged(std::string_view query, std::string_view body) {
        for (const test::LoggedRequest& r : test::logged_requests()) {
            if (r.query == query && r.body_sha256 == sha256_hex(body)) return true;
        }
        return false;
    }
    // Runs one pass synchronously on this thread. A pass that did not run is flagged, but its
    // result is still returned.
    PassResult pass() {
        PassResult r = run_sync_pass_now();
        EXPECT_TRUE(r.ran);
        return r;
    }

    test::TempDir dir_;
    test::ProfileSandbox profile_;
    std::wstring root_;
    std::string token_, uid_, email_;
};

TEST_F(SyncCloud, EditsAndDeletionsTravelBothWays) {
    // The uid is kept so that the trash request body can be checked later.
    const std::string plan_uid = put("/Docs/plan.txt", "the plan");
    std::filesystem::create_directories(local(L"Notes"));
    ASSERT_TRUE(test::write_file(local(L"Notes\\todo.txt"), "milk"));
    // One file exists only locally and one only in the vault, so the pass makes exactly one upload
    // and one download.
    PassResult r = pass();
    EXPECT_EQ(r.uploads, 1);
    EXPECT_EQ(r.downloads, 1);
    EXPECT_EQ(test::read_file(local(L"Docs\\plan.txt")), "the plan");
    EXPECT_EQ(vault_sha("/Notes/todo.txt"), sha256_hex("milk"));
    // The index names its owner, and both files.
    const std::string index = test::read_file((dir_.path() / "data" / "synced_local_index.tsv").wstring());
    // The index's first line names the owning account. Each entry follows as the cloud path, a
    // tab, and the content hash.
    EXPECT_TRUE(index.starts_with("#owner account_uid=")) << index;
    EXPECT_NE(index.find("/Docs/plan.txt\t" + sha256_hex("the plan")), std::string::npos) << index;
    EXPECT_NE(index.find("/Notes/todo.txt\t" + sha256_hex("milk")), std::string::npos) << index;
    // A second pass over unchanged sides must change nothing, which shows that the index recorded
    // both files.
    EXPECT_FALSE(pass().changed_files());

    // Deleted here: one trash request. Deleted in the vault: the local copy goes to the Recycle Bin.
    ASSERT_TRUE(DeleteFileW(local(L"Docs\\plan.txt").c_str()));
    // Cleared so that only the trash request from the next pass can match.
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    pass();
    EXPECT_TRUE(logged("action=trash", R"({"file_uids":[")" + plan_uid + R"("]})"));
    EXPECT_EQ(vault_sha("/Docs/plan.txt"), std::nullopt);
    // The vault deletion goes straight through the service API, outside any pass, so the next pass
    // finds the item gone from the manifest.
    const std::string todo_uid = resolve_item("/Notes/todo.txt")->file_uid;
    std::int32_t status = 0;
    ASSERT_TRUE(service::api_call("action=trash", R"({"file_uids":[")" + todo_uid + R"("]})", &status));
    r = pass();
    // Deletions counts local files removed because the vault no longer has them.
    EXPECT_EQ(r.deletions, 1);
    EXPECT_FALSE(test::file_exists(local(L"Notes\\todo.txt")));
}

TEST_F(SyncCloud, BothEditedKeepsBothVersionsOnBothSides) {
    // v0 is synced first so that the index holds a common base. Edits on both sides after that
    // count as a conflict.
    put("/Budget.xlsx", "v0");
    pass();
    ASSERT_TRUE(test::write_file(local(L"Budget.xlsx"), "mine"));
    put("/Budget.xlsx", "theirs");
    // The vault's edit keeps the original name here. The local edit moves to a "(Conflict ...)"
    // copy, which is also uploaded.
    pass();
    EXPECT_EQ(test::read_file(local(L"Budget.xlsx")), "theirs");
    std::wstring copy;
    for (const auto& e : std::filesystem::directory_iterator(root_)) {
        // The copy is found by prefix because its timestamp part depends on the time of the pass.
        if (e.path().filename().wstring().starts_with(L"Budget (Conflict ")) copy = e.path().filename().wstring();
    }
    ASSERT_FALSE(copy.empty());
    EXPECT_TRUE(copy.ends_with(L").xlsx"));
    EXPECT_EQ(test::read_file(local(copy)), "mine");
    // The local name with a leading slash is also the copy's cloud path.
    EXPECT_EQ(vault_sha("/" + core::wide_to_utf8(copy)), sha256_hex("mine"));
    // The copy is not seen as new again on the next pass.
    EXPECT_FALSE(pass().changed_files());
}

TEST_F(SyncCloud, AnEditDuringADownloadSurvives) {
    put("/doc.txt", "v0");
    pass();
    put("/doc.txt", "v1");
    // localcloud holds each download for 2000 ms, which leaves room for the edit to land while one
    // is in flight.
    ASSERT_TRUE(test_api("faults", R"({"action":"download","kind":"delay","delay_ms":2000})"));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    // The edit waits, for up to 20 s, until a download request appears in the log, so the write
    // happens during the delayed download and not before it.
    std::thread edit([&] {
        eventually([] {
            for (const test::LoggedRequest& r : test::logged_requests()) {
                if (r.query.starts_with("action=download")) return true;
            }
            return false;
        }, 20s);
        test::write_file(local(L"doc.txt"), "edited meanwhile");
    });
    // This pass blocks on the delayed download while the thread writes.
    pass();
    edit.join();
    // The download must not overwrite a file that changed after the pass looked at it.
    EXPECT_EQ(test::read_file(local(L"doc.txt")), "edited meanwhile");
    ASSERT_TRUE(test_api("faults/clear", "{}"));
    pass();  // now both changed: a conflict copy keeps the edit
    EXPECT_EQ(test::read_file(local(L"doc.txt")), "v1");
    bool kept = false;
    // Any file in the root with the edited bytes counts, whatever name the conflict copy got.
    for (const auto& e : std::filesystem::directory_iterator(root_)) {
        kept |= test::read_file(e.path().wstring()) == "edited meanwhile";
    }
    EXPECT_TRUE(kept);
}

TEST_F(SyncCloud, AFileOpenHereIsReported) {
    const std::string uid = put("/Report.docx", "report");
    pass();
    test::ChildProcess holder;
    // The helper is given the quoted file path and a second argument. It writes a ".held" file
    // beside the target once it has the file.
    ASSERT_TRUE(holder.start(test::build_path(L"hold_file.exe"), L"\"" + local(L"Report.docx") + L"\" 8000"));
    // Waiting for the ".held" file ensures the pass runs only after the file is really held.
    ASSERT_TRUE(eventually([&] { return test::file_exists(local(L"Report.docx.held")); }, 10s));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    pass();
    // The report names the file's uid, its cloud path and an app hint.
    EXPECT_TRUE(logged("action=sync_file_locks",
                       R"({"open_files":[{"file_uid":")" + uid + R"(","rel_path":"/Report.docx","app_hint":"Microsoft Word"}]})"));
    // Waits for the holder to exit, so the next pass finds the file closed.
    holder.wait(20s);
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    pass();
    // Once closed, a single empty open_files list clears the report.
    EXPECT_TRUE(logged("action=sync_file_locks", R"({"open_files":[]})")) << "the report is cleared once";
}

TEST_F(SyncCloud, ManyLocalDeletionsAndASuspiciousFileSendNothing) {
    // Twenty-one files, so that all of them going missing at once trips the mass-delete guard.
    for (int i = 0; i < 21; ++i) put("/Many/f" + std::to_string(i) + ".txt", "x" + std::to_string(i));
    pass();
    // Removing the folder takes all 21 files at once.
    std::filesystem::remove_all(local(L"Many"));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    PassResult r = pass();
    // None are trashed: the guard treats them as missing and downloads them again.
    EXPECT_EQ(r.downloads, 21) << "they come back";
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].text, "Mass-Delete Canary Shield paused deletion of 21 missing files \u2014 Cloud Vault safe!");
    // No trash request may appear at all in this pass.
    for (const test::LoggedRequest& l : test::logged_requests()) EXPECT_NE(l.query, "action=trash");

    // A ransomware-like name: never uploaded, the alert, and no deletion goes out in that pass.
    ASSERT_TRUE(DeleteFileW(local(L"Many\\f0.txt").c_str()));
    ASSERT_TRUE(test::write_file(local(L"report.docx.locked"), "????"));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    r = pass();
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].text, "Ransomware Shield blocked suspicious file (report.docx.locked) \u2014 Cloud Vault protected!");
    for (const test::LoggedRequest& l : test::logged_requests()) {
        EXPECT_NE(l.query, "action=trash");
        EXPECT_FALSE(l.query.starts_with("action=upload")) << l.query;
    }
    // The suspicious file never reached the vault.
    EXPECT_EQ(vault_sha("/report.docx.locked"), std::nullopt);
}

TEST_F(SyncCloud, ACraftedManifestWritesNothingOutsideTheRootAndAPartialOneDeletesNothing) {
    const std::string uid = put("/ok.txt", "fine");
    put("/kept.txt", "kept");
    pass();
    // The index file is kept byte for byte so it can be compared after the failed pass.
    const std::string index_path = core::wide_to_utf8((dir_.path() / "data" / "synced_local_index.tsv").wstring());
    const std::string index_before = test::read_file(core::utf8_to_wide(index_path));
    // Page 1: hostile paths naming a real file, case twins, and more to come; page 2 fails.
    std::string items;
    // The paths are a parent escape, a drive letter, a device name, a colon, a nested escape and a
    // case twin of ok.txt. All of them carry ok.txt's real uid and hash.
    for (const char* path : {"/../evil.txt", "/C:/x.txt", "/CON", "/a:b.txt", "/Dir/../../up.txt", "/OK.TXT"}) {
        items += std::string(items.empty() ? "" : ",") + R"({"id":1,"file_uid":")" + uid + R"(","rel_path":")" + path +
                 R"(","sha256":")" + sha256_hex("fine") + R"(","size_bytes":4})";
    }
    // The first queued fault answers the manifest with one page that has has_more set, so the pass
    // must ask for the next page.
    const std::string answer = R"({"action":"manifest","kind":"status","status":200,"answer":{"ok":true,"has_more":true,)"
                               R"("next_after_id":7,"files":[)" + items + "]}}";
    ASSERT_TRUE(test_api("faults", answer));
    // The next manifest request gets a 500, so the manifest never completes.
    ASSERT_TRUE(test_api("faults", R"({"action":"manifest","kind":"status","status":500})"));
    // Called directly because a pass that does not run is the expected result here.
    const PassResult r = run_sync_pass_now();
    EXPECT_FALSE(r.ran);
    // kept.txt is absent from the only page received. It must not be read as deleted from an
    // incomplete manifest.
    EXPECT_EQ(test::read_file(local(L"kept.txt")), "kept") << "not on page 1, still not deleted";
    EXPECT_EQ(test::read_file(core::utf8_to_wide(index_path)), index_before);
    // "/../evil.txt" would land one level above the root, which is the profile folder.
    EXPECT_FALSE(test::file_exists(profile_.path() + L"\\evil.txt"));
    EXPECT_FALSE(test::file_exists(profile_.path() + L"\\up.txt"));

    // The same page as a whole manifest: the hostile items stay in the cloud, the rest syncs.
    const std::string whole = R"({"action":"manifest","kind":"status","status":200,"answer":{"ok":true,"has_more":false,)"
                              R"("files":[)" + items + "]}}";
    // Cleared first so that no fault still queued from the first half answers instead.
    ASSERT_TRUE(test_api("faults/clear", "{}"));
    ASSERT_TRUE(test_api("faults", whole));
    EXPECT_TRUE(run_sync_pass_now().ran);
    EXPECT_FALSE(test::file_exists(profile_.path() + L"\\evil.txt"));
    EXPECT_FALSE(test::file_exists(profile_.path() + L"\\up.txt"));
    // ok.txt still syncs, and the "/OK.TXT" twin does not replace it.
    EXPECT_EQ(test::read_file(local(L"ok.txt")), "fine");
}

// Two PCs of one account, each a process with its own data folder and sync root.
TEST_F(SyncCloud, APassWhoseAccountChangesOnTheWayChangesNothing) {
    // A vault-only file and a local-only file, both of which would move if this pass ran.
    put("/Docs/plan.txt", "the plan");
    ASSERT_TRUE(test::write_file(local(L"todo.txt"), "milk"));
    const auto other = test_api("accounts", R"({"email":"sync.other.)" + std::to_string(GetTickCount64()) +
                                                R"(@example.com","name":"Other Vault"})");
    ASSERT_TRUE(other);
    const std::string other_token(json_get_string(&other->root(), "token", ""));

    // The manifest is held; meanwhile the hub switches to another vault.
    ASSERT_TRUE(test_api("faults", R"({"action":"manifest","kind":"delay","delay_ms":1500})"));
    std::thread switcher([&] {
        Sleep(500);
        test::use_sync_token(other_token);
    });
    // The token changes mid-pass, so the pass must not run, write the index, download, upload or
    // trash.
    const PassResult r = run_sync_pass_now();
    switcher.join();
    EXPECT_FALSE(r.ran);
    EXPECT_FALSE(test::file_exists(local(L"Docs\\plan.txt")));
    EXPECT_FALSE(test::file_exists((dir_.path() / "data" / "synced_local_index.tsv").wstring()));
    // Any query containing "upload" counts, whatever its exact action name.
    for (const test::LoggedRequest& req : test::logged_requests()) {
        EXPECT_FALSE(req.query.find("upload") != std::string::npos || req.query.starts_with("action=trash")) << req.query;
    }
}

// A fixture that runs sync_pc.exe as separate processes, one per PC. Each PC has its own data and
// profile folders but shares this account's uid and email.
class TwoPcs : public SyncCloud {
protected:
    struct Pc {
        std::wstring data, profile, root;
        std::string token;
    };
    // Each PC's root marker names the same account, with the root id "root-" followed by the PC's
    // name, so only the ids differ.
    Pc make_pc(const std::wstring& name, const std::string& token) {
        Pc pc{(dir_.path() / name / "data").wstring(), (dir_.path() / name / "profile").wstring(), L"", token};
        std::filesystem::create_directories(pc.data);
        pc.root = pc.profile + L"\\Tovix Cloud";
        std::filesystem::create_directories(pc.root);
        test::write_file(pc.root + L"\\.tovix-root", root_marker_text({uid_, email_, "root-" + core::wide_to_utf8(name)}));
        return pc;
    }
    // Only the two paths are quoted. The URL, token, uid and email are passed bare and must
    // contain no spaces.
    std::string run(const Pc& pc) {
        test::ChildProcess child;
        const std::wstring args = L"\"" + pc.data + L"\" \"" + pc.profile + L"\" " + core::utf8_to_wide(localcloud().plain) +
                                  L" " + core::utf8_to_wide(pc.token) + L" " + core::utf8_to_wide(uid_) + L" " +
                                  core::utf8_to_wide(email_);
        // The child writes a summary to pass.txt in its data folder. The tests match its "ran=…
        // uploads=…" fields.
        if (!child.start(test::build_path(L"sync_pc.exe"), args)) return "not started";
        // A timeout after 120 s or a non-zero exit code both count as "failed".
        if (child.wait(120s) != std::optional<DWORD>(0)) return "failed";
        return test::read_file(pc.data + L"\\pass.txt");
    }
    // The Linux path of a Windows path under Wine; nothing elsewhere.
    static std::optional<std::string> unix_path(const std::wstring& path) {
        using Convert = char*(CDECL*)(const wchar_t*);
        // The export is looked up at run time. Outside Wine it is absent, and the function returns
        // nullopt.
        const auto convert =
            reinterpret_cast<Convert>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
        if (!convert) return std::nullopt;
        char* unix = convert(path.c_str());
        if (!unix) return std::nullopt;
        std::string out = unix;
        // The string from the converter is freed on the process heap after it is copied.
        HeapFree(GetProcessHeap(), 0, unix);
        return out;
    }
    // Returns the first entry whose name contains "(Conflict ", or an empty string when there is
    // none.
    static std::wstring conflict_copy_in(const std::wstring& folder) {
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            if (e.path().filename().wstring().find(L"(Conflict ") != std::wstring::npos) return e.path().wstring();
        }
        return {};
    }
};

TEST_F(TwoPcs, EditsDeletionsConflictsAndLocksTravelBetweenThem) {
    // Asking for an account with the existing email gives a second token for the same account,
    // which PC b uses.
    const auto second = test_api("accounts", R"({"email":")" + email_ + R"("})");
    ASSERT_TRUE(second);
    const Pc a = make_pc(L"a", token_);
    const Pc b = make_pc(L"b", std::string(json_get_string(&second->root(), "token", "")));

    test::write_file(a.root + L"\\Budget.xlsx", "v0");
    test::write_file(a.root + L"\\old.txt", "old");
    test::write_file(a.root + L"\\Report.docx", "report");
    // a uploads its three files, then b downloads those three and uploads nothing.
    EXPECT_TRUE(run(a).starts_with("ran=1 uploads=3"));
    EXPECT_TRUE(run(b).starts_with("ran=1 uploads=0 downloads=3"));
    EXPECT_EQ(test::read_file(b.root + L"\\Budget.xlsx"), "v0");

    // Both edit: each PC ends with the other's version and a conflict copy of its own.
    test::write_file(a.root + L"\\Budget.xlsx", "from a");
    test::write_file(b.root + L"\\Budget.xlsx", "from b");
    // a runs first, so "from a" reaches the vault. b then sees both sides changed and keeps its
    // own edit as an uploaded conflict copy. The final run of a brings that copy down.
    run(a);
    run(b);
    run(a);
    for (const Pc* pc : {&a, &b}) {
        EXPECT_EQ(test::read_file(pc->root + L"\\Budget.xlsx"), "from a");
        const std::wstring copy = conflict_copy_in(pc->root);
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(test::read_file(copy), "from b");
    }
    EXPECT_EQ(vault_sha("/Budget.xlsx"), sha256_hex("from a"));

    // Deleted on a: trashed, then gone from b into its Recycle Bin (under Wine the desktop's
    // trash in XDG_DATA_HOME, which the helper takes from this process).
    ASSERT_TRUE(DeleteFileW((a.root + L"\\old.txt").c_str()));
    run(a);
    EXPECT_EQ(vault_sha("/old.txt"), std::nullopt);
    // The Recycle Bin helper takes XDG_DATA_HOME from this process. It is set to the Unix form of
    // a folder under dir_ only when running under Wine.
    const std::wstring trash_home = (dir_.path() / "trash-home").wstring();
    std::filesystem::create_directories(trash_home);
    const std::optional<std::string> unix_home = unix_path(trash_home);
    if (unix_home) SetEnvironmentVariableW(L"XDG_DATA_HOME", core::utf8_to_wide(*unix_home).c_str());
    EXPECT_NE(run(b).find("deletions=1"), std::string::npos);
    EXPECT_FALSE(test::file_exists(b.root + L"\\old.txt"));
    if (unix_home) {
        // The deleted file's bytes sit in the Trash/files folder under that home.
        EXPECT_EQ(test::read_file(trash_home + L"\\Trash\\files\\old.txt"), "old");
    }

    // Without a usable Recycle Bin (the trash folder's place is a plain file) the file stays.
    if (unix_home) {
        test::write_file(a.root + L"\\second.txt", "second");
        run(a);
        run(b);
        ASSERT_EQ(test::read_file(b.root + L"\\second.txt"), "second");
        std::int32_t status = 0;
        ASSERT_TRUE(service::api_call("action=trash", R"({"file_uids":[")" + resolve_item("/second.txt")->file_uid + R"("]})",
                                      &status));
        const std::wstring plain = (dir_.path() / "not-a-folder").wstring();
        test::write_file(plain, "x");
        // XDG_DATA_HOME now names a plain file, so no trash folder can be made there. b must
        // report zero deletions and keep the file.
        SetEnvironmentVariableW(L"XDG_DATA_HOME", core::utf8_to_wide(*unix_path(plain)).c_str());
        EXPECT_NE(run(b).find("deletions=0"), std::string::npos);
        EXPECT_EQ(test::read_file(b.root + L"\\second.txt"), "second");
    }
    // Unset so that later runs use the default again.
    SetEnvironmentVariableW(L"XDG_DATA_HOME", nullptr);

    // Open in Word on a: reported, and read-only on b.
    test::write_file(a.root + L"\\~$port.docx", "owner");
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    run(a);
    const std::string uid = resolve_item("/Report.docx")->file_uid;
    EXPECT_TRUE(logged("action=sync_file_locks",
                       R"({"open_files":[{"file_uid":")" + uid + R"(","rel_path":"/Report.docx","app_hint":"Microsoft Word"}]})"));
    run(b);
    // b marks its copy read-only while the report stands.
    EXPECT_NE(GetFileAttributesW((b.root + L"\\Report.docx").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(vault_sha("/~$port.docx"), std::nullopt) << "the owner file is never uploaded";
}

}  // namespace
}  // namespace hub::drive

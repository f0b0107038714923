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
#include "support/localcloud_win.h"
#include "support/process_win.h"
#include "support/test_env.h"

namespace hub::drive {
namespace {

using namespace std::chrono_literals;
using core::json_get_string;
using core::json_lookup;
using test::eventually;
using test::localcloud;
using test::test_api;

std::string sha256_of(std::string_view bytes) {
    core::Sha256 h;
    h.update(bytes);
    return h.finish();
}

std::string base64(std::string_view bytes) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (i + 1 < bytes.size() ? static_cast<std::uint8_t>(bytes[i + 1]) << 8 : 0) |
                                (i + 2 < bytes.size() ? static_cast<std::uint8_t>(bytes[i + 2]) : 0);
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? k[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? k[n & 63] : '=';
    }
    return out;
}

class SyncCloud : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        const auto answer = test_api("accounts", R"({"email":"sync.pass@example.com","name":"Sync Pass"})");
        ASSERT_TRUE(answer);
        token_ = std::string(json_get_string(&answer->root(), "token", ""));
        uid_ = std::string(json_get_string(json_lookup(&answer->root(), "account"), "account_uid", ""));
        core::use_data_folder((dir_.path() / "data").wstring());
        test::use_service_url(localcloud().plain);
        test::use_sync_token(token_);
        {
            core::Lock lock(core::state_lock());
            core::settings_block().account_uid = uid_;
            core::settings_block().customer_email = "sync.pass@example.com";
            core::settings_block().ransomware_shield = true;
        }
        SetEnvironmentVariableW(core::kProfileDirOverride, profile_.path().c_str());
        root_ = profile_.path() + L"\\Tovix Cloud";
        std::filesystem::create_directories(root_);
        test::write_file(root_ + L"\\.tovix-root", root_marker_text({uid_, "sync.pass@example.com", "root-sync"}));
        ASSERT_TRUE(test_api("requests/clear", "{}"));
    }
    void TearDown() override {
        test_api("faults/clear", "{}");
        test::use_sync_token("");
        SetEnvironmentVariableW(core::kProfileDirOverride, nullptr);
    }

    std::string put(const std::string& cloud_path, std::string_view bytes) {
        const auto answer = test_api("files", R"({"token":")" + token_ + R"(","rel_path":")" + cloud_path +
                                                  R"(","content_b64":")" + base64(bytes) + R"("})");
        EXPECT_TRUE(answer);
        return answer ? std::string(json_get_string(json_lookup(&answer->root(), "file"), "file_uid", "")) : "";
    }
    std::optional<std::string> vault_sha(const std::string& cloud_path) {
        const auto item = resolve_item(cloud_path);
        return item ? std::optional<std::string>(item->sha256) : std::nullopt;
    }
    std::wstring local(const std::wstring& relative) const { return root_ + L"\\" + relative; }
    bool logged(std::string_view query, std::string_view body) {
        for (const test::LoggedRequest& r : test::logged_requests()) {
            if (r.query == query && r.body_sha256 == sha256_of(body)) return true;
        }
        return false;
    }
    PassResult pass() {
        PassResult r = run_sync_pass_now();
        EXPECT_TRUE(r.ran);
        return r;
    }

    test::TempDir dir_;
    test::ProfileSandbox profile_;
    std::wstring root_;
    std::string token_, uid_;
};

TEST_F(SyncCloud, EditsAndDeletionsTravelBothWays) {
    const std::string plan_uid = put("/Docs/plan.txt", "the plan");
    std::filesystem::create_directories(local(L"Notes"));
    ASSERT_TRUE(test::write_file(local(L"Notes\\todo.txt"), "milk"));
    PassResult r = pass();
    EXPECT_EQ(r.uploads, 1);
    EXPECT_EQ(r.downloads, 1);
    EXPECT_EQ(test::read_file(local(L"Docs\\plan.txt")), "the plan");
    EXPECT_EQ(vault_sha("/Notes/todo.txt"), sha256_of("milk"));
    // The index names its owner, and both files.
    const std::string index = test::read_file((dir_.path() / "data" / "synced_local_index.tsv").wstring());
    EXPECT_TRUE(index.starts_with("#owner account_uid=")) << index;
    EXPECT_NE(index.find("/Docs/plan.txt\t" + sha256_of("the plan")), std::string::npos) << index;
    EXPECT_NE(index.find("/Notes/todo.txt\t" + sha256_of("milk")), std::string::npos) << index;
    EXPECT_FALSE(pass().changed_files());

    // Deleted here: one trash request. Deleted in the vault: the local copy goes to the Recycle Bin.
    ASSERT_TRUE(DeleteFileW(local(L"Docs\\plan.txt").c_str()));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    pass();
    EXPECT_TRUE(logged("action=trash", R"({"file_uids":[")" + plan_uid + R"("]})"));
    EXPECT_EQ(vault_sha("/Docs/plan.txt"), std::nullopt);
    const std::string todo_uid = resolve_item("/Notes/todo.txt")->file_uid;
    std::int32_t status = 0;
    ASSERT_TRUE(service::api_call("action=trash", R"({"file_uids":[")" + todo_uid + R"("]})", &status));
    r = pass();
    EXPECT_EQ(r.deletions, 1);
    EXPECT_FALSE(test::file_exists(local(L"Notes\\todo.txt")));
}

TEST_F(SyncCloud, BothEditedKeepsBothVersionsOnBothSides) {
    put("/Budget.xlsx", "v0");
    pass();
    ASSERT_TRUE(test::write_file(local(L"Budget.xlsx"), "mine"));
    put("/Budget.xlsx", "theirs");
    pass();
    EXPECT_EQ(test::read_file(local(L"Budget.xlsx")), "theirs");
    std::wstring copy;
    for (const auto& e : std::filesystem::directory_iterator(root_)) {
        if (e.path().filename().wstring().starts_with(L"Budget (Conflict ")) copy = e.path().filename().wstring();
    }
    ASSERT_FALSE(copy.empty());
    EXPECT_TRUE(copy.ends_with(L").xlsx"));
    EXPECT_EQ(test::read_file(local(copy)), "mine");
    EXPECT_EQ(vault_sha("/" + core::wide_to_utf8(copy)), sha256_of("mine"));
    EXPECT_FALSE(pass().changed_files());
}

TEST_F(SyncCloud, AnEditDuringADownloadSurvives) {
    put("/doc.txt", "v0");
    pass();
    put("/doc.txt", "v1");
    ASSERT_TRUE(test_api("faults", R"({"action":"download","kind":"delay","delay_ms":2000})"));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    std::thread edit([&] {
        eventually([] {
            for (const test::LoggedRequest& r : test::logged_requests()) {
                if (r.query.starts_with("action=download")) return true;
            }
            return false;
        }, 20s);
        test::write_file(local(L"doc.txt"), "edited meanwhile");
    });
    pass();
    edit.join();
    EXPECT_EQ(test::read_file(local(L"doc.txt")), "edited meanwhile");
    ASSERT_TRUE(test_api("faults/clear", "{}"));
    pass();  // now both changed: a conflict copy keeps the edit
    EXPECT_EQ(test::read_file(local(L"doc.txt")), "v1");
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(root_)) {
        kept |= test::read_file(e.path().wstring()) == "edited meanwhile";
    }
    EXPECT_TRUE(kept);
}

TEST_F(SyncCloud, AFileOpenHereIsReported) {
    const std::string uid = put("/Report.docx", "report");
    pass();
    test::ChildProcess holder;
    ASSERT_TRUE(holder.start(test::build_path(L"hold_file.exe"), L"\"" + local(L"Report.docx") + L"\" 8000"));
    ASSERT_TRUE(eventually([&] { return test::file_exists(local(L"Report.docx.held")); }, 10s));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    pass();
    EXPECT_TRUE(logged("action=sync_file_locks",
                       R"({"open_files":[{"file_uid":")" + uid + R"(","rel_path":"/Report.docx","app_hint":"Microsoft Word"}]})"));
    holder.wait(20s);
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    pass();
    EXPECT_TRUE(logged("action=sync_file_locks", R"({"open_files":[]})")) << "the report is cleared once";
}

}  // namespace
}  // namespace hub::drive

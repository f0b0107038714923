// On-demand files end to end: the real TovixCloud.exe run as Explorer's verbs run it
// (--dehydrate, --hydrate-open, --pin, --share with a quoted path) against localcloud, with its
// own data folder and sync root, a stand-in hub that records the refresh requests, and the
// message boxes read and answered.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hub/core/file_hash_win.h"
#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/on_demand_win.h"
#include "hub/drive/stub_file.h"
#include "hub/drive/sync_root.h"
#include "support/localcloud_win.h"
#include "support/process_win.h"
#include "support/test_env.h"

namespace hub::drive {
namespace {

using namespace std::chrono_literals;
using core::json_get_int;
using core::json_get_string;
using core::json_lookup;
using test::ChildProcess;
using test::eventually;
using test::localcloud;
using test::test_api;

// Standard base64 of the bytes, for the content_b64 field of the files call. Each 3-byte group
// becomes 4 characters, and a short final group is padded with '='. For the single byte "M" (77),
// n = 77 << 16 gives indices 19 and 16, so the result is "TQ==".
std::string base64(std::string_view bytes) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Each byte goes through uint8_t before the shift, so values above 127 do not sign-extend
        // into the upper bits.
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

// Hashes with the hub's own Sha256, so expected values have the same form as the stub and
// request-log fields they are compared with.
std::string sha256_of(std::string_view bytes) {
    core::Sha256 h;
    h.update(bytes);
    return h.finish();
}

using Logged = test::LoggedRequest;
std::vector<Logged> request_log() { return test::logged_requests(); }
// Counts logged requests whose query begins with the prefix, e.g. every "action=upload" whatever
// parameters follow it.
int count(const std::vector<Logged>& log, std::string_view prefix) {
    int n = 0;
    for (const Logged& l : log) n += l.query.starts_with(prefix);
    return n;
}
// True when a request had exactly this query and a body whose SHA-256 equals that of the given
// text, so the body must match byte for byte, key order included.
bool logged_body(const std::vector<Logged>& log, std::string_view query, std::string_view body) {
    for (const Logged& l : log) {
        if (l.query == query && l.body_sha256 == sha256_of(body)) return true;
    }
    return false;
}

// Returns an empty string when the clipboard cannot be opened or holds no Unicode text; once
// opened, the clipboard is always closed again.
std::wstring clipboard_text() {
    std::wstring out;
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) out = text;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return out;
}

// A message box as seen from outside the child: its caption and message, compared whole in
// expectations.
struct Box {
    std::wstring title, text;
    bool operator==(const Box&) const = default;
};
// code stays empty when the process had not exited by the time run gave up; boxes are kept in the
// order they were first seen.
struct Outcome {
    std::optional<DWORD> code;
    std::vector<Box> boxes;
};

// Handed through the LPARAM of EnumWindows: the process to match and the dialogs found so far.
struct FindBoxes {
    DWORD pid;
    std::vector<HWND> found;
};
// Keeps visible top-level windows of the child's process whose class is "#32770", the standard
// dialog class. Returning TRUE lets the enumeration go on over every window. Class names longer
// than the 16-character buffer are cut off and cannot match.
BOOL CALLBACK collect_box(HWND window, LPARAM param) {
    auto* f = reinterpret_cast<FindBoxes*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    if (pid == f->pid && std::wstring_view(cls) == L"#32770" && IsWindowVisible(window)) f->found.push_back(window);
    return TRUE;
}

// Each test gets a fresh account on the local service and a temporary data folder handed on
// through an environment override. It also gets a sandboxed profile holding a marked sync root,
// and a fake hub whose record file logs the refresh requests it receives.
class OnDemand : public testing::Test {
protected:
    void SetUp() override {
        // The local service's address comes from the runner; an empty one means no service was
        // started around this run.
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        // Clears injected failures left by an earlier test, which would otherwise break this
        // test's requests.
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        const auto answer = test_api("accounts", R"({"email":"on.demand@example.com","name":"On Demand"})");
        ASSERT_TRUE(answer);
        token_ = std::string(json_get_string(&answer->root(), "token", ""));
        uid_ = std::string(json_get_string(json_lookup(&answer->root(), "account"), "account_uid", ""));
        std::filesystem::create_directories(dir_.path() / "data");
        // Set in this process before any child starts, so children that inherit the environment
        // use the temporary data folder.
        SetEnvironmentVariableW(core::kDataDirOverride, (dir_.path() / "data").wstring().c_str());
        root_ = profile_.path() + L"\\Tovix Cloud";
        std::filesystem::create_directories(root_);
        // The marker binds the root to this account's uid and email and to root id "root-od".
        test::write_file(root_ + L"\\.tovix-root", root_marker_text({uid_, "on.demand@example.com", "root-od"}));
        write_config(token_);
        record_ = (dir_.path() / "hub.record").wstring();
        ASSERT_TRUE(fake_hub_.start(test::build_path(L"fake_hub.exe"), L"\"" + record_ + L"\""));
        // Waits until the fake hub has written "ready" to its record, before any step can send it
        // a refresh.
        ASSERT_TRUE(eventually([&] { return test::read_file(record_).find("ready") != std::string::npos; }));
        // Empties the service's request log so that counts in the tests see only requests made
        // after setup, not the account creation.
        ASSERT_TRUE(test_api("requests/clear", "{}"));
    }
    void TearDown() override {
        // Closes the fake hub through its main window first. kill follows in any case, for when it
        // has not exited within ten seconds.
        if (HWND fake = test::find_window(core::kMainWindowClass, fake_hub_.pid())) PostMessageW(fake, WM_CLOSE, 0, 0);
        fake_hub_.wait(10s);
        fake_hub_.kill();
        test_api("faults/clear", "{}");
        SetEnvironmentVariableW(core::kDataDirOverride, nullptr);
        // Removes any sync token from the registry, so the next test finds no token besides the
        // one in its config file.
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
    }
    // Points the hub at the local service with the given token; an empty token is how the
    // signed-out case is set up.
    void write_config(const std::string& token) {
        test::write_file((dir_.path() / "data" / "config.json").wstring(),
                         R"({"server_url":")" + localcloud().plain + R"(","sync_token":")" + token + R"(","account_uid":")" +
                             uid_ + R"(","customer_email":"on.demand@example.com"})");
    }

    // A vault file at the cloud path; its file_uid.
    std::string put(const std::string& cloud_path, std::string_view bytes) {
        // The JSON is built by concatenation, so cloud paths passed here must not contain quotes
        // or backslashes. An empty uid comes back when the request fails.
        const auto answer = test_api("files", R"({"token":")" + token_ + R"(","rel_path":")" + cloud_path +
                                                  R"(","content_b64":")" + base64(bytes) + R"("})");
        EXPECT_TRUE(answer);
        return answer ? std::string(json_get_string(json_lookup(&answer->root(), "file"), "file_uid", "")) : "";
    }
    // A large vault file of the test pattern (byte i is i % 251), generated by localcloud.
    std::string put_pattern(const std::string& cloud_path, std::size_t size) {
        // Only the size is sent and the service makes the content, so no multi-megabyte body is
        // encoded here.
        const auto answer = test_api("files", R"({"token":")" + token_ + R"(","rel_path":")" + cloud_path +
                                                  R"(","size":)" + std::to_string(size) + "}");
        EXPECT_TRUE(answer);
        return answer ? std::string(json_get_string(json_lookup(&answer->root(), "file"), "file_uid", "")) : "";
    }
    std::optional<std::string> vault_sha(const std::string& cloud_path) {
        // Sets the service and token in this process rather than the child, so resolve_item runs
        // in-process and reports the hash the vault now holds.
        test::use_service_url(localcloud().plain);
        test::use_sync_token(token_);
        const auto item = resolve_item(cloud_path);
        return item ? std::optional<std::string>(item->sha256) : std::nullopt;
    }
    // Joins a relative Windows path onto the sync root, e.g. L"Docs\\a.txt" gives root_ +
    // L"\\Docs\\a.txt".
    std::wstring local(const std::wstring& relative) const { return root_ + L"\\" + relative; }

    // Runs the hub as Explorer would: "TovixCloud.exe --verb "path"", answering its message boxes.
    Outcome run(const std::wstring& option, const std::wstring& path) {
        ChildProcess child;
        Outcome out;
        // The path is quoted as Explorer's verbs pass it. If the start fails, the Outcome has no
        // code and no boxes.
        if (!child.start(test::build_path(L"..\\bin\\TovixCloud.exe"), option + L" \"" + path + L"\"")) return out;
        std::set<HWND> answered;
        // Polls in 50 ms steps for up to 90 seconds. Each step either sees the exit code or looks
        // for new message boxes.
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < deadline) {
            if ((out.code = child.wait(50ms))) break;
            FindBoxes f{child.pid(), {}};
            EnumWindows(collect_box, reinterpret_cast<LPARAM>(&f));
            for (HWND box : f.found) {
                // An answered box can stay visible until it closes; the set keeps it from being
                // recorded twice.
                if (!answered.insert(box).second) continue;
                wchar_t title[256] = {}, text[1024] = {};
                GetWindowTextW(box, title, 256);
                // The message is read from dialog item 0xFFFF; the title is the window text.
                GetDlgItemTextW(box, 0xFFFF, text, 1024);
                out.boxes.push_back({title, text});
                // Posting IDOK dismisses the box without blocking this loop, so the child can go
                // on to its next step or exit.
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
        }
        // A child still running after 90 seconds is killed and leaves code empty, so any
        // expectation on the exit code fails.
        if (!out.code) child.kill();
        return out;
    }
    // Counts occurrences of "refresh 0" in the fake hub's record. Moving one past each hit
    // continues the search after it.
    int refreshes() const {
        const std::string r = test::read_file(record_);
        int n = 0;
        for (std::size_t at = 0; (at = r.find("refresh 0", at)) != std::string::npos; ++at) ++n;
        return n;
    }

    test::TempDir dir_;
    test::ProfileSandbox profile_;
    std::wstring root_, record_;
    std::string token_, uid_;
    ChildProcess fake_hub_;
};

TEST_F(OnDemand, FreeingSpaceLeavesAStubOnlyForWhatTheVaultHolds) {
    // In step with the vault: the stub, the file gone, no upload.
    std::filesystem::create_directories(local(L"Reports"));
    const std::string bytes = "quarterly figures";
    const std::string uid = put("/Reports/Q3 Report.pdf", bytes);
    ASSERT_TRUE(test::write_file(local(L"Reports\\Q3 Report.pdf"), bytes));
    // The local copy matches the bytes put uploaded, so freeing it needs no upload.
    Outcome o = run(L"--dehydrate", local(L"Reports\\Q3 Report.pdf"));
    EXPECT_EQ(o.code, std::optional<DWORD>(0));
    // 17 B is the length of "quarterly figures".
    EXPECT_EQ(o.boxes, (std::vector<Box>{{L"Tovix Hub \u2014 Space Freed", L"Freed 17 B \u2014 safe in Tovix Cloud"}}));
    EXPECT_FALSE(test::file_exists(local(L"Reports\\Q3 Report.pdf")));
    EXPECT_EQ(test::read_file(local(L"Reports\\Q3 Report.pdf.tovixcloud")),
              *stub_text({uid, "/Reports/Q3 Report.pdf", "Q3 Report.pdf", 17, sha256_of(bytes)}));
    std::vector<Logged> log = request_log();
    EXPECT_EQ(count(log, "action=resolve_item"), 1);
    // Freeing also unpins: the toggle_pin body names this path and uid with pin_state 0 and pin 0.
    EXPECT_TRUE(logged_body(log, "action=toggle_pin",
                            R"({"rel_path":"/Reports/Q3 Report.pdf","file_uid":")" + uid + R"(","pin_state":0,"pin":0})"));
    EXPECT_EQ(count(log, "action=upload"), 0);
    // The fake hub's record must show one refresh request.
    EXPECT_TRUE(eventually([&] { return refreshes() == 1; }, 5s));

    // The stub itself: already Cloud-only.
    o = run(L"--dehydrate", local(L"Reports\\Q3 Report.pdf.tovixcloud"));
    EXPECT_EQ(o.code, std::optional<DWORD>(0));
    EXPECT_EQ(o.boxes, (std::vector<Box>{{L"Tovix Hub", L"This file is already Cloud-only (0 KB used locally)."}}));

    // Edited since: uploaded first, then freed.
    put("/edited.txt", "old");
    // The local content now differs from the vault's "old", so the hub has to upload before it may
    // free space.
    ASSERT_TRUE(test::write_file(local(L"edited.txt"), "new content"));
    // Empties the log so that the upload count below covers only this run.
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    o = run(L"--dehydrate", local(L"edited.txt"));
    EXPECT_EQ(o.code, std::optional<DWORD>(0));
    EXPECT_EQ(count(request_log(), "action=upload"), 1);
    // After freeing, the vault holds the new bytes, so the edit is not lost.
    EXPECT_EQ(vault_sha("/edited.txt"), sha256_of("new content"));
    EXPECT_TRUE(test::file_exists(local(L"edited.txt.tovixcloud")));

    // Offline: the file stays, no stub.
    ASSERT_TRUE(test::write_file(local(L"offline.txt"), "not in the vault"));
    // Makes upload answer with an error status, with a count of three, so this run cannot get the
    // file into the vault.
    ASSERT_TRUE(test_api("faults", R"({"action":"upload","kind":"status","count":3})"));
    o = run(L"--dehydrate", local(L"offline.txt"));
    // Exit code 1; the file keeps its content and no stub appears beside it.
    EXPECT_EQ(o.code, std::optional<DWORD>(1));
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_EQ(o.boxes[0].text, L"Cannot free up space offline: local changes could not be uploaded to Tovix Cloud yet. "
                               L"Your local file was kept safe.");
    EXPECT_EQ(test::read_file(local(L"offline.txt")), "not in the vault");
    EXPECT_FALSE(test::file_exists(local(L"offline.txt.tovixcloud")));

    // Edited while the hub talks to the service: the edit survives.
    put("/busy.txt", "same");
    ASSERT_TRUE(test::write_file(local(L"busy.txt"), "same"));
    // The service holds toggle_pin for two seconds, which gives the edit thread a window while the
    // hub waits.
    ASSERT_TRUE(test_api("faults", R"({"action":"toggle_pin","kind":"delay","delay_ms":2000})"));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    std::thread edit([&] {
        // While the service holds the pin request: same size, within the same second.
        eventually([] { return count(request_log(), "action=toggle_pin") == 1; }, 20s);
        // The new content has the same four-byte length and is written within the same second, so
        // size and a coarse timestamp alone would not reveal the change.
        test::write_file(local(L"busy.txt"), "SAME");
    });
    o = run(L"--dehydrate", local(L"busy.txt"));
    // Joined right after run, so the thread never outlives the locals it captures.
    edit.join();
    EXPECT_EQ(o.code, std::optional<DWORD>(1));
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_EQ(o.boxes[0].text, L"Cloud verification pending \u2014 kept local file untouched for safety.");
    EXPECT_EQ(test::read_file(local(L"busy.txt")), "SAME");
    EXPECT_FALSE(test::file_exists(local(L"busy.txt.tovixcloud")));

    // Signed out: the sign-in text and nothing sent.
    write_config("");
    core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
    // Empties the log before the run, so an empty log afterwards shows nothing was sent.
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    o = run(L"--dehydrate", local(L"busy.txt"));
    EXPECT_EQ(o.code, std::optional<DWORD>(1));
    EXPECT_EQ(o.boxes, (std::vector<Box>{{L"Tovix Hub", L"Please sign in to Tovix Cloud first."}}));
    EXPECT_TRUE(request_log().empty());
}

TEST_F(OnDemand, TheSilentFormNeverUploadsOrSpeaks) {
    // free_up_space runs in this process, so the service URL, token and account settings are set
    // here instead of in a child's config.
    test::use_service_url(localcloud().plain);
    test::use_sync_token(token_);
    {
        // settings_block is shared state guarded by state_lock; the scope releases the lock before
        // free_up_space runs.
        core::Lock lock(core::state_lock());
        core::settings_block().account_uid = uid_;
        core::settings_block().customer_email = "on.demand@example.com";
    }
    // Points the in-process code at the sandbox profile, under which the sync root lies.
    SetEnvironmentVariableW(core::kProfileDirOverride, profile_.path().c_str());
    int notices = 0;
    OnDemandHooks hooks;
    // Counts every notice the code would show; the silent form must show none.
    hooks.notice = [&](std::wstring_view, std::wstring_view, bool) { ++notices; };
    ASSERT_TRUE(test::write_file(local(L"local-only.txt"), "never uploaded by the silent form"));
    // The true argument selects the silent form. The file is not in the vault, so the call returns
    // 1 without uploading and the file stays.
    EXPECT_EQ(free_up_space(local(L"local-only.txt"), true, hooks), 1);
    EXPECT_EQ(count(request_log(), "action=upload"), 0);
    EXPECT_TRUE(test::file_exists(local(L"local-only.txt")));
    put("/synced.txt", "in the vault");
    ASSERT_TRUE(test::write_file(local(L"synced.txt"), "in the vault"));
    EXPECT_EQ(free_up_space(local(L"synced.txt"), true, hooks), 0);
    EXPECT_TRUE(test::file_exists(local(L"synced.txt.tovixcloud")));
    // Freeing the stub again also returns 0, with no notice.
    EXPECT_EQ(free_up_space(local(L"synced.txt.tovixcloud"), true, hooks), 0);
    EXPECT_EQ(notices, 0);
    // Clears the in-process token so later code in this process does not reuse it.
    test::use_sync_token("");
}

TEST_F(OnDemand, OpeningAStubFetchesTheFileAndOpensIt) {
    // A file type whose "open" runs the probe (this Wine's ShellExecuteW reads HKCR only).
    const std::wstring probe = test::build_path(L"open_probe.exe");
    HKEY key = nullptr;
    // Registers a file type under HKLM Software\Classes, so that opening a .tovixprobe file
    // through the shell runs the probe, which leaves PATH.opened behind.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.tovixprobe", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr), ERROR_SUCCESS);
    // 30 bytes is the 14 characters of L"TovixProbeFile" plus the terminating NUL, at 2 bytes
    // each.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"TovixProbeFile"), 30);
    RegCloseKey(key);
    const std::wstring command = L"\"" + probe + L"\" \"%1\"";
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TovixProbeFile\\shell\\open\\command", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    // Its destructor removes both keys even when an ASSERT returns early from the test.
    struct Cleanup {
        ~Cleanup() {
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.tovixprobe");
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TovixProbeFile");
        }
    } cleanup;

    // 3 << 20 is 3,145,728 bytes of the same i % 251 pattern the service generates, so this hash
    // matches the vault file without uploading it.
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    const std::string uid = put_pattern("/Docs/plan.tovixprobe", bytes.size());
    std::filesystem::create_directories(local(L"Docs"));
    const std::wstring stub = local(L"Docs\\plan.tovixprobe.tovixcloud");
    // write_stub takes the real file's path and writes the stub beside it with the suffix
    // appended, at the path held in stub.
    ASSERT_TRUE(write_stub(local(L"Docs\\plan.tovixprobe"), {uid, "/Docs/plan.tovixprobe", "plan.tovixprobe",
                                                            static_cast<std::int64_t>(bytes.size()), sha256_of(bytes)}));
    // Kept to show that failed runs leave the stub unchanged byte for byte.
    const std::string stub_bytes = test::read_file(stub);

    // A download cut short or dropped: the stub stays as it was, nothing else appears.
    for (const char* fault : {R"({"action":"download","kind":"truncate"})", R"({"action":"download","kind":"drop"})"}) {
        SCOPED_TRACE(fault);
        // Nothing clears these injected failures before the next run or the successful run below,
        // so each one is expected to affect only one download.
        ASSERT_TRUE(test_api("faults", fault));
        const Outcome o = run(L"--hydrate-open", stub);
        EXPECT_EQ(o.code, std::optional<DWORD>(1));
        EXPECT_EQ(o.boxes, (std::vector<Box>{{L"Tovix Hub", L"Could not stream file from Tovix Cloud. Check your internet connection."}}));
        EXPECT_EQ(test::read_file(stub), stub_bytes);
        std::size_t entries = 0;
        // Counts every entry in Docs except the stub; a partial or temporary download left behind
        // would make the count nonzero.
        for (const auto& e : std::filesystem::directory_iterator(local(L"Docs"))) entries += e.path() != std::filesystem::path(stub);
        EXPECT_EQ(entries, 0u) << "no file or part file";
    }

    const Outcome o = run(L"--hydrate-open", stub);
    EXPECT_EQ(o.code, std::optional<DWORD>(0));
    // Success shows no box; the fetched file replaces the stub and is handed to the registered
    // opener.
    EXPECT_TRUE(o.boxes.empty());
    EXPECT_TRUE(test::read_file(local(L"Docs\\plan.tovixprobe")) == bytes);
    EXPECT_FALSE(test::file_exists(stub));
    // The probe writes its marker only when the shell runs it on the fetched file's path.
    EXPECT_TRUE(eventually([&] { return test::file_exists(local(L"Docs\\plan.tovixprobe.opened")); }, 15s)) << "opened";
    EXPECT_TRUE(eventually([&] { return refreshes() == 1; }, 5s));
    // Its fingerprint stays for the next run.
    const std::string cache = test::read_file((dir_.path() / "data" / "stat_hash_cache.tsv").wstring());
    // The stat hash cache in the data folder must now hold the fetched file's SHA-256.
    EXPECT_NE(cache.find(sha256_of(bytes)), std::string::npos) << cache;

    // A stub naming only its cloud path is resolved; a path without the suffix is never touched.
    put("/Docs/only-path.tovixprobe", "by path");
    // A stub with only rel_path carries no uid, so the hub has to resolve the path, with exactly
    // one resolve_item request.
    ASSERT_TRUE(test::write_file(local(L"Docs\\only-path.tovixprobe.tovixcloud"), R"({"rel_path":"/Docs/only-path.tovixprobe"})"));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    EXPECT_EQ(run(L"--hydrate-open", local(L"Docs\\only-path.tovixprobe.tovixcloud")).code, std::optional<DWORD>(0));
    EXPECT_EQ(count(request_log(), "action=resolve_item"), 1);
    EXPECT_EQ(test::read_file(local(L"Docs\\only-path.tovixprobe")), "by path");
    const std::wstring plain = local(L"Docs\\notes.txt");
    // This file holds stub-like JSON but lacks the stub suffix; the hub refuses it and leaves its
    // bytes alone.
    ASSERT_TRUE(test::write_file(plain, R"({"file_uid":")" + uid + R"("})"));
    const Outcome untouched = run(L"--hydrate-open", plain);
    EXPECT_EQ(untouched.code, std::optional<DWORD>(1));
    EXPECT_EQ(untouched.boxes, (std::vector<Box>{{L"Tovix Hub", L"Could not resolve cloud file metadata for this stub."}}));
    EXPECT_EQ(test::read_file(plain), R"({"file_uid":")" + uid + R"("})");
}

TEST_F(OnDemand, PinningFetchesWhatIsMissingAndKeepsLocalEdits) {
    const std::string uid = put("/Music/song.mp3", "la la la");
    std::filesystem::create_directories(local(L"Music"));
    // Size 8 is the length of "la la la".
    ASSERT_TRUE(write_stub(local(L"Music\\song.mp3"), {uid, "/Music/song.mp3", "song.mp3", 8, sha256_of("la la la")}));
    // Pinning a stub downloads its file in place of the stub and shows no box.
    Outcome o = run(L"--pin", local(L"Music\\song.mp3.tovixcloud"));
    EXPECT_EQ(o.code, std::optional<DWORD>(0));
    EXPECT_TRUE(o.boxes.empty());
    EXPECT_EQ(test::read_file(local(L"Music\\song.mp3")), "la la la");
    EXPECT_FALSE(test::file_exists(local(L"Music\\song.mp3.tovixcloud")));
    // The pinned path is appended to pinned_local.tsv with a CRLF line ending.
    EXPECT_NE(test::read_file((dir_.path() / "data" / "pinned_local.tsv").wstring()).find("/Music/song.mp3\r\n"),
              std::string::npos);

    // A folder: a local edit stays, a stub and a missing file are fetched.
    const std::string a = put("/Album/a.txt", "vault a");
    const std::string b = put("/Album/b.txt", "vault b");
    put("/Album/c.txt", "vault c");
    std::filesystem::create_directories(local(L"Album"));
    // a.txt differs locally from the vault copy, and pinning must not overwrite it.
    ASSERT_TRUE(test::write_file(local(L"Album\\a.txt"), "my unsynced edit"));
    ASSERT_TRUE(write_stub(local(L"Album\\b.txt"), {b, "/Album/b.txt", "b.txt", 7, sha256_of("vault b")}));
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    o = run(L"--pin", local(L"Album"));
    EXPECT_EQ(o.code, std::optional<DWORD>(0));
    // All three files count as pinned, the locally edited one included.
    EXPECT_EQ(o.boxes, (std::vector<Box>{{L"Tovix Hub \u2014 Offline Pin", L"Pinned 3 file(s) offline on this PC."}}));
    EXPECT_EQ(test::read_file(local(L"Album\\a.txt")), "my unsynced edit");
    EXPECT_EQ(test::read_file(local(L"Album\\b.txt")), "vault b");
    EXPECT_EQ(test::read_file(local(L"Album\\c.txt")), "vault c");
    EXPECT_FALSE(test::file_exists(local(L"Album\\b.txt.tovixcloud")));
    // Two downloads (b from its stub, c missing entirely) and a toggle_pin for each of the three
    // files.
    EXPECT_EQ(count(request_log(), "action=download"), 2);
    EXPECT_EQ(count(request_log(), "action=toggle_pin"), 3);
}

TEST_F(OnDemand, SharingPutsTheLinkOnTheClipboard) {
    const std::string uid = put("/Docs/a.txt", "shared text");
    std::filesystem::create_directories(local(L"Docs"));
    ASSERT_TRUE(test::write_file(local(L"Docs\\a.txt"), "shared text"));
    Outcome o = run(L"--share", local(L"Docs\\a.txt"));
    EXPECT_EQ(o.code, std::optional<DWORD>(0));
    // Read after the child has exited; a share link contains "/s/".
    const std::wstring link = clipboard_text();
    EXPECT_NE(link.find(L"/s/"), std::wstring::npos) << link;
    EXPECT_EQ(o.boxes, (std::vector<Box>{{L"Tovix Hub \u2014 Share Link Copied",
                                          L"7-day encrypted Share Link copied to your Clipboard:\r\n\r\n" + link}}));
    std::vector<Logged> log = request_log();
    // The local copy matches the vault, so no upload precedes the share.
    EXPECT_EQ(count(log, "action=upload"), 0);
    // The request names both the path and the uid, with a 7-day lifetime.
    EXPECT_TRUE(logged_body(log, "action=create_share", R"({"rel_path":"/Docs/a.txt","file_uid":")" + uid + R"(","days":7})"));

    // Through the drive letter, the same cloud path.
    ASSERT_TRUE(DefineDosDeviceW(0, L"I:", root_.c_str()));
    struct Undefine {
        std::wstring root;
        // Removes exactly this mapping when the test ends, even after a failed ASSERT.
        ~Undefine() { DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, L"I:", root.c_str()); }
    } undefine{root_};
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    EXPECT_EQ(run(L"--share", L"I:\\Docs\\a.txt").code, std::optional<DWORD>(0));
    // resolve_item is asked for /Docs/a.txt, which shows that the I: path became the cloud path.
    EXPECT_TRUE(logged_body(request_log(), "action=resolve_item", R"({"action":"resolve_item","rel_path":"/Docs/a.txt"})"));

    // From elsewhere: uploaded to /Shared Drops first.
    const std::wstring desktop = (dir_.path() / "Desktop note.txt").wstring();
    ASSERT_TRUE(test::write_file(desktop, "from the desktop"));
    o = run(L"--share", desktop);
    EXPECT_EQ(o.code, std::optional<DWORD>(0));
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_TRUE(o.boxes[0].text.starts_with(L"Uploaded to /Shared Drops & copied 7-day Share Link to Clipboard:\r\n\r\n"));
    EXPECT_EQ(vault_sha("/Shared Drops/Desktop note.txt"), sha256_of("from the desktop"));

    // Refusals.
    ASSERT_TRUE(test_api("faults", R"({"action":"create_share","kind":"status","status":403,"answer":{"ok":false,"error":"Sharing is switched off for this vault."}})"));
    o = run(L"--share", local(L"Docs\\a.txt"));
    EXPECT_EQ(o.code, std::optional<DWORD>(1));
    EXPECT_EQ(o.boxes, (std::vector<Box>{{L"Tovix Hub", L"Sharing is switched off for this vault."}}));
    // A dropped connection gives the generic network message; the exit code is not checked here.
    ASSERT_TRUE(test_api("faults", R"({"action":"create_share","kind":"drop"})"));
    o = run(L"--share", local(L"Docs\\a.txt"));
    EXPECT_EQ(o.boxes, (std::vector<Box>{{L"Tovix Hub", L"Network error creating share link."}}));
    // A folder cannot be shared; the hub asks for a single file.
    o = run(L"--share", local(L"Docs"));
    EXPECT_EQ(o.boxes, (std::vector<Box>{{L"Tovix Hub", L"Right-click an individual file to copy an encrypted 7-day Share Link."}}));
}

}  // namespace
}  // namespace hub::drive

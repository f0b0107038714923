// Folder backup in the running hub against localcloud: the real TovixCloud.exe backs up the
// standard folders (pointed at fixtures through "User Shell Folders") and custom folders into
// /PC Backups/<computer>/<label>/, sends only what changed, never deletes in the vault, reports
// what it could not back up, stops sending into a full vault, and reports its choices.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/backup.h"
#include "hub/service/transport_win.h"
#include "hub/ui/main_window_win.h"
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
namespace fs = std::filesystem;

// The per-user registry key whose values ShellFolders overwrites for the life of the object and
// then restores.
constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Points the standard folders at fixtures while it lives (the shell follows these values).
class ShellFolders {
public:
    // Each named value that already exists is read into a MAX_PATH buffer and saved with its type
    // before being replaced by the fixture path as REG_EXPAND_SZ. Registry call results are not
    // checked.
    explicit ShellFolders(const std::map<std::wstring, std::wstring>& folders) {
        RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        for (const auto& [name, path] : folders) {
            wchar_t old[MAX_PATH] = {};
            DWORD size = sizeof old, type = 0;
            if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS) {
                saved_.push_back({name, std::wstring(old), type});
            }
            // The byte count includes the terminating NUL.
            RegSetValueExW(key_, name.c_str(), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        }
    }
    // Writes each saved value back with its original type, then closes the key.
    ~ShellFolders() {
        for (const Saved& s : saved_) {
            RegSetValueExW(key_, s.name.c_str(), 0, s.type, reinterpret_cast<const BYTE*>(s.value.c_str()),
                           static_cast<DWORD>((s.value.size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key_);
    }

private:
    struct Saved {
        std::wstring name, value;
        DWORD type;
    };
    HKEY key_ = nullptr;
    std::vector<Saved> saved_;
};

// A line of 400 or more units is not fetched and shows as an empty string, so indexes in the
// result still match the list box.
std::vector<std::wstring> log_lines(HWND window) {
    std::vector<std::wstring> out;
    HWND list = GetDlgItem(window, ui::kActivityLogId);
    for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; ++i) {
        wchar_t line[400] = {};
        if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < 400) SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
        out.emplace_back(line);
    }
    return out;
}

// The n-th "Last backup" line of the activity log (the log shows the newest first), once it is there.
std::string backup_line(HWND window, std::size_t n) {
    std::string found;
    // Polls for up to 90 seconds. The result of eventually is ignored, because an empty string
    // already signals the timeout.
    eventually(
        [&] {
            std::vector<std::wstring> lines = log_lines(window);
            std::size_t seen = 0;
            // Walking from the end counts from the oldest entry, so n = 1 is the first backup
            // logged and n = 2 the second. The text from "Last backup " onward is kept.
            for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
                const std::size_t at = it->find(L"Last backup ");
                if (at != std::wstring::npos && ++seen == n) found = core::wide_to_utf8(it->substr(at));
            }
            return !found.empty();
        },
        90s);
    // On a timeout the whole log is printed, so the run shows what the hub reported instead.
    if (found.empty()) {
        for (const std::wstring& line : log_lines(window)) std::printf("  log: %s\n", core::wide_to_utf8(line).c_str());
    }
    return found;
}

// What follows "Last backup hh:mm".
std::string counts_of(const std::string& line) { return line.size() > 18 ? line.substr(18) : line; }

// Hash and item role of one vault file, as the manifest reports them.
struct VaultFile {
    std::string sha256, role;
};
// The live files of the signed-in account (the test's own token) by path.
std::map<std::string, VaultFile> vault_files() {
    std::map<std::string, VaultFile> out;
    std::int32_t status = 0;
    // Uses this process's own URL and token, set in sign_in. The status is fetched but not
    // checked, and any failure yields an empty map.
    const auto answer = service::api_call("action=manifest&limit=25000", std::nullopt, &status);
    const core::JsonNode* files = answer ? json_lookup(&answer->root(), "files") : nullptr;
    if (!files) return out;
    // Entries are keyed by rel_path, so a later entry with the same path replaces an earlier one.
    for (const core::JsonNode& f : files->items()) {
        out[std::string(json_get_string(&f, "rel_path", ""))] = {std::string(json_get_string(&f, "sha256", "")),
                                                                std::string(json_get_string(&f, "item_role", ""))};
    }
    return out;
}

int count_requests(std::string_view action) {
    int n = 0;
    // A prefix match on "action=" plus the name: counting "upload" also counts any action whose
    // name begins with "upload".
    for (const test::LoggedRequest& r : test::logged_requests()) n += r.query.starts_with("action=" + std::string(action));
    return n;
}

// backup_computer_name maps the Windows computer name to the folder under /PC Backups, so the
// expected vault paths hold on any machine.
std::string this_computer() {
    wchar_t name[96] = {};
    // size goes in as the buffer length and comes back as the name's length without the NUL, which
    // is why the view uses it.
    DWORD size = 96;
    GetComputerNameW(name, &size);
    return backup_computer_name(core::wide_to_utf8(std::wstring_view(name, size)));
}

// Runs the real hub against localcloud, with its data folder in a temporary directory. Each test
// signs in a fresh account before it starts the hub.
class BackupUi : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(localcloud().plain.empty()) << "run through tools/with-localcloud (ctest does)";
        ASSERT_FALSE(test::find_window(core::kMainWindowClass)) << "another hub is running";
        // Clears faults left by an earlier test, such as an injected delay, so they cannot slow or
        // fail this one.
        ASSERT_TRUE(test_api("faults/clear", "{}"));
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
        data_ = dir_.path() / "appdata" / "TovixCloud";
        fs::create_directories(data_);
        // The hub reads this variable, so its config.json lands in data_.
        SetEnvironmentVariableW(core::kDataDirOverride, data_.wstring().c_str());
    }
    void TearDown() override {
        // Posts command 2108 to the hub window, then waits up to 30 seconds on the hub process
        // before the registry and environment are reset.
        if (hub_window_) PostMessageW(hub_window_, WM_COMMAND, 2108, 0);
        if (hub_.pid()) (void)hub_.wait(30s);
        test_api("faults/clear", "{}");
        SetEnvironmentVariableW(core::kDataDirOverride, nullptr);
        core::reg_delete_value(HKEY_CURRENT_USER, core::kCloudKey, core::kSyncTokenValue);
        core::reg_delete_value(HKEY_CURRENT_USER, core::kRunKey, core::kRunValue);
        // Drops the token this process used for its own API calls.
        test::use_sync_token("");
    }

    // A fresh account (quota in bytes, 0: the default) as the hub's and this process's own.
    void sign_in(std::int64_t quota = 0) {
        // The tick count makes the e-mail unique, so each test gets its own account on the shared
        // service.
        email_ = "backup." + std::to_string(GetTickCount64()) + "@example.com";
        // The quota member is sent only when positive. The full-vault test passes 64, which adds
        // ,"quota_bytes":64.
        const std::string quota_member = quota > 0 ? ",\"quota_bytes\":" + std::to_string(quota) : "";
        const auto account = test_api("accounts", R"({"email":")" + email_ + "\"" + quota_member + "}");
        ASSERT_TRUE(account);
        token_ = std::string(json_get_string(&account->root(), "token", ""));
        uid_ = std::string(json_get_string(json_lookup(&account->root(), "account"), "account_uid", ""));
        // vault_files uses this URL and token, so the manifest it reads belongs to the hub's
        // account.
        test::use_service_url(localcloud().plain);
        test::use_sync_token(token_);
    }

    // extra_config is spliced in verbatim before the closing brace. It must therefore begin with a
    // comma and hold complete JSON members.
    void start_hub(const std::string& extra_config) {
        test::write_file((data_ / "config.json").wstring(),
                         R"({"server_url":")" + localcloud().plain + R"(","sync_token":")" + token_ + R"(","account_uid":")" + uid_ +
                             R"(","customer_email":")" + email_ + R"(","auto_mount_drive":false)" + extra_config + "}");
        ASSERT_TRUE(hub_.start(test::build_path(L"..\\bin\\TovixCloud.exe"), L"--minimized"));
        ASSERT_TRUE(eventually([&] { return (hub_window_ = test::find_window(core::kMainWindowClass, hub_.pid())) != nullptr; }));
    }

    // Doubles each backslash so a Windows path fits in a JSON string, so C:\a becomes C:\\a. No
    // other character is escaped.
    static std::string json_path(const fs::path& p) {
        std::string out;
        for (const char c : core::wide_to_utf8(p.wstring())) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out;
    }

    test::TempDir dir_;
    test::ProfileSandbox profile_;
    fs::path data_;
    std::string email_, token_, uid_;
    test::ChildProcess hub_;
    HWND hub_window_ = nullptr;
};

TEST_F(BackupUi, BacksUpTheChosenFoldersAndAfterwardsOnlyWhatChanged) {
    sign_in();
    const fs::path docs = dir_.path() / "docs", pics = dir_.path() / "pics", work = dir_.path() / "work" / "Photos",
                   other = dir_.path() / "other" / "Photos", appdata = dir_.path() / "appdata";
    // work and other both end in a folder named Photos, so the backup must tell the two apart.
    for (const auto& d : {docs / "nested" / "deeper", pics, work, other}) fs::create_directories(d);
    ASSERT_TRUE(test::write_file((docs / "empty.txt").wstring(), ""));
    // 20 << 20 bytes, which is 20 MiB of 'b'.
    ASSERT_TRUE(test::write_file((docs / "nested" / "deeper" / "big.bin").wstring(), std::string(20 << 20, 'b')));
    ASSERT_TRUE(test::write_file((docs / "nested" / "note.txt").wstring(), "note"));
    ASSERT_TRUE(test::write_file((docs / "held.txt").wstring(), "held open"));
    ASSERT_TRUE(test::write_file((pics / "p.jpg").wstring(), "picture"));
    ASSERT_TRUE(test::write_file((work / "w.txt").wstring(), "work photo"));
    ASSERT_TRUE(test::write_file((other / "o.txt").wstring(), "other photo"));
    ASSERT_TRUE(test::write_file((appdata / "keep.txt").wstring(), "beside the data folder"));
    // The profile holds the sync root (with a stub) and a file of its own.
    const fs::path profile = profile_.path();
    fs::create_directories(profile / "Tovix Cloud");
    ASSERT_TRUE(test::write_file((profile / "Tovix Cloud" / "a.txt.tovixcloud").wstring(), R"({"file_uid":"u1","rel_path":"/a.txt"})"));
    ASSERT_TRUE(test::write_file((profile / "profile-note.txt").wstring(), "profile"));
    ShellFolders shell({{L"Personal", docs.wstring()}, {L"My Pictures", pics.wstring()}});

    // Held without sharing by this process: the hub cannot read it.
    HANDLE held = CreateFileW((docs / "held.txt").wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Share mode 0 keeps the hub from reading the file until the CloseHandle below.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    start_hub(R"(,"backup_documents":true,"backup_pictures":true,"backup_desktop":false,"auto_backup":false,)"
              R"("custom_backup_folders":[")" + json_path(work) + R"(",")" + json_path(other) + R"(",")" + json_path(profile) +
              R"(",")" + json_path(appdata) + R"(","\\\\nohost.invalid\\share\\Scans"])");
    // Command 1243 is the one the later test calls Backup Now.
    PostMessageW(hub_window_, WM_COMMAND, 1243, 0);
    const std::string first = backup_line(hub_window_, 1);
    // The handle is released only after the first result, so the held file fails in the first run
    // and uploads in the second.
    CloseHandle(held);
    // Eight files go up. The two not backed up are the held file and the unreachable UNC share,
    // which is reported as folder not found.
    EXPECT_EQ(counts_of(first), "\xE2\x80\xA2 8 uploaded, 0 unchanged \xE2\x80\xA2 2 not backed up (folder not found: Scans)");

    const std::string base = "/PC Backups/" + this_computer();
    // The second Photos folder gets " (2)". The profile's own file goes under the profile folder's
    // name, and keep.txt from beside the data folder is included.
    const std::map<std::string, std::string> expected = {
        {base + "/Documents/empty.txt", test::sha256_hex("")},
        {base + "/Documents/nested/deeper/big.bin", test::sha256_hex(std::string(20 << 20, 'b'))},
        {base + "/Documents/nested/note.txt", test::sha256_hex("note")},
        {base + "/Pictures/p.jpg", test::sha256_hex("picture")},
        {base + "/Photos/w.txt", test::sha256_hex("work photo")},
        {base + "/Photos (2)/o.txt", test::sha256_hex("other photo")},
        {base + "/" + core::wide_to_utf8(profile.filename().wstring()) + "/profile-note.txt", test::sha256_hex("profile")},
        {base + "/appdata/keep.txt", test::sha256_hex("beside the data folder")},
    };
    std::map<std::string, VaultFile> vault = vault_files();
    // Matching sizes mean nothing else reached the vault: neither the stub in the sync root nor
    // any file from the hub's data folder.
    EXPECT_EQ(vault.size(), expected.size()) << "nothing from the sync root or the data folder";
    for (const auto& [path, sha] : expected) {
        EXPECT_EQ(vault[path].sha256, sha) << path;
        EXPECT_EQ(vault[path].role, "backup") << path;
    }
    // All eight files are checked in a single check_existing request, and its body must list p.jpg
    // with its 7-byte size.
    EXPECT_EQ(count_requests("check_existing"), 1) << "one batch for 8 files";
    for (const test::LoggedRequest& r : test::logged_requests()) {
        if (r.query.starts_with("action=check_existing")) {
            EXPECT_NE(r.body.find(R"("rel_path":")" + base + R"(/Pictures/p.jpg","size_bytes":7,"sha256":")"), std::string::npos) << r.body;
        }
    }
    EXPECT_FALSE(fs::exists(profile / "Tovix Cloud" / "PC Backups")) << "backups never come into the sync root";

    // Again: the held file goes now, the rest is known.
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    PostMessageW(hub_window_, WM_COMMAND, 1243, 0);
    // Second run: only the released held file uploads, the other eight are known, and the Scans
    // share still counts as one not backed up.
    EXPECT_EQ(counts_of(backup_line(hub_window_, 2)), "\xE2\x80\xA2 1 uploaded, 8 unchanged \xE2\x80\xA2 1 not backed up (folder not found: Scans)");
    EXPECT_EQ(count_requests("upload"), 1) << "unchanged files are not sent";

    // Edit one, add one, delete one: two go up, the deleted one stays in the vault.
    ASSERT_TRUE(test::write_file((docs / "nested" / "note.txt").wstring(), "note, edited"));
    ASSERT_TRUE(test::write_file((pics / "new.jpg").wstring(), "new picture"));
    fs::remove(other / "o.txt");
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    PostMessageW(hub_window_, WM_COMMAND, 1243, 0);
    EXPECT_EQ(counts_of(backup_line(hub_window_, 3)), "\xE2\x80\xA2 2 uploaded, 7 unchanged \xE2\x80\xA2 1 not backed up (folder not found: Scans)");
    vault = vault_files();
    EXPECT_EQ(vault[base + "/Documents/nested/note.txt"].sha256, test::sha256_hex("note, edited"));
    EXPECT_EQ(vault[base + "/Pictures/new.jpg"].sha256, test::sha256_hex("new picture"));
    // The removed file keeps its old entry and hash, and no trash request is made.
    EXPECT_EQ(vault[base + "/Photos (2)/o.txt"].sha256, test::sha256_hex("other photo")) << "a backup never deletes";
    EXPECT_EQ(count_requests("trash"), 0);
}

// A 64-byte quota cannot take any of the six 100-byte files.
TEST_F(BackupUi, AFullVaultStopsTheUploadsAfterThreeRefusedFiles) {
    sign_in(64);
    const fs::path docs = dir_.path() / "docs";
    fs::create_directories(docs);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(test::write_file((docs / ("f" + std::to_string(i) + ".txt")).wstring(), std::string(100, 'x')));
    ShellFolders shell({{L"Personal", docs.wstring()}});
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    start_hub(R"(,"backup_documents":true,"backup_pictures":false,"auto_backup":false)");
    PostMessageW(hub_window_, WM_COMMAND, 1243, 0);
    EXPECT_EQ(counts_of(backup_line(hub_window_, 1)),
              "\xE2\x80\xA2 0 uploaded, 0 unchanged \xE2\x80\xA2 6 not backed up (Not enough space left in your Cloud Vault.)");
    // Six files are refused and all six are reported, yet the upload count is capped at 9.
    EXPECT_LE(count_requests("upload"), 9) << "three files, three attempts each";
}

TEST_F(BackupUi, TimersFollowAutoBackupAndTheChoicesReachTheAccount) {
    sign_in();
    const fs::path docs = dir_.path() / "docs", a = dir_.path() / "a", b = dir_.path() / "b";
    for (const auto& d : {docs, a, b}) fs::create_directories(d);
    ASSERT_TRUE(test::write_file((docs / "one.txt").wstring(), "one"));
    ShellFolders shell({{L"Personal", docs.wstring()}});
    ASSERT_TRUE(test_api("requests/clear", "{}"));
    start_hub(R"(,"backup_documents":true,"backup_pictures":false,"auto_backup":false,"custom_backup_folders":[")" + json_path(a) +
              R"(",")" + json_path(b) + R"("])");

    // Auto-Backup off: the periodic tick does nothing.
    PostMessageW(hub_window_, WM_TIMER, 4001, 0);
    // Three seconds give the timer message time to be handled. No check_existing request means the
    // tick started no backup.
    Sleep(3000);
    EXPECT_EQ(count_requests("check_existing"), 0);
    // Backup Now while a backup runs starts no second one.
    ASSERT_TRUE(test_api("faults", R"({"action":"check_existing","kind":"delay","delay_ms":3000})"));
    // The injected 3-second delay keeps the first backup running when the second command arrives
    // half a second later.
    PostMessageW(hub_window_, WM_COMMAND, 1243, 0);
    Sleep(500);
    PostMessageW(hub_window_, WM_COMMAND, 1243, 0);
    EXPECT_FALSE(backup_line(hub_window_, 1).empty());
    ASSERT_TRUE(test_api("faults/clear", "{}"));
    const std::vector<std::wstring> lines = log_lines(hub_window_);
    // Exactly one "Started manual" line and one check_existing request show that the second
    // command started nothing.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::wstring& l) { return l.ends_with(L"Started manual Smart Folder Backup..."); }),
              1);
    EXPECT_EQ(count_requests("check_existing"), 1);

    // On: the tick backs up, and the choice reaches the account.
    HWND auto_box = GetDlgItem(hub_window_, 1420);
    // The key-up flips the check box, and the WM_COMMAND below reports the click to the hub, as a
    // real key press would.
    PostMessageW(auto_box, WM_KEYUP, VK_SPACE, 0);  // the box flips as a person's key press flips it
    PostMessageW(hub_window_, WM_COMMAND, MAKEWPARAM(1420, BN_CLICKED), reinterpret_cast<LPARAM>(auto_box));
    PostMessageW(hub_window_, WM_TIMER, 4001, 0);
    EXPECT_FALSE(backup_line(hub_window_, 2).empty());
    const auto prefs_mode = [&]() -> std::string {
        const auto prefs = test_api("device_sync_prefs?token=" + token_);
        return prefs ? std::string(json_get_string(&prefs->root(), "sync_mode", "")) : std::string();
    };
    // The account's sync mode must change once Auto-Backup is on.
    EXPECT_TRUE(eventually([&] { return prefs_mode() == "backup_and_drive"; }, 20s));

    // Remove Folder without a selection asks for one; with one, the folder goes everywhere.
    PostMessageW(hub_window_, WM_COMMAND, 1427, 0);
    HWND box = nullptr;
    // The message box is found by the standard dialog class and the hub's caption. Its text is
    // read from control 0xFFFF.
    ASSERT_TRUE(eventually([&] { return (box = FindWindowW(L"#32770", L"Tovix Hub")) != nullptr; }, 15s));
    wchar_t text[128] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 128);
    EXPECT_STREQ(text, L"Select a custom folder in the list first.");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(eventually([&] { return FindWindowW(L"#32770", L"Tovix Hub") == nullptr; }));
    // Selects row 0 of list 1425, which must be folder a, since a is the one config.json then
    // loses.
    SendMessageW(GetDlgItem(hub_window_, 1425), LB_SETCURSEL, 0, 0);
    PostMessageW(hub_window_, WM_COMMAND, 1427, 0);
    EXPECT_TRUE(eventually([&] { return test::read_file((data_ / "config.json").wstring()).find(json_path(a) + "\"") == std::string::npos; }));
    const std::string config = test::read_file((data_ / "config.json").wstring());
    EXPECT_NE(config.find(json_path(b)), std::string::npos);
    EXPECT_TRUE(eventually(
        [&] {
            const auto prefs = test_api("device_sync_prefs?token=" + token_);
            const core::JsonNode* folders = prefs ? json_lookup(&prefs->root(), "backup_folders") : nullptr;
            // The account should list exactly two folders, Documents and b, with b second.
            if (!folders || folders->items().size() != 2) return false;  // Documents and b
            return folders->items()[1].text() == core::wide_to_utf8(b.wstring());
        },
        20s));
    // After the removal the hub's list keeps one custom folder.
    EXPECT_EQ(SendMessageW(GetDlgItem(hub_window_, 1425), LB_GETCOUNT, 0, 0), 1);
}

}  // namespace
}  // namespace hub::drive

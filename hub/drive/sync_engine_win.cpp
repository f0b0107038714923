/*
 * Runs sync passes for the signed-in account on Windows and watches the sync root for changes.
 * run_sync_pass_now gathers settings, clock readings, the bound root and this account's local
 * index into a PassInput. It then lets run_sync_pass drive a WindowsSyncDisk and a
 * ServiceSyncVault that both carry the pass's sync token, and each refuses to act once that token
 * stops being current. start_sync_pass and start_change_watcher allow one thread each through a
 * running flag that the thread clears itself. stop_sync_engine only sets g_stopping, which
 * start_once and both threads poll.
 */
#include "hub/drive/sync_engine_win.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <new>

#include "hub/core/file_hash_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/local_index_win.h"
#include "hub/drive/on_demand_win.h"
#include "hub/drive/sync_root_win.h"
#include "hub/drive/upload_win.h"
#include "hub/service/percent_encode.h"
#include "hub/service/transport.h"
#include "hub/service/transport_win.h"
#include "hub/service/worker_exchange_win.h"

namespace hub::drive {
namespace {

// The watcher wakes at least this often so it notices g_stopping without any file change.
constexpr DWORD kWatcherSliceMs = 5000;
// Changes seen within this many milliseconds after a pass ended are taken as that pass's own and
// trigger no new pass.
constexpr ULONGLONG kQuietAfterPassMs = 2500;
constexpr int kChainedPasses = 100;  // at most 15,000 files come down in one go

// Running flags for the pass and watcher threads; set by start_once and cleared by each thread as
// it ends.
std::atomic<int> g_pass_running{0};
std::atomic<int> g_watcher_running{0};
std::atomic<bool> g_stopping{false};
// GetTickCount64 value at the end of the last pass, read by the watcher.
std::atomic<ULONGLONG> g_last_pass_end{0};
// Carried from one pass to the next: whether open files were reported, and the tick of the last
// unlock notice. g_unlock_noticed says whether any pass has returned a notice tick yet.
std::atomic<bool> g_open_files_reported{false};
std::atomic<ULONGLONG> g_last_unlock_notice{0};
std::atomic<bool> g_unlock_noticed{false};

std::wstring wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::u16string u16(std::wstring_view s) { return std::u16string(s.begin(), s.end()); }

// Joins a FILETIME's two halves into 100-nanosecond ticks; filetime_of splits them back the same
// way.
std::uint64_t ticks_of(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }
FILETIME filetime_of(std::uint64_t ticks) { return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

FileState state_of(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A missing path or a directory gives a default FileState, whose exists flag is false.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return {};
    }
    return {true, static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow),
            ticks_of(data.ftLastWriteTime), data.dwFileAttributes};
}

// The account a pass works for. A vault switch, a sign-out or another saved account changes the
// sync token: from then on the pass changes nothing on the PC or in any vault, and keeps no index.
class PassAccount {
public:
    explicit PassAccount(std::string token) : token_(std::move(token)) {}
    // An empty token accepts any account. Otherwise every call compares it with the current sync
    // token, so a switch during a pass makes each later write refuse.
    [[nodiscard]] bool current() const { return token_.empty() || hub::core::current_sync_token() == token_; }
    [[nodiscard]] const std::string& token() const { return token_; }

private:
    std::string token_;  // empty: any (the benchmarks' disk)
};

class WindowsSyncDisk final : public SyncDisk {
public:
    explicit WindowsSyncDisk(std::string token = {}) : account_(std::move(token)) {}

    std::optional<std::vector<DirEntry>> list(const std::u16string& folder) override {
        const std::wstring pattern = wide(folder) + L"\\*";
        WIN32_FIND_DATAW data{};
        // FIND_FIRST_EX_LARGE_FETCH asks for bigger batches; entries are returned as the system
        // lists them, without any filtering here.
        HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) return std::nullopt;
        std::vector<DirEntry> out;
        out.reserve(64);
        do {
            out.push_back({u16(data.cFileName), data.dwFileAttributes,
                           static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow),
                           ticks_of(data.ftLastWriteTime), ticks_of(data.ftLastAccessTime)});
        } while (FindNextFileW(find, &data));
        // Read right after the loop, before FindClose can change the last error.
        const DWORD error = GetLastError();
        FindClose(find);
        // A listing that stopped for any other reason was not read to its end.
        if (error != ERROR_NO_MORE_FILES) return std::nullopt;
        return out;
    }

    // The attribute data is rebuilt from the walk's DirEntry rather than read again, so the hash
    // cache judges the file by what the walk saw.
    std::optional<LocalHash> hash(const std::u16string& path, const DirEntry& seen) override {
        const std::wstring p = wide(path);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        data.dwFileAttributes = seen.attributes;
        data.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(seen.size) >> 32);
        data.nFileSizeLow = static_cast<DWORD>(seen.size);
        data.ftLastWriteTime = filetime_of(seen.written);
        data.ftLastAccessTime = filetime_of(seen.accessed);
        CachedHash hashed = hash_file_cached_as(p, data);
        if (!hashed.ok) return std::nullopt;
        const FileState as_seen{true, seen.size, seen.written, seen.attributes};
        // Read afresh: it must still be the file the walk saw, or it has no one content yet.
        if (hashed.size != static_cast<std::uint64_t>(seen.size) || (hashed.read && !state_of(p).same_content_as(as_seen))) {
            return std::nullopt;
        }
        return LocalHash{std::move(hashed.sha256), as_seen, hashed.last_used};
    }

    FileState state(const std::u16string& path) override { return state_of(wide(path)); }

    // Each method that changes the disk first checks that the pass's account is still current.
    bool set_attributes(const std::u16string& path, std::uint32_t attributes) override {
        if (!account_.current()) return false;
        return SetFileAttributesW(wide(path).c_str(), attributes) != 0;
    }

    bool recycle_if_unchanged(const std::u16string& path, const FileState& seen) override {
        if (!account_.current()) return false;
        const std::wstring p = wide(path);
        // Without a working Recycle Bin the shell deletes for good: keep the file instead.
        SHQUERYRBINFO info{};
        info.cbSize = sizeof(info);
        // Checked first: without a working Recycle Bin nothing is deleted.
        if (FAILED(SHQueryRecycleBinW(p.c_str(), &info))) return false;
        if (!state_of(p).same_content_as(seen)) return false;
        std::wstring from = p;
        from.push_back(L'\0');  // the list ends with two NULs
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
        // Success needs a zero result, no aborted operation and the file actually gone afterwards.
        return SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted && !state_of(p).exists;
    }

    bool delete_stub(const std::u16string& stub_path) override {
        if (!account_.current()) return false;
        const std::wstring p = wide(stub_path);
        const FileState s = state_of(p);
        // A stub that is already gone counts as deleted, as does one that vanishes between the
        // check and DeleteFileW.
        if (!s.exists) return true;
        if (s.size > static_cast<std::int64_t>(kStubTextBytes)) return false;  // not a stub: content of its own
        // Attributes are reset first so that a read-only stub can still be deleted.
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(p.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
    }

    bool write_stub(const std::u16string& path, const StubFields& fields) override {
        if (!account_.current()) return false;
        return hub::drive::write_stub(wide(path), fields);
    }

    bool copy_new(const std::u16string& from, const std::u16string& to) override {
        if (!account_.current()) return false;
        // TRUE makes the copy fail when the target already exists, so nothing is overwritten.
        return CopyFileW(wide(from).c_str(), wide(to).c_str(), TRUE) != 0;
    }

    bool held_open(const std::u16string& path) override {
        // Tries to open the file for writing with no sharing; success means nobody holds it, and
        // the handle is closed at once.
        HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return false;
        }
        const DWORD error = GetLastError();
        // Only sharing and lock violations count as held open; any other failure, such as a
        // missing file, reports false.
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    }

    bool pinned_locally(std::string_view cloud_path, const std::u16string& path) override {
        // The pin record is read lazily on the first query and kept for this disk object's
        // lifetime, which is one pass in run_sync_pass_now.
        if (!pins_) pins_ = pinned_local_record();  // read once per pass
        if (pins_->pinned(cloud_path)) return true;
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        // A file also counts as pinned when it carries the kAttrPinned attribute, even with no
        // matching record.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kAttrPinned);
    }

    bool free_up_silently(const std::u16string& path) override {
        return account_.current() && free_up_space(wide(path), true, {}) == 0;
    }

private:
    PassAccount account_;
    std::optional<PinRecord> pins_;
};

// The vault of the pass's account: its requests carry the pass's own token.
class ServiceSyncVault final : public SyncVault {
public:
    explicit ServiceSyncVault(std::string token) : account_(std::move(token)) {}

    std::optional<ManifestPage> manifest_page(std::int64_t after_id) override {
        if (!account_.current()) return std::nullopt;
        std::string query = "action=manifest&limit=" + std::to_string(kManifestPageItems);
        // Pages are chained by after_id; the first page, with after_id 0 or below, omits it.
        if (after_id > 0) query += "&after_id=" + std::to_string(after_id);
        const hub::service::Exchange e = hub::service::call_api(query, std::nullopt, account_.token());
        // Nothing comes back when the call returned no parsed document.
        return e.doc ? parse_manifest_page(&e.doc->root()) : std::nullopt;
    }

    void report_open_files(const std::string& body) override {
        // The outcome is ignored; a failed report changes nothing here.
        if (account_.current()) (void)hub::service::call_api("action=sync_file_locks", body, account_.token());
    }

    bool trash(const std::string& body) override {
        if (!account_.current()) return false;
        const hub::service::Exchange e = hub::service::call_api("action=trash", body, account_.token());
        return hub::service::answer_ok(e.json());
    }

    std::optional<std::string> upload(const std::u16string& path, std::string_view folder, std::string_view name,
                                      std::string_view sha256) override {
        if (!account_.current()) return std::nullopt;
        UploadRequest request;
        request.local_path = wide(path);
        request.parent_path = std::string(folder);
        request.rel_path = std::string(name);
        request.item_role = "drive";
        request.known_hash = std::string(sha256);
        request.position = 1;
        request.count = 1;
        UploadResult result = upload_one_file(request);
        // Success yields the cloud file's uid for the uploaded file.
        return result.ok ? std::optional<std::string>(std::move(result.file_uid)) : std::nullopt;
    }

    std::optional<std::string> download(std::string_view file_uid, const std::u16string& path,
                                        const std::optional<FileState>& replace) override {
        if (!account_.current()) return std::nullopt;
        const std::wstring target = wide(path);
        hub::core::OverlappedSha256 hash;
        hub::service::DownloadOptions options;
        options.use_token = true;
        // The SHA-256 is computed from the pieces as they arrive, so the file is not read again
        // after the download.
        options.on_piece = [&](std::string_view piece) { hash.add_copy(piece); };
        // With replace set, the existing file is overwritten only while it still matches that
        // state; without it, a file that appeared meanwhile is kept and the download fails.
        if (replace) {
            // Replaced only while it is still the file that was hashed: an edit made meanwhile stays.
            options.may_replace = [&] { return state_of(target).same_content_as(*replace); };
        } else {
            options.keep_existing = true;  // a file that appeared meanwhile wins
        }
        if (!hub::service::download_to_file("action=download&file_uid=" + hub::service::percent_encode(file_uid), target,
                                            options)) {
            return std::nullopt;
        }
        std::string sha = hash.finish();
        // The computed hash is recorded for the target so a later walk can find it in the hash
        // cache.
        record_file_hash(target, sha);
        return sha;
    }

    VaultLookup resolve(std::string_view cloud_path) override {
        if (!account_.current()) return {};
        return lookup_item(cloud_path, true);
    }

private:
    PassAccount account_;
};

void post_notice(int kind, const std::string& text) {
    std::wstring wide_text = hub::core::utf8_to_wide(text);
    // Text is cut to 255 UTF-16 units and posted with the notice kind as wParam.
    if (wide_text.size() > 255) wide_text.resize(255);
    (void)hub::core::post_text(nullptr, WM_APP + 36, static_cast<WPARAM>(kind), wide_text);
}

DWORD WINAPI pass_thread(void*) {
    try {
        // A pass that brought down all it may in one go leaves more for the next one at once.
        for (int pass = 0; pass < kChainedPasses && !g_stopping.load(); ++pass) {
            const PassResult result = run_sync_pass_now();
            // Another pass follows only when this one ran and reached kPassDownloads downloads,
            // and only while not stopping and under the kChainedPasses cap.
            if (!result.ran || result.downloads < kPassDownloads) break;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: the pass ends as if it had not run; nothing was saved.
    }
    // The end tick is stored before the flag clears, so a watcher that sees no pass running also
    // sees that pass's end time.
    g_last_pass_end.store(GetTickCount64());
    g_pass_running.store(0);
    return 0;
}

DWORD WINAPI watcher_thread(void*) {
    // The root is bound once. When there is none, or the notification cannot be created, the loop
    // never runs and the thread ends at once, clearing its flag.
    const BoundRoot root = bind_sync_root(false);
    HANDLE change = root.path.empty()
                        ? INVALID_HANDLE_VALUE
                        : FindFirstChangeNotificationW(root.path.c_str(), TRUE,
                                                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                                           FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    while (change != INVALID_HANDLE_VALUE && !g_stopping.load()) {
        const DWORD waited = WaitForSingleObject(change, kWatcherSliceMs);
        if (g_stopping.load()) break;
        if (waited != WAIT_OBJECT_0) continue;
        // Re-arms the notification; if that fails the watcher stops, and nothing restarts it until
        // start_change_watcher is called again.
        if (!FindNextChangeNotification(change)) break;
        // Changes that a pass makes itself do not call for the next one.
        if (!g_pass_running.load() && GetTickCount64() - g_last_pass_end.load() > kQuietAfterPassMs) {
            PostMessageW(hub::core::main_window(), WM_APP + 37, 0, 0);
        }
    }
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    g_watcher_running.store(0);
    return 0;
}

}  // namespace

// Built with an empty token, so its account check accepts any account.
std::unique_ptr<SyncDisk> windows_sync_disk() { return std::make_unique<WindowsSyncDisk>(); }
std::unique_ptr<SyncVault> service_sync_vault() {
    // Bound to the sync token current at creation.
    return std::make_unique<ServiceSyncVault>(hub::core::current_sync_token());
}

PassResult run_sync_pass_now() {
    PassInput input;
    const hub::core::Settings settings = hub::core::settings_copy();
    input.signed_in = !settings.sync_token.empty();
    input.auto_dehydrate = settings.auto_dehydrate_days;
    input.ransomware_shield = settings.ransomware_shield;
    // Signed out, or no bound root, gives a default PassResult with no pass run.
    if (!input.signed_in) return {};
    // The account's own root only: none bound, no pass.
    const BoundRoot root = bind_sync_root(false);
    if (root.path.empty()) return {};
    input.root = u16(root.path);

    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::int64_t unix_seconds = hub::core::unix_seconds(now);
    // A clock before the epoch is clamped to 0.
    input.now = unix_seconds > 0 ? unix_seconds : 0;
    SYSTEMTIME local{};
    GetLocalTime(&local);
    input.local_time = {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
    input.tick = GetTickCount64();
    if (g_unlock_noticed.load()) input.last_unlock_notice = g_last_unlock_notice.load();
    input.open_files_reported = g_open_files_reported.load();

    // The index of this account for this root; another's counts as none.
    const IndexOwner owner{settings.account_uid, root.root_id};
    const std::wstring index_path = local_index_file_for(settings.account_uid);
    LoadedIndex loaded = load_local_index(index_path, owner);
    // An index that is missing, or belongs to another account or root, leaves the input index
    // empty.
    if (loaded.present) input.index = std::move(loaded.entries);

    const auto disk = std::make_unique<WindowsSyncDisk>(settings.sync_token);
    const auto vault = std::make_unique<ServiceSyncVault>(settings.sync_token);
    PassResult result = run_sync_pass(input, *disk, *vault);
    // The account changed during the pass: what it learnt is about another account's vault.
    if (hub::core::current_sync_token() != settings.sync_token) return {};

    g_open_files_reported.store(result.open_files_reported);
    if (result.unlock_notice_at) {
        g_last_unlock_notice.store(*result.unlock_notice_at);
        g_unlock_noticed.store(true);
    }
    for (const PassNotice& notice : result.notices) post_notice(notice.kind, notice.text);
    // Notices and carried flags are kept even for a pass that did not run; the index and hash
    // cache are saved only for one that ran.
    if (!result.ran) return result;
    // The index is written only when the pass asks for it and a path for this account exists.
    if (result.save_index && !index_path.empty()) (void)save_local_index(index_path, owner, result.index);
    save_hash_cache();
    // The first message follows every pass that ran; the second only when files changed.
    PostMessageW(hub::core::main_window(), WM_APP + 23, 0, 0);
    if (result.changed_files()) PostMessageW(hub::core::main_window(), WM_APP + 27, 1, 0);
    return result;
}

namespace {

// Starts the thread unless the flag says one runs; the flag is the thread's to clear.
void start_once(std::atomic<int>& running, LPTHREAD_START_ROUTINE body) {
    // A stop request blocks new threads as well; threads already running end at their own next
    // check.
    if (g_stopping.load()) return;
    int idle = 0;
    // The compare-exchange from 0 to 1 lets only one caller start the thread; a failed
    // CreateThread puts the flag back to 0.
    if (!running.compare_exchange_strong(idle, 1)) return;
    HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
    if (!thread) {
        running.store(0);
        return;
    }
    CloseHandle(thread);
}

}  // namespace

void start_sync_pass() { start_once(g_pass_running, pass_thread); }

bool sync_pass_running() { return g_pass_running.load() != 0; }

void start_change_watcher() { start_once(g_watcher_running, watcher_thread); }

// Only sets the flag: the watcher sees it within one wait slice, and a pass thread sees it before
// its next chained pass.
void stop_sync_engine() { g_stopping.store(true); }

}  // namespace hub::drive

/*
 * Gives the drive procedure its Windows side and runs all drive work on one background thread.
 * WindowsDrives answers the DriveSystem questions through DOS device definitions, drive types, the
 * root marker file and shell change notices. Each public entry point enqueues a closure; enqueue
 * stamps it with the current epoch and starts a worker thread when none is running. The worker
 * drains the deque in order and exits once it is empty. release_drive bumps the epoch so that
 * queued mounts and checks from before it are dropped, and results reach the window through
 * post_result, tagged with the job's epoch.
 */
#include "hub/drive/local_drive_win.h"

#include <shellapi.h>
#include <shlobj.h>
#include <wincred.h>
#include <winnetwk.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "hub/core/locks_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/drive/explorer_integration_win.h"
#include "hub/drive/sync_root.h"
#include "hub/drive/sync_engine_win.h"
#include "hub/drive/sync_root_win.h"
#include "hub/service/browser_win.h"
#include "hub/service/transport_win.h"

namespace hub::drive {

namespace {

using hub::core::utf8_to_wide;
using hub::core::wide_to_utf8;

// Posted as an interim check result by open_local_drive before its mount begins.
constexpr std::string_view kOpeningText = "Mounting local drive & opening in File Explorer...";

std::wstring drive_name_of(char letter) { return {static_cast<wchar_t>(letter), L':'}; }
std::wstring drive_root_of(char letter) { return {static_cast<wchar_t>(letter), L':', L'\\'}; }

// An element-wise copy: both types are 16-bit on Windows, so code units pass through unchanged.
std::u16string u16(const std::wstring& w) { return std::u16string(w.begin(), w.end()); }
std::wstring wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

// The drive is ready: the change watcher and a first pass start.
void start_sync_engine() {
    start_change_watcher();
    start_sync_pass();
}

// Being signed in is judged only by a non-empty sync token.
bool signed_in() { return !hub::core::current_sync_token().empty(); }

class WindowsDrives final : public DriveSystem {
public:
    // root_ feeds prepare_root and register_integration. icon_ may be empty, as release_drive and
    // change_drive_letter pass it.
    WindowsDrives(std::wstring root, std::wstring icon) : root_(std::move(root)), icon_(std::move(icon)) {}

    std::vector<std::u16string> targets(char letter) override {
        // QueryDosDeviceW writes NUL-separated targets. Passing one less than the buffer keeps a
        // final NUL, so the last view always ends.
        std::vector<wchar_t> buffer(1024, L'\0');
        const DWORD n = QueryDosDeviceW(drive_name_of(letter).c_str(), buffer.data(), 1023);
        std::vector<std::u16string> out;
        if (n == 0) return out;
        // Stops at the returned count or at the empty string that ends the list.
        for (std::size_t i = 0; i < n && buffer[i];) {
            const std::wstring_view one(buffer.data() + i);
            out.emplace_back(one.begin(), one.end());
            i += one.size() + 1;
        }
        return out;
    }
    DriveType type(char letter) override {
        switch (GetDriveTypeW(drive_root_of(letter).c_str())) {
            case DRIVE_NO_ROOT_DIR: return DriveType::NoRootDir;
            case DRIVE_FIXED: return DriveType::Fixed;
            default: return DriveType::Other;
        }
    }
    std::uint32_t define(char letter, std::u16string_view folder) override {
        // As subst does: the folder's path, which the system records as "\??\" + path.
        if (DefineDosDeviceW(0, drive_name_of(letter).c_str(), wide(folder).c_str())) return 0;
        const DWORD error = GetLastError();
        // A failure that leaves the last error at 0 still reports ERROR_GEN_FAILURE, since 0 means
        // success to callers.
        return error ? error : ERROR_GEN_FAILURE;
    }
    void remove_definition(char letter, std::u16string_view raw_target) override {
        // Raw target with exact match removes only the stacked definition whose target equals
        // raw_target, leaving other definitions of the letter in place.
        DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                         drive_name_of(letter).c_str(), wide(raw_target).c_str());
    }
    bool is_hub_root(std::u16string_view folder) override {
        const std::wstring marker = wide(folder) + L"\\" + utf8_to_wide(kRootMarkerName);
        // A folder counts as a hub root when the marker path exists inside it, whatever its
        // attributes.
        return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    bool branded(char letter) override { return drive_branding_in_place(letter, icon_); }
    void brand(char letter) override { write_drive_branding(letter, icon_); }
    void unbrand(char letter) override { remove_drive_branding(letter); }
    void register_integration() override { register_explorer_integration(root_); }
    std::uint32_t prepare_root() override { return prepare_sync_root_folder(root_, icon_); }
    void notify(ShellEvent event, char letter) override {
        const std::wstring root = drive_root_of(letter);
        switch (event) {
            case ShellEvent::DriveAdd: SHChangeNotify(SHCNE_DRIVEADD, SHCNF_PATHW, root.c_str(), nullptr); break;
            case ShellEvent::DriveRemoved: SHChangeNotify(SHCNE_DRIVEREMOVED, SHCNF_PATHW, root.c_str(), nullptr); break;
            case ShellEvent::DriveRemovedFlush:
                SHChangeNotify(SHCNE_DRIVEREMOVED, SHCNF_PATHW | SHCNF_FLUSH, root.c_str(), nullptr);
                break;
            case ShellEvent::UpdateItem: SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, root.c_str(), nullptr); break;
            // The association change is broadcast with no path; it is not tied to the letter.
            case ShellEvent::AssocChanged: SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); break;
        }
    }
    void remove_legacy_drives() override { remove_legacy_network_drives(); }
    void save_letter(char letter) override {
        {
            // The setting is written under the state lock and saved to disk after the lock is
            // released.
            hub::core::Lock lock(hub::core::state_lock());
            hub::core::settings_block().drive_letter = std::string{letter, ':'};
        }
        hub::core::save_settings();
        if (HWND window = hub::core::main_window()) {
            // The settings page's selector lists I: to Z:.
            if (HWND selector = GetDlgItem(window, kDriveSelectorId); selector && letter >= 'I') {
                // The index into the I-to-Z list; for example, K gives 2.
                PostMessageW(selector, CB_SETCURSEL, static_cast<WPARAM>(letter - 'I'), 0);
            }
        }
    }
    void start_sync() override { start_sync_engine(); }
    bool open(std::u16string_view folder) override { return hub::service::open_with_shell(wide(folder)); }
    void pause_ms(int ms) override { Sleep(static_cast<DWORD>(ms)); }

private:
    std::wstring root_;
    std::wstring icon_;
};

// The queue of drive work, carried out one item at a time by one worker thread.
struct Job {
    std::uint32_t epoch = 0;
    // Receives the epoch it was queued under, so it can check that epoch and tag its result.
    std::function<void(std::uint32_t epoch)> run;
};

// g_mutex guards g_jobs and g_worker_running; g_idle is signalled when the worker exits with the
// queue empty.
std::mutex g_mutex;
std::condition_variable g_idle;
std::deque<Job> g_jobs;
bool g_worker_running = false;
std::atomic<std::uint32_t> g_epoch{1};

void post_result(const DriveResult& result, std::uint32_t epoch) {
    auto block = hub::core::make_block<DriveResultBlock>();
    // Without a result block, the result is dropped and nothing is posted.
    if (!block) return;
    block->operation = static_cast<std::int32_t>(result.op);
    block->ready = result.ready;
    block->explorer_opened = result.explorer_opened;
    // The text is copied bounded to the block's field.
    hub::core::copy_wide_bounded(block->text, utf8_to_wide(result.text));
    hub::core::post_result(nullptr, kMsgDriveResult, epoch, std::move(block));
}

DriveContext context_for(const BoundRoot& bound) {
    DriveContext c;
    // The letter is read from settings when the job runs, not when it was queued.
    c.letter = current_drive_letter();
    c.root = u16(bound.path);
    c.wait_reason = bound.wait_reason;
    c.exe_known = !hub::core::app_context().program_path.empty();
    return c;
}

void run_request(const DriveRequest& request, std::uint32_t epoch) {
    // The epoch is checked when the job runs, so a release_drive after queuing drops a pending
    // mount or check. Binding and icon work then happen on the worker thread.
    if (!request_still_wanted(request.op, epoch, g_epoch.load())) return;
    const BoundRoot bound = bind_sync_root();
    WindowsDrives system(bound.path, prepare_icon());
    const DriveResult result = run_drive_request(request, context_for(bound), system);
    post_result(result, epoch);
}

DWORD WINAPI worker(LPVOID) {
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> guard(g_mutex);
            // The empty check and clearing g_worker_running share the lock with enqueue's push. A
            // job pushed while the worker finishes is either taken by it or starts a new thread.
            if (g_jobs.empty()) {
                g_worker_running = false;
                g_idle.notify_all();
                return 0;
            }
            job = std::move(g_jobs.front());
            g_jobs.pop_front();
        }
        // Runs outside the lock, so enqueue can add jobs while one is running.
        job.run(job.epoch);
    }
}

void enqueue(std::function<void(std::uint32_t)> run) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_jobs.push_back(Job{g_epoch.load(), std::move(run)});
    if (g_worker_running) return;
    const HANDLE thread = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
    if (!thread) {
        // Removing the just-pushed job keeps the queue empty of work that no thread would take.
        g_jobs.pop_back();  // nothing runs it: the request is dropped, as when it cannot start
        return;
    }
    g_worker_running = true;
    // Only the thread handle is closed; the thread keeps running.
    CloseHandle(thread);
}

std::string service_host() {
    // The host of the service's base URL, or empty when the URL cannot be parsed.
    const std::optional<hub::service::CrackedUrl> url = hub::service::crack_url(hub::service::build_url(""));
    return url ? wide_to_utf8(std::wstring(url->host.begin(), url->host.end())) : std::string();
}

}  // namespace

bool drive_maps_to(char letter, const std::wstring& folder) {
    WindowsDrives drives(folder, {});
    // A throwaway WindowsDrives is built only to read targets; an empty folder is never mapped.
    return !folder.empty() && maps_to(drives, letter, u16(folder));
}

char current_drive_letter() {
    std::string letter;
    {
        hub::core::Lock lock(hub::core::state_lock());
        letter = hub::core::cap_field(hub::core::settings_block().drive_letter, hub::core::field::kDriveLetter);
    }
    // Takes the first character of the letter the rule produces.
    return hub::core::drive_letter_rule(letter)[0];
}

void request_drive(const DriveRequest& request) {
    enqueue([request](std::uint32_t epoch) { run_request(request, epoch); });
}

void release_drive() {
    // Captured now, while the account is still the one whose drive it is.
    const BoundRoot bound = bind_sync_root(false);
    const char letter = current_drive_letter();
    // Bumped before enqueue, so this unmount carries the new epoch and every earlier mount or
    // check fails request_still_wanted.
    g_epoch.fetch_add(1);
    enqueue([bound, letter](std::uint32_t epoch) {
        WindowsDrives system(bound.path, std::wstring());
        DriveContext c = context_for(bound);
        // The letter captured at release overrides the one context_for reads later, in case the
        // setting changes meanwhile.
        c.letter = letter;
        post_result(run_drive_request({DriveOp::Unmount, false, false}, c, system), epoch);
    });
}

std::uint32_t drive_epoch() { return g_epoch.load(); }

void change_drive_letter(char old_letter) {
    // The queue is sequential, so the old letter's definitions and branding are gone before the
    // mount queued next runs under the new setting.
    enqueue([old_letter](std::uint32_t) {
        const BoundRoot bound = bind_sync_root(false);
        WindowsDrives system(bound.path, std::wstring());
        remove_hub_definitions(system, old_letter, u16(bound.path));
        system.unbrand(old_letter);
        system.notify(ShellEvent::DriveRemoved, old_letter);
    });
    request_drive({DriveOp::Mount, false, false});
}

void start_drive_startup_work(bool auto_mount) {
    if (auto_mount) {
        request_drive({DriveOp::Mount, false, false});  // the mount removes the legacy drives first
        return;
    }
    // Without auto-mount, this still prepares a bound root, registers the integration and starts
    // sync, with no letter defined.
    enqueue([](std::uint32_t) {
        remove_legacy_network_drives();
        const BoundRoot bound = bind_sync_root();
        if (bound.path.empty()) return;
        if (prepare_sync_root_folder(bound.path, prepare_icon()) != 0) return;
        register_explorer_integration(bound.path);
        start_sync_engine();
    });
}

void open_local_drive() {
    enqueue([](std::uint32_t epoch) {
        const BoundRoot bound = bind_sync_root();
        if (bound.path.empty()) {
            post_result(DriveResult{DriveOp::Check, false, false, bound.wait_reason}, epoch);
            return;
        }
        const std::wstring icon = prepare_icon();
        WindowsDrives system(bound.path, icon);
        (void)system.prepare_root();
        const char letter = current_drive_letter();
        // Already mapped to a fixed drive, so the drive is opened and no result is posted.
        if (maps_to(system, letter, u16(bound.path)) && system.type(letter) == DriveType::Fixed) {
            system.open(u16(drive_root_of(letter)));
            return;
        }
        // When signed out, the root folder itself is opened, with no mount.
        if (!signed_in()) {
            system.open(u16(bound.path));
            return;
        }
        post_result(DriveResult{DriveOp::Check, false, false, std::string(kOpeningText)}, epoch);
        // The epoch is checked again after the interim result, so a release in between stops the
        // mount.
        if (!request_still_wanted(DriveOp::Mount, epoch, g_epoch.load())) return;
        // open_after and force_refresh make Explorer open the drive and the shell hear of it, even
        // when the mapping is unchanged.
        post_result(run_drive_request({DriveOp::Mount, true, true}, context_for(bound), system), epoch);
    });
}

void remove_legacy_network_drives() {
    const std::string host = service_host();
    // Any letter from D to Z connected to the service host is cancelled, and its persistent
    // connection is removed from the user profile.
    for (wchar_t l = L'D'; l <= L'Z'; ++l) {
        const wchar_t name[] = {l, L':', L'\0'};
        wchar_t remote[512] = {};
        // One less than the buffer leaves room for the terminating NUL.
        DWORD length = 511;
        if (WNetGetConnectionW(name, remote, &length) != NO_ERROR) continue;
        if (is_legacy_service_connection(wide_to_utf8(remote), host)) WNetCancelConnection2W(name, CONNECT_UPDATE_PROFILE, TRUE);
    }
    // Without a host, no UNC paths or credential targets can be named.
    if (host.empty()) return;
    const std::wstring h = utf8_to_wide(host);
    for (const std::wstring& unc : {L"\\\\" + h + L"@SSL\\DavWWWRoot\\dav", L"\\\\" + h + L"@SSL\\DavWWWRoot\\cloud_drive_api.php\\dav"}) {
        WNetCancelConnection2W(unc.c_str(), CONNECT_UPDATE_PROFILE, TRUE);
    }
    for (const std::wstring& target : {h + L"@SSL", h}) CredDeleteW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0);
}

bool wait_for_drive_requests(DWORD timeout_ms) {
    std::unique_lock<std::mutex> lock(g_mutex);
    // True when the queue emptied and the worker exited within the timeout; false on timeout.
    return g_idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_jobs.empty() && !g_worker_running; });
}

}  // namespace hub::drive

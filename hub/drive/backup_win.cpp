/*
 * Runs folder backup passes on a worker thread. start_backup claims the g_running flag and starts
 * backup_thread, which runs run_backup_pass, then clears the flag and starts a sync pass. A pass
 * reads a settings snapshot, gathers the enabled standard folders and up to 16 custom ones, and
 * walks and hashes each file into BackupItems, with local_paths kept alongside and indexed by
 * BackupItem::source. It then asks the service in 200-item batches which files are unchanged and
 * uploads the rest, up to 15,000. Each file left behind goes into the result's BackupTally with a
 * reason, which finish() turns into the posted "Last backup" line.
 */
#include "hub/drive/backup_win.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <vector>

#include "hub/core/activity_notes.h"
#include "hub/core/handles_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/drive/folder_walk_win.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/sync_engine_win.h"
#include "hub/drive/upload_win.h"
#include "hub/service/transport_win.h"

namespace hub::drive {

namespace {

// The value is 0 when idle and 1 while a pass runs. Only start_backup's compare-exchange sets it
// to 1. backup_thread sets it back to 0, as does start_backup when the thread cannot be created.
std::atomic<std::int32_t> g_running{0};

// The label here is the raw one; the unique version is kept at the same index in run_backup_pass's
// labels vector.
struct Source {
    std::wstring path;
    std::string label;
};

void post_status(std::string_view text) {
    (void)hub::core::post_text(nullptr, WM_APP + 26, 0, hub::core::utf8_to_wide(text));
}

bool folder_exists(const std::wstring& path) {
    // A missing path and a plain file both give false; only an existing directory counts.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether another program holds the file so that it cannot be read.
bool held_by_another(const std::wstring& path) {
    // Opening for read with every kind of sharing allowed fails with a sharing or lock error only
    // when another handle refuses to share. On success, UniqueFile closes the handle on return.
    hub::core::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return false;
    const DWORD error = GetLastError();
    // Other failures, such as a missing file or denied access, count as not held, so such files
    // are skipped without a reason.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Whether the pass may still send into the vault it started with.
bool same_vault(const std::string& token) {
    // The token and settings are read fresh on each call, unlike the pass's snapshot, so a
    // sign-out or account switch during the upload loop is seen before the next file.
    return hub::core::current_sync_token() == token && hub::core::cloud_enabled(hub::core::settings_copy());
}

int csidl_of(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Desktop: return CSIDL_DESKTOPDIRECTORY;
        case KnownFolder::Documents: return CSIDL_PERSONAL;
        case KnownFolder::Pictures: return CSIDL_MYPICTURES;
        case KnownFolder::Videos: return CSIDL_MYVIDEO;
        case KnownFolder::Music: return CSIDL_MYMUSIC;
    }
    // A value outside the enum falls back to Documents.
    return CSIDL_PERSONAL;
}

bool enabled(const hub::core::Settings& s, KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Desktop: return s.backup_desktop;
        case KnownFolder::Documents: return s.backup_documents;
        case KnownFolder::Pictures: return s.backup_pictures;
        case KnownFolder::Videos: return s.backup_videos;
        case KnownFolder::Music: return s.backup_music;
    }
    return false;
}

std::string computer_name() {
    wchar_t name[96] = {};
    DWORD size = 96;
    // On success GetComputerNameW sets size to the characters written. On failure the empty string
    // makes backup_computer_name return "WindowsPC".
    const std::string utf8 = GetComputerNameW(name, &size) ? hub::core::wide_to_utf8(std::wstring_view(name, size)) : std::string();
    return backup_computer_name(utf8);
}

std::string file_name_of(std::string_view rel_path) {
    // For example, "Photos/Trip/a.jpg" gives "a.jpg", and a path without '/' is returned whole.
    const std::size_t slash = rel_path.rfind('/');
    return std::string(slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1));
}

void finish(BackupPassResult& result) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The time in the line is the local time at which the pass ended.
    result.line = last_backup_line(now.wHour, now.wMinute, result.tally);
    post_status(result.line);
    PostMessageW(hub::core::main_window(), WM_APP + 23, 0, 0);
    // The refresh message goes only when at least one file went up.
    if (result.tally.uploaded > 0) PostMessageW(hub::core::main_window(), WM_APP + 27, 0, 0);
}

// The manual flag arrives as the thread parameter: non-null means manual.
DWORD WINAPI backup_thread(void* manual) {
    try {
        (void)run_backup_pass(manual != nullptr);
    } catch (const std::bad_alloc&) {
        // Out of memory: the pass ends; the next one tries again.
    }
    // The flag is cleared whether the pass returned or threw bad_alloc. In the second case
    // finish() was skipped, so no closing line is posted for that pass.
    g_running.store(0);
    // A sync pass starts after every pass, including one that did not run.
    start_sync_pass();
    return 0;
}

}  // namespace

std::wstring known_folder_path(KnownFolder folder) { return hub::core::utf8_to_wide(hub::core::shell_folder(csidl_of(folder))); }

bool backup_running() { return g_running.load() != 0; }

bool start_backup(bool manual) {
    std::int32_t idle = 0;
    // Only one caller can move the flag from 0 to 1; a concurrent second caller sees 1 and returns
    // false.
    if (!g_running.compare_exchange_strong(idle, 1)) {
        if (manual) post_status(kBackupRunningText);
        return false;
    }
    if (manual) hub::core::note_activity(kBackupStartedText);
    HANDLE thread = CreateThread(nullptr, 0, backup_thread, manual ? reinterpret_cast<void*>(1) : nullptr, 0, nullptr);
    if (!thread) {
        // The flag is released, so a later start is not blocked by a thread that never existed.
        g_running.store(0);
        return false;
    }
    // Closing the handle does not stop the thread; nothing waits for it.
    CloseHandle(thread);
    return true;
}

BackupPassResult run_backup_pass(bool manual) {
    BackupPassResult result;
    const hub::core::Settings settings = hub::core::settings_copy();
    // Without a sync token, ran stays false and neither a status nor a closing line is posted.
    if (settings.sync_token.empty()) return result;
    bool any_known = false;
    for (KnownFolder folder : kKnownFolders) any_known |= enabled(settings, folder);
    if (!any_known && settings.custom_backup_folders.empty()) {
        if (manual) post_status(kBackupSelectFirstText);
        return result;
    }
    // From here every path reaches finish(), so each pass that ran posts its closing line.
    result.ran = true;
    post_status(kBackupScanningText);
    const std::string computer = computer_name();
    BackupTally& tally = result.tally;

    // What a backup never enters: any account's sync root (it syncs itself; stubs are no files),
    // the hub's drive letter and the data folder (config.json holds every saved token).
    const std::string profile = hub::core::wide_to_utf8(hub::core::profile_folder());
    const std::string sync_root = hub::core::sync_root_path(profile, settings);
    const std::string data_folder = hub::core::wide_to_utf8(hub::core::app_context().data_folder);
    const std::string drive = hub::core::drive_letter_rule(settings.drive_letter);
    // A folder is refused when it lies in any account's sync root under the profile, in the
    // current sync root, in the drive letter's path, or in the data folder. An empty data folder
    // is not tested. The lambda is also handed to walk_folder.
    const auto off_limits = [&](const std::wstring& folder) {
        const std::string path = hub::core::wide_to_utf8(folder);
        return hub::core::in_any_sync_root(path, profile) || hub::core::path_within(path, sync_root) ||
               hub::core::path_within(path, drive) || (!data_folder.empty() && hub::core::path_within(path, data_folder));
    };

    // The sources in pass order: the standard folders, then the custom ones.
    std::vector<Source> sources;
    std::vector<std::string> labels;
    for (KnownFolder folder : kKnownFolders) {
        if (!enabled(settings, folder)) continue;
        const std::wstring path = known_folder_path(folder);
        // A standard folder the shell does not resolve is skipped silently, while a resolved but
        // missing one counts as a miss.
        if (path.empty()) continue;
        if (!folder_exists(path)) {
            tally.miss("folder not found: " + std::string(known_folder_label(folder)));
            continue;
        }
        sources.push_back({path, std::string(known_folder_label(folder))});
    }
    // Entries beyond the sixteenth are ignored, and empty or relative ones are skipped without a
    // miss.
    for (std::size_t i = 0; i < settings.custom_backup_folders.size() && i < kMaxCustomBackupFolders; ++i) {
        const std::string& folder = settings.custom_backup_folders[i];
        if (folder.empty() || !hub::core::is_absolute_folder(folder)) continue;
        const std::wstring path = hub::core::utf8_to_wide(folder);
        if (!folder_exists(path)) {
            tally.miss("folder not found: " + custom_folder_label(folder));
            continue;
        }
        sources.push_back({path, custom_folder_label(folder)});
    }
    for (const Source& source : sources) labels.push_back(source.label);
    // Labels are pushed in sources order, so labels[s] belongs to sources[s]. Uniqueness is
    // decided over all sources, including those later found off limits.
    make_labels_unique(labels);

    // Every file of every source: hashed through the cache (an unchanged file is not read).
    std::vector<BackupItem> items;
    std::vector<std::wstring> local_paths;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        // An off-limits source is skipped without a miss, but its label stays reserved.
        if (off_limits(sources[s].path)) continue;
        const std::string parent = backup_parent_path(computer, labels[s]);
        std::vector<WalkEntry> entries;
        const WalkOutcome walked = walk_folder(sources[s].path, "", entries, SIZE_MAX, off_limits);
        // A walk with nothing unnamable adds zero, which miss ignores.
        tally.miss("path too long", static_cast<int>(walked.unnamable));
        for (WalkEntry& entry : entries) {
            const std::optional<std::string> full = backup_full_path(parent, entry.rel_path);
            if (!full) {
                tally.miss("path too long");
                continue;
            }
            CachedHash hashed = hash_file_cached_as(entry.path, entry.found);
            if (!hashed.ok) {
                // Gone since the walk, or unreadable: skipped; held open by a program: said.
                if (held_by_another(entry.path)) tally.miss("in use");
                continue;
            }
            BackupItem item;
            // source is the index the path is about to take in local_paths, so both vectors must
            // grow together.
            item.source = local_paths.size();
            item.parent_path = parent;
            item.rel_path = std::move(entry.rel_path);
            item.full_path = *full;
            item.sha256 = std::move(hashed.sha256);
            item.size = hashed.size;
            item.mtime = hashed.mtime;
            items.push_back(std::move(item));
            local_paths.push_back(std::move(entry.path));
        }
    }
    // The cache is saved once, after all hashing and before any network call.
    save_hash_cache();

    // What the vault holds already, 200 at a time; a failed batch is uploaded whole.
    for (std::size_t at = 0; at < items.size(); at += kCheckExistingBatch) {
        // For example, 450 items go in batches of 200, 200 and 50.
        const std::span<BackupItem> batch(items.data() + at, std::min(kCheckExistingBatch, items.size() - at));
        std::int32_t status = 0;
        const auto answer = hub::service::api_call("action=check_existing", check_existing_body(batch), &status);
        // A failed call leaves answer empty, so nothing is marked and the whole batch is uploaded;
        // status is not read.
        if (answer) tally.unchanged += static_cast<int>(mark_unchanged(batch, &answer->root()));
    }

    std::vector<std::size_t> to_send;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].unchanged) to_send.push_back(i);
    }
    // For example, 15,200 files to send give a count of 15,000, and the other 200 are missed as
    // "next pass".
    const int count = static_cast<int>(std::min<std::size_t>(to_send.size(), kBackupUploadsPerPass));
    tally.miss("next pass", static_cast<int>(to_send.size()) - count);
    RefusalStreak streak;
    for (int n = 0; n < count; ++n) {
        const BackupItem& item = items[to_send[static_cast<std::size_t>(n)]];
        // Signed out or switched meanwhile: the rest would land in another vault.
        if (!same_vault(settings.sync_token)) {
            // count - n counts this file and every file after it.
            tally.miss("signed out", count - n);
            break;
        }
        post_status(backup_progress_text(n + 1, count, file_name_of(item.rel_path)));
        UploadRequest request;
        request.local_path = local_paths[item.source];
        request.parent_path = item.parent_path;
        request.rel_path = item.rel_path;
        request.item_role = "backup";
        request.known_hash = item.sha256;
        request.token = settings.sync_token;
        request.position = n + 1;
        request.count = count;
        const UploadResult sent = upload_one_file(request);
        if (sent.ok) {
            ++tally.uploaded;
            streak.uploaded();
            continue;
        }
        // A non-empty error is the service refusing the file and adds to the streak. An empty one
        // means no answer, which neither grows nor resets the streak.
        if (!sent.error.empty()) {
            streak.refused();
            tally.miss(sent.error);
        } else {
            tally.miss(held_by_another(request.local_path) ? "in use" : "network error");
        }
        if (streak.stop()) {
            // For example, with count 10 and refusals at n = 4, 5 and 6, the loop stops at n = 6,
            // and 10 - 6 - 1 = 3 more files are missed with that error.
            tally.miss(sent.error, count - n - 1);  // the service refuses every file alike
            break;
        }
    }
    finish(result);
    return result;
}

}  // namespace hub::drive

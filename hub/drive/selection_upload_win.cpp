/*
 * Uploads a set of picked local paths into one cloud folder, either on the calling thread or on a
 * single background worker at a time. start_selection_upload claims g_running and hands a heap Job
 * to worker. worker runs run_selection_upload, clears the flag and then asks for a sync pass.
 * run_selection_upload expands folders into their files with expand and uploads the entries in
 * order. It then saves the hash cache and posts one file-operation result, whose ok treats
 * left-out entries and cut walks as failures.
 */
#include "hub/drive/selection_upload_win.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>

#include "hub/core/activity_notes.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/drive/file_operation_win.h"
#include "hub/drive/folder_walk_win.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/sync_engine_win.h"
#include "hub/drive/upload_rules.h"
#include "hub/drive/upload_win.h"

namespace hub::drive {

namespace {

// Longest path, in UTF-16 units, that a picked item may have; an existing item with a longer path
// is counted in left_out instead of being uploaded.
constexpr std::size_t kPathUnits = 259;

// Nonzero from a winning start_selection_upload until the worker finishes, or until the starter
// finds the thread could not be created.
std::atomic<long> g_running{0};

// Owned by the worker once its thread exists; holds copies of the caller's paths and a target that
// is already "/" when the caller passed an empty one.
struct Job {
    std::vector<std::wstring> paths;
    std::string target;
};

// Both conversions copy one code unit per code unit, which holds on Windows where wchar_t is 16
// bits wide.
std::u16string as_u16(std::wstring_view text) { return {text.begin(), text.end()}; }
std::wstring as_wide(std::u16string_view text) { return {text.begin(), text.end()}; }

struct Expanded {
    std::vector<WalkEntry> entries;
    std::size_t left_out = 0;  // entries that could not be named whole
    bool cut = false;          // a folder walk stopped before the end
};

// A picked path that no longer exists is dropped without counting as left out, so a selection of
// only vanished items yields zero entries and the "nothing to upload" result.
Expanded expand(const std::vector<std::wstring>& paths) {
    Expanded out;
    for (const std::wstring& selected : paths) {
        const std::wstring path = as_wide(trim_folder_path(as_u16(selected)));
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;  // gone since it was picked
        // Checked after existence: only an item that still exists is counted as left out for its
        // length, which then makes the whole upload report failure.
        if (path.size() > kPathUnits) {
            ++out.left_out;
            continue;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Upload one file takes the file's own name as its cloud path.
            out.entries.push_back({path, {}});
            continue;
        }
        // The folder's own name, which must convert to UTF-8 exactly, is passed to walk_folder for
        // its files' cloud paths; a name with no exact form leaves the whole folder out.
        const std::optional<std::string> name = hub::core::wide_to_utf8_exact(as_wide(folder_own_name(as_u16(path))));
        if (!name) {
            ++out.left_out;
            continue;
        }
        // walk_folder appends to the same entries vector, so a folder's files sit where the folder
        // was picked; its unnamable files join left_out.
        const WalkOutcome walked = walk_folder(path, *name, out.entries);
        out.left_out += walked.unnamable;
        if (walked.cut) {
            hub::core::note_activity("Upload of " + hub::core::wide_to_utf8(path) + " stopped at " +
                                     std::to_string(kWalkDepth) + " folder levels or " + std::to_string(kWalkFiles) +
                                     " files; the rest of it was not uploaded.");
            // Set even when every file found was uploaded, so a cut walk never reports success.
            out.cut = true;
        }
    }
    return out;
}

// When make_block yields nothing, no result is posted at all; the text is copied bounded, so a
// long message is cut to the block's buffer.
void post_result(bool ok, const std::string& text) {
    auto block = hub::core::make_block<FileOperationResult>();
    if (!block) return;
    block->kind = kOperationUpload;
    block->ok = ok ? 1 : 0;
    block->refresh = 1;
    hub::core::copy_wide_bounded(block->text, hub::core::utf8_to_wide(text));
    hub::core::post_result(nullptr, kMsgFileOperation, 0, std::move(block));
}

// The unique_ptr takes the Job that start_selection_upload released and frees it when the thread
// returns. The flag is cleared before the sync pass is requested, so a new selection may start
// while that pass runs.
DWORD WINAPI worker(void* param) {
    std::unique_ptr<Job> job(static_cast<Job*>(param));
    run_selection_upload(job->paths, job->target);
    g_running.exchange(0);
    start_sync_pass();  // the uploaded files join the index and the other PCs see them
    return 0;
}

}  // namespace

bool run_selection_upload(const std::vector<std::wstring>& paths, const std::string& target_folder) {
    const Expanded expanded = expand(paths);
    const int n = static_cast<int>(expanded.entries.size());
    int uploaded = 0;
    // position and count are 1-based over the expanded entries only; left-out entries are not
    // numbered.
    for (int i = 0; i < n; ++i) {
        const WalkEntry& entry = expanded.entries[static_cast<std::size_t>(i)];
        UploadRequest request;
        request.local_path = entry.path;
        request.parent_path = target_folder;
        request.rel_path = entry.rel_path;
        request.item_role = std::string(kDefaultItemRole);
        request.position = i + 1;
        request.count = n;
        // A failed file does not stop the loop; the rest are still tried.
        if (upload_one_file(request).ok) ++uploaded;
    }
    save_hash_cache();
    // Entries left out (a path that cannot be named whole) count as not uploaded; a walk cut
    // short is no success either.
    const int entries = n + static_cast<int>(expanded.left_out);
    // Example: three files uploaded out of three entries, plus one left out, gives entries 4 and
    // uploaded 3, so ok is false. Zero entries is never ok and posts kNothingToUpload.
    const bool ok = entries > 0 && uploaded == entries && !expanded.cut;
    post_result(ok, entries == 0 ? std::string(kNothingToUpload) : upload_result_text(uploaded, entries, target_folder));
    return ok;
}

SelectionStart start_selection_upload(const std::vector<std::wstring>& paths, const std::string& target_folder) {
    long expected = 0;
    // The compare-exchange from 0 to 1 lets exactly one concurrent caller win; every other caller
    // gets Busy.
    if (!g_running.compare_exchange_strong(expected, 1)) return SelectionStart::Busy;
    auto job = std::make_unique<Job>();
    job->paths = paths;
    job->target = target_folder.empty() ? std::string("/") : target_folder;
    // job.get() is passed while the unique_ptr still owns the Job, so a failed CreateThread frees
    // it. Ownership is released only once the thread exists.
    const HANDLE thread = CreateThread(nullptr, 0, worker, job.get(), 0, nullptr);
    if (!thread) {
        g_running.exchange(0);
        return SelectionStart::Failed;
    }
    job.release();
    // Closing the handle does not stop the thread; nothing waits on it, and completion is seen
    // only through g_running and the posted result.
    CloseHandle(thread);
    return SelectionStart::Started;
}

bool selection_upload_running() { return g_running.load() != 0; }

}  // namespace hub::drive

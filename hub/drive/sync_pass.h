// One sync pass: the vault's manifest, a walk of the sync root, the open-file report, local
// deletions sent to the cloud recycle bin, every local file reconciled against the manifest and
// the synced-local index, cloud-only files brought down (whole or as stubs), large unused files
// freed, and the new index.
//
// The pass is platform-free: it reaches the disk through SyncDisk and the service through
// SyncVault. The hub gives it Win32 and the service; the simulation in the tests gives it memory,
// so the tests run this same pass through events, faults and crashes.
//
// Nothing is lost on the pass's account: a local file is deleted only when the vault deleted it
// and this PC had not changed it since both agreed, into the Recycle Bin, and only while it is
// still as it was hashed; a cloud file is trashed only when this PC deleted a copy holding the
// cloud's version; a download replaces a file only while it is still as it was hashed; an edit on
// both sides keeps both. A path counts as gone only where the walk read its folder to the end.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/drive/local_index.h"
#include "hub/drive/path_table.h"
#include "hub/drive/stub_file.h"
#include "hub/drive/sync_rules.h"

namespace hub::drive {

// One entry of a folder as the disk lists it.
struct DirEntry {
    std::u16string name;
    std::uint32_t attributes = 0;
    std::int64_t size = 0;
    std::uint64_t written = 0;  // exact last-write time (FILETIME ticks on Windows)
    std::uint64_t accessed = 0;  // last-access time, the same unit
};

// What a file is like now; the pass compares it with what it hashed before changing the file.
struct FileState {
    bool exists = false;
    std::int64_t size = 0;
    std::uint64_t written = 0;
    std::uint32_t attributes = 0;
    [[nodiscard]] bool same_content_as(const FileState& other) const {
        return exists && other.exists && size == other.size && written == other.written;
    }
};

struct LocalHash {
    std::string sha256;
    FileState state;             // as hashed
    std::int64_t last_used = 0;  // seconds since the Unix epoch; 0 unknown
};

class SyncDisk {
public:
    virtual ~SyncDisk() = default;
    // A folder's entries; nothing when it could not be read to its end.
    virtual std::optional<std::vector<DirEntry>> list(const std::u16string& folder) = 0;
    // The file's SHA-256 through the hash cache, which takes size and times as the walk saw them;
    // nothing when it could not be read, or changed from what the walk saw.
    virtual std::optional<LocalHash> hash(const std::u16string& path, const DirEntry& seen) = 0;
    virtual FileState state(const std::u16string& path) = 0;
    virtual bool set_attributes(const std::u16string& path, std::uint32_t attributes) = 0;
    // Moves the file to the Recycle Bin while it is still as seen; false keeps it.
    virtual bool recycle_if_unchanged(const std::u16string& path, const FileState& seen) = 0;
    // Deletes a stub file (it holds no content of its own).
    virtual bool delete_stub(const std::u16string& stub_path) = 0;
    // Writes "<path>.tovixcloud".
    virtual bool write_stub(const std::u16string& path, const StubFields& fields) = 0;
    // Copies a file to a new name; never over an existing file.
    virtual bool copy_new(const std::u16string& from, const std::u16string& to) = 0;
    // Whether another program holds the file open (it cannot be opened for writing without sharing).
    virtual bool held_open(const std::u16string& path) = 0;
    // Whether this PC keeps the file pinned (the pin record or the attribute).
    virtual bool pinned_locally(std::string_view cloud_path, const std::u16string& path) = 0;
    // Replaces a file in step with the vault by its stub, silently; false keeps it.
    virtual bool free_up_silently(const std::u16string& path) = 0;
};

enum class Lookup { Found, Missing, Failed };
struct VaultLookup {
    Lookup result = Lookup::Failed;
    ResolvedItem item;
};

class SyncVault {
public:
    virtual ~SyncVault() = default;
    // One manifest page (after_id 0: the first); nothing when the call failed.
    virtual std::optional<ManifestPage> manifest_page(std::int64_t after_id) = 0;
    virtual void report_open_files(const std::string& body) = 0;
    // "action=trash"; whether the service accepted it.
    virtual bool trash(const std::string& body) = 0;
    // Uploads a local file into the folder (cloud path) under the name with its known hash: the
    // file_uid given (may be empty), or nothing when the upload failed.
    virtual std::optional<std::string> upload(const std::u16string& path, std::string_view folder, std::string_view name,
                                              std::string_view sha256) = 0;
    // Downloads the vault's file into path: over the file there only while it is still as
    // `replace` says, else only where no file is. The downloaded content's SHA-256 ("" unknown), or
    // nothing when it failed or the file there had changed.
    virtual std::optional<std::string> download(std::string_view file_uid, const std::u16string& path,
                                                const std::optional<FileState>& replace) = 0;
    // The vault's file at a cloud path now.
    virtual VaultLookup resolve(std::string_view cloud_path) = 0;
};

struct PassInput {
    std::u16string root;  // the account's bound sync root; empty: no pass
    bool signed_in = false;
    bool auto_dehydrate = false;
    bool ransomware_shield = false;
    std::int64_t now = 0;  // seconds since the Unix epoch; 0 unknown
    LocalTime local_time;  // for conflict-copy names
    std::uint64_t tick = 0;
    std::optional<std::uint64_t> last_unlock_notice;  // tick
    bool open_files_reported = false;
    // The account's index for this root; nothing when it is missing or belongs to another.
    std::optional<std::vector<IndexEntry>> index;
};

struct PassNotice {
    int kind = 0;  // WM_APP+36's wParam: 0 a colleague's request, 1 an alert
    std::string text;
};

struct PassResult {
    bool ran = false;  // a complete manifest was fetched and the pass went through
    bool save_index = false;
    std::vector<IndexEntry> index;
    std::vector<PassNotice> notices;
    int uploads = 0, downloads = 0, deletions = 0;
    bool open_files_reported = false;
    std::optional<std::uint64_t> unlock_notice_at;
    [[nodiscard]] bool changed_files() const { return uploads > 0 || downloads > 0 || deletions > 0; }
};

[[nodiscard]] PassResult run_sync_pass(const PassInput& input, SyncDisk& disk, SyncVault& vault);

// The local walk, also used alone.
struct LocalEntry {
    std::u16string path;   // full local path
    std::string rel_path;  // cloud path ("/a/b.txt"); a stub's without its suffix
    std::string key;       // rel_path folded (fold_path)
    DirEntry entry;
    bool is_stub = false;
};
struct WalkResult {
    WalkResult() = default;
    WalkResult(WalkResult&&) = default;
    WalkResult& operator=(WalkResult&&) = default;
    WalkResult(const WalkResult&) = delete;  // its tables view its own texts
    WalkResult& operator=(const WalkResult&) = delete;

    std::vector<LocalEntry> files;
    std::vector<LockRecord> locks;
    std::optional<std::string> suspicious;  // the first ransomware-like name
    // Whether the walk proves that nothing exists at the cloud path: its folder (or the nearest
    // folder above it that exists) was read to its end and holds no entry of that name at all.
    [[nodiscard]] bool proves_absent(std::string_view cloud_path) const;

    // What the walk saw at a folded cloud path (bits): an entry of that name, a full file, a stub
    // standing for the file at that path.
    static constexpr std::uint8_t kEntry = 1, kFile = 2, kStub = 4;
    [[nodiscard]] std::uint8_t seen(std::string_view key) const {
        const std::uint8_t* bits = seen_.find(key);
        return bits ? *bits : 0;
    }

    // Filled by walk_sync_root. index_names() records what files and other_names show.
    void index_names();
    std::deque<std::string> other_names;  // folded cloud paths of entries that are no full file
    PathTable<bool> complete_folders;     // folded folders read to their end, "" the root (views into other_names)

private:
    PathTable<std::uint8_t> seen_;
};
[[nodiscard]] WalkResult walk_sync_root(SyncDisk& disk, const std::u16string& root);

}  // namespace hub::drive

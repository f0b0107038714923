// The sync engine's rules, one decision at a time: what a manifest page holds, which names the
// local walk lists, skips or takes for lock files, how a local file and a cloud file agree, the
// conflict copy's name, the bodies sent to the service and the texts shown.
//
// A manifest comes from the service and a sync root from anything on the PC: neither is trusted.
// Cloud paths pass the checked mapping before anything is written for them, bodies are built
// from escaped text, and a deletion happens only where both sides prove it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/json.h"

namespace hub::drive {

// File attributes the engine reads and writes (their Windows values).
inline constexpr std::uint32_t kAttrReadOnly = 0x1;
inline constexpr std::uint32_t kAttrHidden = 0x2;
inline constexpr std::uint32_t kAttrSystem = 0x4;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrNormal = 0x80;
inline constexpr std::uint32_t kAttrTemporary = 0x100;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;
inline constexpr std::uint32_t kAttrPinned = 0x80000;
inline constexpr std::uint32_t kAttrUnpinned = 0x100000;

inline constexpr int kManifestPageItems = 25000;
inline constexpr int kManifestPages = 100;
inline constexpr std::size_t kWalkEntries = 250000;
inline constexpr int kWalkLevels = 21;  // levels 0 (the root) to 20 are read
inline constexpr std::size_t kLockRecords = 64;
inline constexpr std::size_t kTrashFiles = 20;
inline constexpr std::size_t kTrashBodyBytes = 4095;
inline constexpr int kPassDownloads = 150;
inline constexpr std::int64_t kFullDownloadBytes = 5'242'880;       // cloud-only files up to 5 MiB come down whole
inline constexpr std::int64_t kAutoDehydrateBytes = 10'485'760;     // files above 10 MiB unused for 30 days
inline constexpr std::int64_t kAutoDehydrateSeconds = 2'592'000;
inline constexpr std::uint64_t kUnlockNoticeGapMs = 180'000;
inline constexpr std::size_t kOpenFilesBodyBytes = 24576;
inline constexpr std::size_t kOpenFilesEntries = 48;

// A cloud path compared as the service and Windows compare them: ASCII letters folded.
[[nodiscard]] std::string fold_path(std::string_view cloud_path);
void append_folded(std::string& out, std::string_view cloud_path);

// ---- Manifest -------------------------------------------------------------------------------

struct ManifestItem {
    std::string file_uid;     // at most 79 bytes
    std::string rel_path;     // UTF-8 cloud path, at most 767 bytes
    std::string cloud_hash;   // "sha256_plain", else "sha256"
    std::string agreed_hash;  // what this PC and the vault agreed on in the pass; empty: the cloud hash
    std::int64_t size = 0;
    bool pinned = false;  // "pin_local_sync" exactly 1
    bool locked_by_other = false;
    bool read_only_acl = false;
    bool handled = false;
    bool deleted_locally = false;
    [[nodiscard]] bool read_only() const { return locked_by_other || read_only_acl; }
};

struct UnlockRequest {
    std::string requested_by;
    std::string name;
};

struct ManifestPage {
    std::vector<ManifestItem> items;
    bool has_more = false;
    std::int64_t next_after_id = 0;
    std::optional<UnlockRequest> unlock;  // the first of "unlock_requests"
};

// A usable page ("ok" true); nothing otherwise. Items without a path, with an empty one, or in
// the backup folders are left out; a path or file_uid that does not fit whole leaves its item out
// (a cut one names another file).
[[nodiscard]] std::optional<ManifestPage> parse_manifest_page(const hub::core::JsonNode* answer);

// "/PC Backups/..." and "/PC & Mac Backups/...": backups never come into the sync root.
[[nodiscard]] bool is_backup_path(std::string_view cloud_path);

// "%s requested you save & close "%s" so they can edit it."
[[nodiscard]] std::string unlock_notice_text(const UnlockRequest& request);

// ---- The local walk's names ------------------------------------------------------------------

enum class NameKind {
    Lock,        // a lock file of an office or CAD program: never synced, marks its document open
    Skipped,     // dot names, desktop.ini, temporary and hidden files...: never synced
    Suspicious,  // a ransomware-like extension: never synced, noted
    File,
    Folder,
    SkippedFolder,  // the backup folders at the top
};

struct LockRecord {
    std::string folder;  // cloud path of the folder ("" for the root)
    std::string document;
    std::string application;
    bool prefix = false;  // an Office owner file: its name may have lost the first two characters
};

// How the walk takes one entry of a folder (name in UTF-8; top says the folder is the root).
[[nodiscard]] NameKind classify_entry(std::string_view name, std::uint32_t attributes, bool top);
// The lock record a lock-file name makes, if any.
[[nodiscard]] std::optional<LockRecord> lock_record_of(std::string_view folder, std::string_view name);
// Whether a file name (UTF-8) ends in ".tovixcloud" and is longer than 11 bytes.
[[nodiscard]] bool has_stub_suffix(std::string_view name);

// ---- Agreement ------------------------------------------------------------------------------

enum class Agreement {
    InStep,        // the local file holds the cloud version
    CloudChanged,  // only the cloud changed since both agreed
    LocalChanged,  // only this PC changed
    Conflict,      // both changed, or no common history, or a read-only item edited here
};
// L: the local hash, I: the hash both last agreed on ("" none), C: the cloud hash ("" none).
[[nodiscard]] Agreement agreement(std::string_view local, std::string_view indexed, std::string_view cloud,
                                  bool read_only);

// ---- Conflict copies ------------------------------------------------------------------------

struct LocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// "Budget.xlsx" -> "Budget (Conflict 2024-03-05 142233).xlsx"; n > 1 adds " n" inside the
// parentheses for a name already taken. The base keeps at most 199 bytes and the extension 59,
// cut on character boundaries; a name whose only dot is its first character has no extension.
[[nodiscard]] std::string conflict_name(std::string_view name, const LocalTime& time, int n = 1);
// Whether name is a conflict copy of original (any time, any number).
[[nodiscard]] bool is_conflict_copy_of(std::string_view name, std::string_view original);

// ---- Bodies and texts ----------------------------------------------------------------------

// The open-file report: entries are added whole while they fit, at most 48.
class OpenFilesBody {
public:
    // false when the entry was left out (it would not fit, or the list is full).
    bool add(std::string_view file_uid, std::string_view rel_path, std::string_view app_hint);
    [[nodiscard]] std::size_t count() const { return count_; }
    [[nodiscard]] bool full() const { return count_ >= kOpenFilesEntries; }
    [[nodiscard]] std::string text() const { return body_ + "]}"; }

private:
    std::string body_ = "{\"open_files\":[";
    std::size_t count_ = 0;
};

// The application a document's extension names for the open-file test; empty: not tested.
[[nodiscard]] std::string_view app_hint_for(std::string_view name);
// Whether a lock record marks the file (folder and name of a cloud path) open; its app_hint.
[[nodiscard]] std::optional<std::string> lock_marks_open(const LockRecord& record, std::string_view folder,
                                                         std::string_view name);

// {"file_uids":["…",…]}: escaped, at most 4,095 bytes (a file_uid that would pass it is left out).
[[nodiscard]] std::string trash_body(const std::vector<std::string>& file_uids);

[[nodiscard]] std::string ransomware_alert_text(std::string_view name);
[[nodiscard]] std::string mass_delete_alert_text(std::size_t missing);
[[nodiscard]] std::string cloud_empty_alert_text(std::size_t kept);

// Whether a complete manifest that would delete `deletions` local files of the `indexed` ones the
// index holds looks like a vault gone missing rather than real deletions.
[[nodiscard]] bool cloud_deletions_look_wrong(std::size_t deletions, std::size_t indexed);

// The auto-dehydrate rule for a file in step.
[[nodiscard]] bool should_auto_dehydrate(bool enabled, bool pinned, std::int64_t size, std::int64_t now,
                                         std::int64_t last_used);

}  // namespace hub::drive

// Folder backup's rules: chosen PC folders are copied one way into the vault under
// "/PC Backups/<computer>/<label>/". Each pass hashes the files through the hash cache, asks the
// service in batches of 200 which it already holds unchanged, and uploads the rest with the
// item_role "backup". Nothing is ever deleted in the vault: a file deleted on the PC stays there.
//
// What a pass could not back up is said in its closing line, with the first reason, so a "Last
// backup" line never reads as success when files were left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/json.h"

namespace hub::drive {

inline constexpr int kBackupUploadsPerPass = 15'000;  // the rest goes next pass
inline constexpr std::size_t kCheckExistingBatch = 200;
inline constexpr int kBackupRefusalsInARow = 3;       // answers refusing uploads before the pass stops sending
inline constexpr std::size_t kBackupCloudPathBytes = 767;
inline constexpr std::size_t kMaxCustomBackupFolders = 16;

inline constexpr std::string_view kBackupSelectFirstText =
    "Select Desktop, Documents, Pictures, Videos, Music, or a Custom Folder first.";
inline constexpr std::string_view kBackupScanningText = "Scanning selected PC folders...";
inline constexpr std::string_view kBackupRunningText = "Backup is already running in the background...";
inline constexpr std::string_view kBackupStartedText = "Started manual Smart Folder Backup...";

// The five standard folders, in pass order, with their labels.
enum class KnownFolder { Desktop, Documents, Pictures, Videos, Music };
inline constexpr KnownFolder kKnownFolders[] = {KnownFolder::Desktop, KnownFolder::Documents, KnownFolder::Pictures,
                                                KnownFolder::Videos, KnownFolder::Music};
[[nodiscard]] std::string_view known_folder_label(KnownFolder folder);

// The computer's folder name: each of " * / : < > ? \ | becomes "-"; "WindowsPC" when nothing
// is left. OFFICE:PC?1 -> OFFICE-PC-1.
[[nodiscard]] std::string backup_computer_name(std::string_view utf8_name);

// A custom folder's label: its last path component, "CustomFolder" for a drive or share root.
[[nodiscard]] std::string custom_folder_label(std::string_view path);

// Labels in pass order made unique: a label equal (ASCII case-insensitively) to an earlier one
// gets " (2)", " (3)"..., so two sources never share a cloud folder.
void make_labels_unique(std::vector<std::string>& labels);

// "/PC Backups/<computer>/<label>", each part cut to 120 bytes on a character boundary.
[[nodiscard]] std::string backup_parent_path(std::string_view computer, std::string_view label);

// "<parent>/<rel_path>": nothing when either part would be cut or the whole passes 767 bytes
// (two files would share a cut path).
[[nodiscard]] std::optional<std::string> backup_full_path(std::string_view parent, std::string_view rel_path);

struct BackupItem {
    std::size_t source = 0;    // the caller's own reference to the local file
    std::string parent_path;   // "/PC Backups/<computer>/<label>"
    std::string rel_path;      // below the source folder, "/"-separated
    std::string full_path;     // parent_path + "/" + rel_path
    std::string sha256;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;    // seconds since the Unix epoch
    bool unchanged = false;
};

// {"items":[{"rel_path":"<full path>","size_bytes":N,"sha256":"...","client_mtime":N},...]}
[[nodiscard]] std::string check_existing_body(std::span<const BackupItem> batch);

// Marks, for each text of an "ok" answer's "unchanged_paths", the first item of this batch not yet
// marked whose full path equals it (ASCII case-insensitive). Returns the items marked.
std::size_t mark_unchanged(std::span<BackupItem> batch, const hub::core::JsonNode* answer);

// What a pass did, for its closing line.
struct BackupTally {
    int uploaded = 0;
    int unchanged = 0;
    int missed = 0;            // not backed up this pass
    std::string first_reason;  // why the first of them was not
    void miss(std::string_view reason, int count = 1);
};

// Stops uploading after three files in a row refused by the service's answer (a quota that is
// full answers every file the same); a lost connection is no refusal.
class RefusalStreak {
public:
    void uploaded() { in_a_row_ = 0; }
    void refused() { ++in_a_row_; }
    [[nodiscard]] bool stop() const { return in_a_row_ >= kBackupRefusalsInARow; }

private:
    int in_a_row_ = 0;
};

// "Backing up (%d/%d): %s..."
[[nodiscard]] std::string backup_progress_text(int number, int count, std::string_view file_name);
// "Last backup %02u:%02u • %d uploaded, %d unchanged", then " • %d not backed up (%s)" when
// files were left behind.
[[nodiscard]] std::string last_backup_line(unsigned hour, unsigned minute, const BackupTally& tally);

}  // namespace hub::drive

// The upload pipeline's rules: when a file goes as one multipart request or in 8 MiB chunks, the
// multipart head and tail, the JSON bodies, what an answer means, the progress texts and
// percentages, and which names a folder walk leaves out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/json.h"

namespace hub::drive {

inline constexpr std::uint64_t kSingleRequestMaxBytes = 15'728'640;  // exactly 15 MiB still goes whole
inline constexpr std::uint64_t kChunkBytes = 8'388'608;
inline constexpr std::size_t kMultipartHeadBytes = 4096;
inline constexpr std::size_t kPickedPathUnits = 259;
inline constexpr std::string_view kDefaultItemRole = "drive";
inline constexpr std::string_view kAlreadyUploading = "An upload is already in progress. Please wait for it to finish.";
inline constexpr std::string_view kPreparingUpload = "Preparing encrypted upload...";
inline constexpr std::string_view kNothingToUpload = "No uploadable files found in selection.";

[[nodiscard]] bool uses_chunks(std::uint64_t size);

struct ChunkSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const ChunkSpan&) const = default;
};
// The chunks of a file of this size, in order (none for an empty file).
[[nodiscard]] std::vector<ChunkSpan> chunk_plan(std::uint64_t size);

// The file's name in the multipart head: backslash, double quote, CR and LF become "_".
[[nodiscard]] std::string multipart_file_name(std::string_view name);
[[nodiscard]] std::string multipart_boundary(std::uint32_t tick, std::uint32_t thread_id);

struct MultipartFields {
    std::string parent_path;
    std::string rel_path;
    std::string item_role;
    std::int64_t client_mtime = 0;
    std::string sha256;
    std::string file_name;  // already made safe by multipart_file_name
};
// The head up to the file's bytes; nothing when a value carries a line break (it would start a
// field of its own) or the head passes 4 KiB.
[[nodiscard]] std::optional<std::string> multipart_head(std::string_view boundary, const MultipartFields& fields);
[[nodiscard]] std::string multipart_tail(std::string_view boundary);

[[nodiscard]] std::string init_chunked_body(const MultipartFields& fields, std::string_view file_name,
                                            std::uint64_t total_bytes);
[[nodiscard]] std::string finalize_body(std::string_view upload_uid, std::string_view sha256, std::int64_t client_mtime);

// An answer of the service to an upload, a chunk or a finalize.
struct UploadAnswer {
    bool success = false;  // "ok" or "already_unchanged"
    bool already_there = false;
    std::string file_uid;  // the answer's, its "file"'s or its "item"'s, at most 79 bytes
    std::string upload_uid;
    std::string error;     // "error", else "message"
};
[[nodiscard]] UploadAnswer upload_answer(const hub::core::JsonNode* answer);

// The progress of file `position` of `count` after `sent` of its `size` bytes, for the batch.
[[nodiscard]] int batch_percent(std::uint64_t sent, std::uint64_t size, int position, int count);
[[nodiscard]] std::string progress_text(int position, int count, std::string_view name);
[[nodiscard]] std::string chunk_progress_text(int position, int count, std::string_view name, int percent);
[[nodiscard]] std::string upload_result_text(int uploaded, int entries, std::string_view target_folder);

// Names the folder walk leaves out: desktop.ini, thumbs.db and ransomware-looking extensions.
[[nodiscard]] bool walk_skips_name(std::string_view name);
[[nodiscard]] bool is_ransomware_name(std::string_view name);
// A walk entry's cloud path below the prefix; nothing when it would pass 767 bytes (it is then
// left out: a cut path would name another file).
[[nodiscard]] std::optional<std::string> walk_rel_path(std::string_view prefix, std::string_view name);

// The open-file dialog's multiple-selection result (strings ended by NUL, the list by a second
// NUL): one string is the file itself; several are the folder and the names in it, joined by a
// backslash. Paths above 259 units are left out, never cut.
[[nodiscard]] std::vector<std::u16string> picked_paths(std::u16string_view buffer);

// A selected path without its trailing separators (at least 3 units stay: "C:\"), and the
// folder's own name that leads its files' cloud paths (empty for a drive's root).
[[nodiscard]] std::u16string trim_folder_path(std::u16string_view path);
[[nodiscard]] std::u16string folder_own_name(std::u16string_view trimmed_path);

}  // namespace hub::drive

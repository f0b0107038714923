// Upload one file: every file that goes from this PC to the vault goes through here. Up to
// 15 MiB it goes as one multipart request streamed from the file, above in numbered 8 MiB chunks
// between an init and a finalize. Each request is tried up to three times.
//
// The vault only ever receives the bytes that were hashed: the bytes actually sent are hashed
// again on a helper thread while they go out, and when they are not the announced content (the
// file changed, shrank or grew meanwhile) the multipart body is never completed and a chunked
// upload never finalized.
//
// Any thread may call it, any number at once; the sync token is copied once per upload.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace hub::drive {

struct UploadRequest {
    std::wstring local_path;
    std::string parent_path;  // UTF-8 cloud folder; "/" when empty
    std::string rel_path;     // UTF-8, below parent_path; the file's own name when empty
    std::string item_role;    // "drive" when empty
    std::string known_hash;   // used when it is 64 hexadecimal characters
    std::string token;        // the caller's own sync token (a pass bound to one vault); the current one when empty
    int position = 0;         // file position of count, for the progress text
    int count = 0;
};

struct UploadResult {
    bool ok = false;
    std::string file_uid;  // the service's, at most 79 bytes; may be empty on success
    std::string error;     // a refusing answer's "error" or "message"
};

[[nodiscard]] UploadResult upload_one_file(const UploadRequest& request);

// Tests: called after each piece of file content went out (64 KiB of a multipart body, or one
// chunk), with the bytes of the file sent so far in this attempt.
void set_upload_piece_hook(std::function<void(const std::wstring& path, std::uint64_t sent)> hook);

}  // namespace hub::drive

/*
 * Pure rules behind an upload. They decide whether a size goes as one multipart request or in 8
 * MiB chunks, and lay out the chunks. They build the multipart head and tail and the JSON bodies
 * that start and finish a chunked upload, and read a service answer into an UploadAnswer. Other
 * functions compute batch percentages and progress texts, pick the names a folder walk leaves out,
 * and turn the open-file dialog's buffer or a chosen folder into paths. Nothing here keeps state:
 * each result follows from the arguments and the constants in upload_rules.h.
 */
#include "hub/drive/upload_rules.h"

#include "hub/core/text.h"
#include "hub/drive/local_index.h"

namespace hub::drive {

namespace {

// An absent member and a member that is not a string both give an empty view, so callers test only
// for emptiness. The view points into the parsed JSON and is valid only while that JSON lives.
std::string_view text_member(const hub::core::JsonNode* object, std::string_view name) {
    const hub::core::JsonNode* v = hub::core::json_lookup(object, name);
    return v && v->is_string() ? v->text() : std::string_view();
}

// The extension starts at the last dot and keeps that dot, with ASCII letters lowercased:
// "a.tar.LOCKED" gives ".locked", and a name without a dot gives "".
std::string last_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    std::string ext(dot == std::string_view::npos ? std::string_view() : name.substr(dot));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

}  // namespace

// The test is strictly greater: a file of exactly 15,728,640 bytes goes whole, one of 15,728,641
// bytes goes in chunks.
bool uses_chunks(std::uint64_t size) { return size > kSingleRequestMaxBytes; }

std::vector<ChunkSpan> chunk_plan(std::uint64_t size) {
    std::vector<ChunkSpan> plan;
    // For 20,971,520 bytes the spans are (0, 8,388,608), (8,388,608, 8,388,608) and (16,777,216,
    // 4,194,304); only the last span can be short.
    for (std::uint64_t offset = 0; offset < size; offset += kChunkBytes) {
        plan.push_back(ChunkSpan{offset, std::min(kChunkBytes, size - offset)});
    }
    return plan;
}

std::string multipart_file_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\\' || c == '"' || c == '\r' || c == '\n') c = '_';
    }
    return hub::core::cap_field(out, 260);
}

std::string multipart_boundary(std::uint32_t tick, std::uint32_t thread_id) {
    return hub::core::format_text("----TovixCloudWinBoundary%08lX%08lX", static_cast<unsigned long>(tick),
                                  static_cast<unsigned long>(thread_id));
}

std::optional<std::string> multipart_head(std::string_view boundary, const MultipartFields& f) {
    for (const std::string_view v : {std::string_view(f.parent_path), std::string_view(f.rel_path),
                                     std::string_view(f.item_role), std::string_view(f.sha256), std::string_view(f.file_name)}) {
        // Every string field is checked, the file name included; client_mtime is a number and
        // cannot carry a line break.
        if (v.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    }
    const std::string b(boundary);
    // One form part: the delimiter line, its Content-Disposition header, the blank line that ends
    // the headers, the value, and the CRLF before the next delimiter.
    const auto field = [&](std::string_view name, std::string_view value) {
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
               std::string(value) + "\r\n";
    };
    // The file part comes last and its headers end with the blank line, so the file's bytes follow
    // the head directly and multipart_tail closes the body.
    std::string head = field("action", "upload") + field("parent_path", f.parent_path) + field("rel_path", f.rel_path) +
                       field("item_role", f.item_role) + field("client_mtime", std::to_string(f.client_mtime)) +
                       field("sha256_plain", f.sha256) + "--" + b +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + f.file_name +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    if (head.size() >= kMultipartHeadBytes) return std::nullopt;
    return head;
}

std::string multipart_tail(std::string_view boundary) { return "\r\n--" + std::string(boundary) + "--\r\n"; }

std::string init_chunked_body(const MultipartFields& f, std::string_view file_name, std::uint64_t total_bytes) {
    using hub::core::json_escape;
    // Text fields are escaped by json_escape with limits of 1,600 bytes for the paths and the name
    // and 64 for the role. sha256 goes in as it stands. chunk_size reports kChunkBytes, the same
    // span size chunk_plan uses.
    return hub::core::format_text(
        "{\"parent_path\":\"%s\",\"rel_path\":\"%s\",\"file_name\":\"%s\",\"total_bytes\":%llu,\"chunk_size\":%lu,"
        "\"sha256\":\"%s\",\"client_mtime\":%lld,\"item_role\":\"%s\",\"mime_type\":\"application/octet-stream\"}",
        json_escape(f.parent_path, 1600).c_str(), json_escape(f.rel_path, 1600).c_str(),
        json_escape(file_name, 1600).c_str(), static_cast<unsigned long long>(total_bytes),
        static_cast<unsigned long>(kChunkBytes), f.sha256.c_str(), static_cast<long long>(f.client_mtime),
        json_escape(f.item_role, 64).c_str());
}

std::string finalize_body(std::string_view upload_uid, std::string_view sha256, std::int64_t client_mtime) {
    return hub::core::format_text("{\"upload_uid\":\"%s\",\"sha256\":\"%s\",\"client_mtime\":%lld}",
                                  hub::core::json_escape(upload_uid, 256).c_str(), std::string(sha256).c_str(),
                                  static_cast<long long>(client_mtime));
}

// A null or non-object answer gives the defaults: success false and empty texts.
// "already_unchanged" on its own also counts as success. The file_uid comes from the top level,
// else from "file", else from "item", and the first non-empty one wins.
UploadAnswer upload_answer(const hub::core::JsonNode* a) {
    UploadAnswer out;
    if (!a || !a->is_object()) return out;
    out.already_there = hub::core::json_get_bool(a, "already_unchanged", 0) != 0;
    out.success = hub::core::json_get_bool(a, "ok", 0) != 0 || out.already_there;
    std::string_view uid = text_member(a, "file_uid");
    for (const std::string_view inner : {"file", "item"}) {
        if (uid.empty()) uid = text_member(hub::core::json_lookup(a, inner), "file_uid");
    }
    out.file_uid = hub::core::cap_field(uid, kFileUidBytes + 1);
    out.upload_uid = hub::core::cap_field(text_member(a, "upload_uid"), 128);
    out.error = std::string(text_member(a, "error"));
    if (out.error.empty()) out.error = std::string(text_member(a, "message"));
    return out;
}

// The file's own percentage is spread over the batch. Position 2 of 4 with 50 of 100 bytes sent
// gives 50 / 4 = 12, plus 1 * 100 / 4 = 25, so 37. An empty file counts as 100%, and a count below
// 1 is taken as 1.
int batch_percent(std::uint64_t sent, std::uint64_t size, int position, int count) {
    if (count < 1) count = 1;
    const std::uint64_t file = size == 0 ? 100 : sent * 100 / size;
    return static_cast<int>(file / static_cast<std::uint64_t>(count)) + (position - 1) * 100 / count;
}

std::string progress_text(int position, int count, std::string_view name) {
    return hub::core::cap_utf16_units(hub::core::format_text("Uploading (%d/%d): %s", position, count, std::string(name).c_str()), 318);
}

std::string chunk_progress_text(int position, int count, std::string_view name, int percent) {
    return hub::core::cap_utf16_units(
        hub::core::format_text("Uploading (%d/%d): %s (%d%%)", position, count, std::string(name).c_str(), percent), 338);
}

std::string upload_result_text(int uploaded, int entries, std::string_view target_folder) {
    // No entries at all gives the fixed nothing-to-upload text instead of "Uploaded 0 of 0".
    if (entries == 0) return std::string(kNothingToUpload);
    return hub::core::format_text("Uploaded %d of %d encrypted file(s) to %s.", uploaded, entries,
                                  std::string(target_folder).c_str());
}

bool is_ransomware_name(std::string_view name) {
    // Only the last extension counts, in any case: "report.pdf.LOCKED" matches, while "locked.pdf"
    // and a bare "locked" do not.
    const std::string ext = last_extension(name);
    for (const std::string_view bad : {".locked", ".encrypted", ".wannacry", ".wcry", ".crypt", ".crypted", ".lockbit"}) {
        if (ext == bad) return true;
    }
    return false;
}

bool walk_skips_name(std::string_view name) {
    return hub::core::equals_ascii_nocase(name, "desktop.ini") || hub::core::equals_ascii_nocase(name, "thumbs.db") ||
           is_ransomware_name(name);
}

std::optional<std::string> walk_rel_path(std::string_view prefix, std::string_view name) {
    // A top-level entry has an empty prefix, so its path is just its name; deeper entries are
    // joined with "/".
    std::string path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    if (path.size() > kRelPathBytes) return std::nullopt;
    return path;
}

// Example: "C:\Docs", "a.txt", "b.txt" followed by two NULs give "C:\Docs\a.txt" and
// "C:\Docs\b.txt". An empty buffer, or one that starts with NUL, gives no paths.
std::vector<std::u16string> picked_paths(std::u16string_view buffer) {
    std::vector<std::u16string_view> parts;
    std::size_t at = 0;
    // Splitting stops at the first empty string, which is the list's second NUL. A last string
    // without a NUL runs to the end of the buffer.
    while (at < buffer.size() && buffer[at] != u'\0') {
        std::size_t end = buffer.find(u'\0', at);
        if (end == std::u16string_view::npos) end = buffer.size();
        parts.push_back(buffer.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::u16string> out;
    auto keep = [&](std::u16string path) {
        if (path.size() <= kPickedPathUnits) out.push_back(std::move(path));
    };
    if (parts.size() == 1) {
        keep(std::u16string(parts[0]));
        return out;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::u16string path(parts[0]);
        // A folder that already ends in a backslash, such as the drive root "C:\", gets no second
        // one.
        if (path.empty() || path.back() != u'\\') path += u'\\';
        path += parts[i];
        keep(std::move(path));
    }
    return out;
}

std::u16string trim_folder_path(std::u16string_view path) {
    std::u16string out(path);
    while (out.size() > 3 && (out.back() == u'\\' || out.back() == u'/')) out.pop_back();
    return out;
}

// This is the last component once trailing separators are gone: "D:\Data\Reports\" gives
// "Reports".
std::u16string folder_own_name(std::u16string_view trimmed_path) {
    std::u16string_view p = trimmed_path;
    while (!p.empty() && (p.back() == u'\\' || p.back() == u'/')) p.remove_suffix(1);
    const std::size_t slash = p.find_last_of(u"\\/");
    std::u16string_view name = slash == std::u16string_view::npos ? p : p.substr(slash + 1);
    if (!name.empty() && name.back() == u':') return {};  // a drive's root has no name of its own
    return std::u16string(name);
}

}  // namespace hub::drive

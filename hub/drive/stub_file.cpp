/*
 * Builds and reads the small JSON stub texts, maps local paths under the sync root to cloud paths,
 * and picks file details out of service answers. It also keeps the pin record. text_member and
 * is_text read string members only, so a member of another JSON type counts as absent. Cloud paths
 * are compared with ASCII case folding throughout, so "/Docs" and "/docs" name the same place for
 * folder_pin_plan and PinRecord alike. Values that would not fit are refused rather than
 * shortened, except a stub's display name.
 */
#include "hub/drive/stub_file.h"

#include <algorithm>

#include "hub/core/text.h"

namespace hub::drive {

namespace {

using hub::core::JsonNode;
using hub::core::JsonType;

// Limits on the escaped form: a value whose escaped text reaches the limit is refused. For
// example, a uid escaping to 160 bytes fails while one of 159 passes.
constexpr std::size_t kUidField = 160, kPathField = 1600, kNameField = 600, kShaField = 140;
// Longest rel_path a stub or a pin line may carry; read_stub treats a longer one as missing, and
// PinRecord::load drops such a line.
constexpr std::size_t kCloudPathBytes = 767;

// Returns an empty view for a missing or non-string member, so it cannot tell an empty string from
// no member; is_text makes that distinction.
std::string_view text_member(const JsonNode* node, std::string_view name) {
    const JsonNode* v = hub::core::json_lookup(node, name);
    return v && v->type == JsonType::String ? v->text() : std::string_view();
}

bool is_text(const JsonNode* node, std::string_view name) {
    const JsonNode* v = hub::core::json_lookup(node, name);
    return v && v->type == JsonType::String;
}

// Only ASCII a to z fold to upper case; every other unit must match exactly.
char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool starts_with_nocase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (fold(text[i]) != fold(prefix[i])) return false;
    }
    return true;
}

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// The part of text after prefix when the prefix is followed by a separator or the end.
std::optional<std::u16string_view> rest_after(std::u16string_view text, std::u16string_view prefix) {
    // The prefix must match ignoring ASCII case and then end the text or be followed by a
    // backslash. For example, "C:\Sync\a.txt" under "C:\Sync" gives "\a.txt", while
    // "C:\Syncs\a.txt" gives nothing.
    if (prefix.empty() || !starts_with_nocase(text, prefix)) return std::nullopt;
    if (text.size() > prefix.size() && text[prefix.size()] != u'\\') return std::nullopt;
    return text.substr(prefix.size());
}


// The escaped value when it fits its field whole.
std::optional<std::string> escaped_whole(std::string_view value, std::size_t field) {
    // Measured after escaping, because escapes make the text longer than the raw value, such as a
    // quote becoming two bytes.
    std::string e = hub::core::json_escape(value);
    if (e.size() >= field) return std::nullopt;
    return e;
}

// With manifest set, only "sha256" is taken; otherwise "sha256_plain" is the fallback. The uid
// must be non-empty and at most kFileUidBytes, and a missing size reads as 0.
std::optional<ResolvedItem> item_of(const JsonNode* node, bool manifest) {
    ResolvedItem r;
    const std::string_view uid = text_member(node, "file_uid");
    if (uid.empty() || uid.size() > kFileUidBytes) return std::nullopt;
    r.file_uid = std::string(uid);
    if (is_text(node, "sha256")) {
        r.sha256 = std::string(text_member(node, "sha256"));
    } else if (!manifest && is_text(node, "sha256_plain")) {
        r.sha256 = std::string(text_member(node, "sha256_plain"));
    }
    r.size = hub::core::json_get_int(node, "size_bytes", 0);
    return r;
}

std::string_view path_of_item(const JsonNode* item) {
    // "path" wins only when it is a string member; otherwise "rel_path" is used, or an empty view.
    return is_text(item, "path") ? text_member(item, "path") : text_member(item, "rel_path");
}

}  // namespace

std::optional<std::string> stub_text(const StubFields& f) {
    const std::optional<std::string> uid = escaped_whole(f.file_uid, kUidField);
    const std::optional<std::string> path = escaped_whole(f.rel_path, kPathField);
    const std::optional<std::string> sha = escaped_whole(f.sha256, kShaField);
    // An empty sha256 passes, since it escapes to nothing; an empty uid or rel_path does not.
    if (!uid || !path || !sha || f.file_uid.empty() || f.rel_path.empty()) return std::nullopt;
    // The name only informs a person reading the file: cut on a character, never inside one.
    std::string name = hub::core::json_escape(f.name);
    // Each round asks utf8_prefix_length for a prefix below the current length and re-escapes it.
    // The loop runs until the escaped name is shorter than kNameField, because the escaped length
    // is what must fit.
    for (std::size_t keep = f.name.size(); name.size() >= kNameField; ) {
        keep = hub::core::utf8_prefix_length(f.name, keep - 1);
        name = hub::core::json_escape(f.name.substr(0, keep));
    }
    std::string out = hub::core::format_text(
        "{\r\n  \"v\": 4,\r\n  \"file_uid\": \"%s\",\r\n  \"rel_path\": \"%s\",\r\n  \"name\": \"%s\",\r\n"
        "  \"size_bytes\": %lld,\r\n  \"sha256\": \"%s\"\r\n}\r\n",
        uid->c_str(), path->c_str(), name.c_str(), static_cast<long long>(f.size), sha->c_str());
    // The whole text is bounded too; delete_stub in the sync engine relies on this bound to tell a
    // stub from a file with content of its own.
    if (out.size() > kStubTextBytes) return std::nullopt;
    return out;
}

std::optional<StubContent> read_stub(std::string_view text) {
    // The size is checked before any parsing, and json_is_complete_object rejects a partial
    // object.
    if (text.size() > kStubFileBytes || !hub::core::json_is_complete_object(text)) return std::nullopt;
    const std::optional<hub::core::JsonDocument> doc = hub::core::json_parse_document(text);
    if (!doc || !doc->root().is_object()) return std::nullopt;
    StubContent out;
    const std::string_view uid = text_member(&doc->root(), "file_uid");
    const std::string_view path = text_member(&doc->root(), "rel_path");
    // A uid or path that is too long becomes empty instead of failing, so a stub can still return
    // content with one field missing.
    if (uid.size() <= kFileUidBytes) out.file_uid = std::string(uid);
    if (path.size() <= kCloudPathBytes) out.rel_path = std::string(path);
    return out;
}

std::optional<CloudLocation> cloud_location_of(std::u16string_view path, std::u16string_view root,
                                               std::u16string_view drive_name, bool drive_maps) {
    if (path.empty()) return std::nullopt;
    while (path.size() > 3 && is_separator(path.back())) path.remove_suffix(1);
    CloudLocation out;
    // The unit before the suffix must not be a separator, so a file named only by the suffix keeps
    // its full name and is not taken for a stub.
    if (path.size() > 11 && path.size() >= kStubSuffix.size() &&
        equals_ascii_nocase16(path.substr(path.size() - kStubSuffix.size()), kStubSuffix) &&
        !is_separator(path[path.size() - kStubSuffix.size() - 1])) {
        // (a file named ".tovixcloud" alone stands for no file)
        path.remove_suffix(kStubSuffix.size());
        out.stub = true;
    }
    while (root.size() > 3 && is_separator(root.back())) root.remove_suffix(1);
    std::optional<std::u16string_view> rest = rest_after(path, root);
    // The drive name is tried only when the root gave no match and the drive maps to the root.
    if (!rest && drive_maps) rest = rest_after(path, drive_name);
    if (!rest) return std::nullopt;
    std::u16string_view r = *rest;
    while (!r.empty() && is_separator(r.front())) r.remove_prefix(1);
    std::optional<std::string> utf8 = utf16_to_utf8(r);
    // The UTF-8 limit applies before the leading "/" is added. Example: root "C:\Sync" and path
    // "C:\Sync\Docs\a.txt.tovixcloud" give "/Docs/a.txt" with stub set.
    if (!utf8 || utf8->size() > 759) return std::nullopt;
    std::replace(utf8->begin(), utf8->end(), '\\', '/');
    out.cloud_path = "/" + *utf8;
    return out;
}

std::optional<ResolvedItem> resolved_from_answer(const JsonNode* answer) {
    if (!answer || !answer->is_object() || hub::core::json_get_bool(answer, "ok", 0) == 0) return std::nullopt;
    const JsonNode* item = hub::core::json_lookup(answer, "item");
    // Falls back from "item" to "file" to the answer object itself, taking whichever first is an
    // object.
    if (!item || !item->is_object()) item = hub::core::json_lookup(answer, "file");
    if (!item || !item->is_object()) item = answer;
    return item_of(item, false);
}

std::optional<ResolvedItem> resolved_from_manifest(const JsonNode* answer, std::string_view cloud_path) {
    if (!answer || hub::core::json_get_bool(answer, "ok", 0) == 0 || cloud_path.empty()) return std::nullopt;
    const JsonNode* items = hub::core::json_lookup(answer, "items");
    if (!items || items->type != JsonType::Array) return std::nullopt;
    for (const JsonNode& item : items->items()) {
        // The match is on the whole path, ignoring ASCII case; the first matching item wins, even
        // if it then lacks a usable uid.
        if (!item.is_object() || !hub::core::equals_ascii_nocase(path_of_item(&item), cloud_path)) continue;
        return item_of(&item, true);
    }
    return std::nullopt;
}

bool cloud_path_within(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder == "/") return !path.empty() && path.front() == '/';
    if (path.size() < folder.size() || !hub::core::equals_ascii_nocase(path.substr(0, folder.size()), folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string cloud_parent(std::string_view cloud_path) {
    const std::size_t slash = cloud_path.find_last_of('/');
    // A path with no slash, or only the leading one, gives "/".
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(cloud_path.substr(0, slash));
}

std::vector<PinItem> folder_pin_plan(const JsonNode* listing, std::string_view folder, const CloudPathMapper& mapper) {
    std::vector<PinItem> out;
    if (!listing || hub::core::json_get_bool(listing, "ok", 0) == 0) return out;
    const JsonNode* items = hub::core::json_lookup(listing, "items");
    if (!items || items->type != JsonType::Array) return out;
    for (const JsonNode& item : items->items()) {
        // The cap counts kept items only; skipped ones do not use it up.
        if (out.size() >= kFolderPinFiles) break;
        const std::string_view uid = text_member(&item, "file_uid");
        const std::string_view path = path_of_item(&item);
        if (uid.empty() || uid.size() > kFileUidBytes || path.empty()) continue;
        // The service answers for a prefix; what lies outside the folder is not this pin's.
        if (!cloud_path_within(path, folder) || path.size() == folder.size()) continue;
        std::optional<std::u16string> local = mapper.local_path(path);
        // An item the mapper gives no local path for is left out of the plan.
        if (!local) continue;
        out.push_back({std::string(uid), std::string(path), std::move(*local)});
    }
    return out;
}

void PinRecord::load(std::string_view text) {
    // load replaces the whole record; text that yields no lines leaves it empty and without an
    // owner.
    owner_.reset();
    paths_.clear();
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            first = false;
            // Only the first line may be the owner; when parse_owner_line refuses it, that line is
            // checked as an ordinary path line.
            if (auto owner = parse_owner_line(line)) {
                owner_ = std::move(owner);
                continue;
            }
        }
        // A line must start with "/", fit kCloudPathBytes and hold no other CR; add then drops
        // case-insensitive duplicates.
        if (line.empty() || line.front() != '/' || line.size() > kCloudPathBytes || line.find('\r') != std::string_view::npos) continue;
        add(line);
    }
}

std::string PinRecord::text(const IndexOwner& owner) const {
    // Writes the owner passed in, not the loaded one, followed by each path with a CR LF ending.
    std::string out = owner_line(owner);
    for (const std::string& p : paths_) out += p + "\r\n";
    return out;
}

bool PinRecord::pinned(std::string_view cloud_path) const {
    // True for any recorded path or anything below a recorded folder.
    return std::any_of(paths_.begin(), paths_.end(), [&](const std::string& p) { return cloud_path_within(cloud_path, p); });
}

bool PinRecord::add(std::string_view cloud_path) {
    if (cloud_path.empty() || cloud_path.front() != '/') return false;
    for (const std::string& p : paths_) {
        // A path equal to one already kept, ignoring ASCII case, is refused and the record stays
        // as it was.
        if (hub::core::equals_ascii_nocase(p, cloud_path)) return false;
    }
    paths_.emplace_back(cloud_path);
    return true;
}

bool PinRecord::remove(std::string_view cloud_path) {
    const auto before = paths_.size();
    // Drops every record that the path lies within, meaning the path itself and any folder above
    // it; pins below it stay. Example: with "/Docs" and "/Docs/a.txt" recorded, removing
    // "/Docs/a.txt" drops both, while removing "/Docs" drops only "/Docs".
    std::erase_if(paths_, [&](const std::string& p) { return cloud_path_within(cloud_path, p); });
    return paths_.size() != before;
}

}  // namespace hub::drive

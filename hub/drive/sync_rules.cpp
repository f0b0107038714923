/*
 * Holds the sync pass's pure decision rules. They fold and classify names, parse a manifest page
 * from the service's JSON, recognise editor lock files and the documents they mark open, and
 * decide from three hashes whether a file is in step, changed on one side or in conflict. They
 * also name conflict copies, build the size-bounded JSON bodies for open-file reports and trash
 * calls, and supply the alert texts and thresholds. Nothing here touches the disk or the network.
 */
#include "hub/drive/sync_rules.h"

#include <array>

#include "hub/core/text.h"
#include "hub/drive/local_index.h"
#include "hub/service/transport.h"

namespace hub::drive {
namespace {

using hub::core::equals_ascii_nocase;
using hub::core::json_get_bool;
using hub::core::json_get_int;
using hub::core::json_get_string;
using hub::core::json_lookup;
using hub::core::starts_with_ascii_nocase;

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equals_ascii_nocase(text.substr(text.size() - suffix.size()), suffix);
}

// The last extension with its dot ("" without one).
std::string_view last_extension(std::string_view name) {
    // The dot is searched from the end, so "a.tar.gz" gives ".gz", while a dot name such as
    // ".profile" is all extension, unlike split_name below.
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// A text member capped as its field is, or the fallback when it is missing or not a text.
std::string text_or(const hub::core::JsonNode* object, std::string_view key, std::string_view fallback,
                    std::size_t field_bytes) {
    const hub::core::JsonNode* value = json_lookup(object, key);
    if (!value || !value->is_string()) return std::string(fallback);
    return hub::core::cap_field(value->text(), field_bytes);
}

}  // namespace

void append_folded(std::string& out, std::string_view cloud_path) {
    // Only ASCII A to Z are lowered. Other bytes, including every byte of a multi-byte UTF-8
    // character, pass through unchanged, so "/Docs/Ä.txt" folds to "/docs/Ä.txt".
    for (const char c : cloud_path) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string fold_path(std::string_view cloud_path) {
    std::string out;
    out.reserve(cloud_path.size());
    append_folded(out, cloud_path);
    return out;
}

bool is_backup_path(std::string_view cloud_path) {
    // The trailing slash means only paths inside a backup folder match, not the bare folder path;
    // the test ignores ASCII case.
    return starts_with_ascii_nocase(cloud_path, "/PC Backups/") || starts_with_ascii_nocase(cloud_path, "/PC & Mac Backups/");
}

std::optional<ManifestPage> parse_manifest_page(const hub::core::JsonNode* answer) {
    if (!hub::service::answer_ok(answer)) return std::nullopt;
    ManifestPage page;
    const hub::core::JsonNode* list = json_lookup(answer, "files");
    // The list comes from "files", or from "items" when "files" is missing or not an array. An
    // answer with neither still yields a page, with no items.
    if (!list || !list->is_array()) list = json_lookup(answer, "items");
    if (list && list->is_array()) {
        for (const hub::core::JsonNode& element : list->items()) {
            if (!element.is_object()) continue;
            const hub::core::JsonNode* path = json_lookup(&element, "rel_path");
            // The path comes from rel_path, else from path. Entries without a text path, or with
            // an empty, oversized or backup path, are dropped whole, and so is an entry whose
            // file_uid is too long.
            if (!path || !path->is_string()) path = json_lookup(&element, "path");
            if (!path || !path->is_string()) continue;
            const std::string_view rel_path = path->text();
            if (rel_path.empty() || rel_path.size() > kRelPathBytes || is_backup_path(rel_path)) continue;
            ManifestItem item;
            item.rel_path = std::string(rel_path);
            const std::string_view uid = json_get_string(&element, "file_uid", "");
            if (uid.size() > kFileUidBytes) continue;
            item.file_uid = std::string(uid);
            const hub::core::JsonNode* plain = json_lookup(&element, "sha256_plain");
            item.cloud_hash = hub::core::cap_field(plain && plain->is_string() ? plain->text() : json_get_string(&element, "sha256", ""), 65);
            item.size = json_get_int(&element, "size_bytes", 0);
            // Only the exact value 1 pins; any other value leaves the item unpinned.
            // locked_by_other and read_only_acl, by contrast, take any nonzero value as set.
            item.pinned = json_get_int(&element, "pin_local_sync", 0) == 1;
            item.locked_by_other = json_get_int(&element, "locked_by_other", 0) != 0;
            item.read_only_acl = json_get_int(&element, "read_only_acl", 0) != 0;
            page.items.push_back(std::move(item));
        }
    }
    page.has_more = json_get_bool(answer, "has_more", 0) == 1;
    page.next_after_id = json_get_int(answer, "next_after_id", 0);
    const hub::core::JsonNode* unlock = json_lookup(answer, "unlock_requests");
    // Only the first unlock request is kept, and only when it is an object. Missing or non-text
    // fields fall back to generic wording.
    if (unlock && unlock->is_array() && !unlock->items().empty() && unlock->items()[0].is_object()) {
        const hub::core::JsonNode* first = &unlock->items()[0];
        page.unlock = UnlockRequest{text_or(first, "requested_by", "A colleague", 96), text_or(first, "name", "shared document", 160)};
    }
    return page;
}

std::string unlock_notice_text(const UnlockRequest& request) {
    return request.requested_by + " requested you save & close \"" + request.name + "\" so they can edit it.";
}

// The name must be longer than the eleven-character suffix, so a file named just ".tovixcloud" is
// not a stub.
bool has_stub_suffix(std::string_view name) { return name.size() > 11 && ends_with_nocase(name, ".tovixcloud"); }

std::optional<LockRecord> lock_record_of(std::string_view folder, std::string_view name) {
    // "~$Report.docx" records "Report.docx" with prefix set, so lock_marks_open also tries the
    // shortened match. A bare "~$" is no lock.
    if (name.size() > 2 && name.starts_with("~$")) {
        return LockRecord{std::string(folder), std::string(name.substr(2)), "Microsoft Office", true};
    }
    if (name.starts_with(".~lock.")) {
        std::string_view document = name.substr(7);
        if (document.ends_with('#')) document.remove_suffix(1);
        if (document.empty()) return std::nullopt;
        return LockRecord{std::string(folder), std::string(document), "LibreOffice", false};
    }
    const std::string_view ext = last_extension(name);
    if (equals_ascii_nocase(ext, ".dwl") || equals_ascii_nocase(ext, ".dwl2")) {
        const std::string_view stem = name.substr(0, name.size() - ext.size());
        if (stem.empty() || stem.size() > 234) return std::nullopt;
        return LockRecord{std::string(folder), std::string(stem) + ".dwg", "AutoCAD", false};
    }
    return std::nullopt;
}

NameKind classify_entry(std::string_view name, std::uint32_t attributes, bool top) {
    const bool folder = (attributes & kAttrDirectory) != 0;
    // Lock files are recognised before the dot-name rule, so ".~lock.x#" counts as a Lock, not as
    // Skipped. Folders are never locks.
    if (!folder && lock_record_of("", name)) return NameKind::Lock;
    // The ".part." and ".tmp" tests match anywhere in the name, so "notes.tmpl" is skipped as
    // well.
    if (name.starts_with('.') || equals_ascii_nocase(name, "desktop.ini") || equals_ascii_nocase(name, "thumbs.db") ||
        name.find(".part.") != std::string_view::npos || name.find(".tmp") != std::string_view::npos ||
        (attributes & (kAttrHidden | kAttrSystem | kAttrTemporary | kAttrReparsePoint)) != 0) {
        return NameKind::Skipped;
    }
    if (folder) {
        if (top && (equals_ascii_nocase(name, "PC Backups") || equals_ascii_nocase(name, "PC & Mac Backups"))) {
            return NameKind::SkippedFolder;
        }
        return NameKind::Folder;
    }
    static constexpr std::array<std::string_view, 7> kSuspicious = {".locked", ".encrypted", ".wannacry", ".wcry",
                                                                     ".crypt",  ".crypted",   ".lockbit"};
    const std::string_view ext = last_extension(name);
    // Only the last extension is checked: "x.locked" is Suspicious, but "x.locked.txt" is a plain
    // File.
    for (std::string_view s : kSuspicious) {
        if (equals_ascii_nocase(ext, s)) return NameKind::Suspicious;
    }
    return NameKind::File;
}

Agreement agreement(std::string_view local, std::string_view indexed, std::string_view cloud, bool read_only) {
    const auto same = [](std::string_view a, std::string_view b) { return equals_ascii_nocase(a, b); };
    if (!cloud.empty() && same(local, cloud)) return Agreement::InStep;
    if (!cloud.empty() && !indexed.empty() && same(local, indexed) && !same(cloud, indexed)) return Agreement::CloudChanged;
    // An empty cloud hash counts as a local change even when the local hash is empty too, because
    // the InStep test needs a nonempty cloud hash.
    if (!read_only && (cloud.empty() || (!indexed.empty() && !same(local, indexed) && same(cloud, indexed)))) {
        return Agreement::LocalChanged;
    }
    return Agreement::Conflict;
}

namespace {

struct SplitName {
    std::string_view base, extension;
};
SplitName split_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string conflict_name(std::string_view name, const LocalTime& t, int n) {
    const SplitName parts = split_name(name);
    std::string stamp = hub::core::format_text(" (Conflict %04u-%02u-%02u %02u%02u%02u", static_cast<unsigned>(t.year),
                                               static_cast<unsigned>(t.month), static_cast<unsigned>(t.day),
                                               static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                                               static_cast<unsigned>(t.second));
    // Only n above 1 adds a number, so "Report.docx" with n 2 becomes "Report (Conflict <stamp>
    // 2).docx".
    if (n > 1) stamp += " " + std::to_string(n);
    return hub::core::cap_field(parts.base, 200) + stamp + ")" + hub::core::cap_field(parts.extension, 60);
}

bool is_conflict_copy_of(std::string_view name, std::string_view original) {
    const SplitName parts = split_name(original);
    const std::string base = hub::core::cap_field(parts.base, 200) + " (Conflict ";
    const std::string extension = hub::core::cap_field(parts.extension, 60);
    // Only the fixed prefix and suffix are checked, not the stamp between them, so any "Report
    // (Conflict ...).docx" counts as a copy of "Report.docx".
    return name.size() > base.size() + extension.size() && starts_with_ascii_nocase(name, base) &&
           ends_with_nocase(name, ")" + extension);
}

bool OpenFilesBody::add(std::string_view file_uid, std::string_view rel_path, std::string_view app_hint) {
    if (full()) return false;
    std::string entry = count_ ? "," : "";
    entry += "{\"file_uid\":\"" + hub::core::json_escape(file_uid, 160) + "\",\"rel_path\":\"" +
             hub::core::json_escape(rel_path, 1200) + "\",\"app_hint\":\"" +
             hub::core::json_escape(app_hint.empty() ? std::string_view("Desktop App") : app_hint, 96) + "\"}";
    // Whole entries only, with room for the closing "]}" in the 24,576-byte buffer.
    if (body_.size() + entry.size() + 2 >= kOpenFilesBodyBytes) return false;
    body_ += entry;
    ++count_;
    return true;
}

std::string_view app_hint_for(std::string_view name) {
    struct Row {
        std::string_view extensions[6];
        std::string_view hint;
    };
    static constexpr Row kRows[] = {
        {{"xlsx", "xls", "xlsm", "xlsb", "csv"}, "Microsoft Excel"},
        {{"docx", "doc", "docm", "rtf"}, "Microsoft Word"},
        {{"pptx", "ppt", "pptm"}, "PowerPoint"},
        {{"odt", "ods", "odp"}, "LibreOffice"},
        {{"dwg", "dxf", "rvt"}, "AutoCAD / CAD"},
        {{"pdf", "psd", "ai", "indd", "accdb", "qbw"}, "Desktop App"},
    };
    const std::string_view ext = last_extension(name);
    if (ext.size() < 2) return {};
    for (const Row& row : kRows) {
        for (std::string_view e : row.extensions) {
            // Rows have six slots, so unused slots are empty and skipped. The first row that lists
            // the extension wins.
            if (!e.empty() && equals_ascii_nocase(ext.substr(1), e)) return row.hint;
        }
    }
    return {};
}

std::optional<std::string> lock_marks_open(const LockRecord& record, std::string_view folder, std::string_view name) {
    if (!equals_ascii_nocase(record.folder, folder)) return std::nullopt;
    if (equals_ascii_nocase(record.document, name)) return record.application;
    // "~$port.docx" guards "Report.docx": Office drops the first two characters of long names.
    if (record.prefix && name.size() > 3 && record.document.size() > 2 && equals_ascii_nocase(name.substr(2), record.document)) {
        return std::string("Microsoft Word");
    }
    return std::nullopt;
}

std::string trash_body(const std::vector<std::string>& file_uids) {
    std::string body = "{\"file_uids\":[";
    bool first = true;
    for (const std::string& uid : file_uids) {
        const std::string entry = (first ? "\"" : ",\"") + hub::core::json_escape(uid) + "\"";
        // An entry that would leave no room for the closing "]}" is skipped, not cut, and later
        // shorter ids may still fit. first flips only when an entry is actually appended, so the
        // commas stay correct.
        if (body.size() + entry.size() + 2 > kTrashBodyBytes) continue;
        body += entry;
        first = false;
    }
    return body + "]}";
}

std::string ransomware_alert_text(std::string_view name) {
    return "Ransomware Shield blocked suspicious file (" + std::string(name) + ") \u2014 Cloud Vault protected!";
}

std::string mass_delete_alert_text(std::size_t missing) {
    return hub::core::format_text("Mass-Delete Canary Shield paused deletion of %d missing files \u2014 Cloud Vault safe!",
                                  static_cast<int>(missing));
}

std::string cloud_empty_alert_text(std::size_t kept) {
    return hub::core::format_text(
        "Mass-Delete Canary Shield paused deletion of %d local files missing from the Cloud Vault \u2014 your files were kept!",
        static_cast<int>(kept));
}

bool cloud_deletions_look_wrong(std::size_t deletions, std::size_t indexed) {
    // Both must hold: more deletions than kTrashFiles and more than half of the indexed files. For
    // example, 60 of 100 indexed trips it whenever kTrashFiles is below 60, but 60 of 200 never
    // does.
    return deletions > kTrashFiles && deletions * 2 > indexed;
}

bool should_auto_dehydrate(bool enabled, bool pinned, std::int64_t size, std::int64_t now, std::int64_t last_used) {
    // A zero now or last_used means unknown and blocks dehydration, as do pinning and a size at or
    // below kAutoDehydrateBytes. The idle time must strictly exceed kAutoDehydrateSeconds.
    return enabled && !pinned && size > kAutoDehydrateBytes && now > 0 && last_used > 0 &&
           now - last_used > kAutoDehydrateSeconds;
}

}  // namespace hub::drive

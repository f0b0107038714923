/*
 * Text and path rules for folder backup. They turn computer and folder names into cloud labels,
 * build the "/PC Backups/..." paths within their byte limits, write the check_existing request,
 * read its answer back into BackupItem flags, and word the progress and closing lines. Nothing
 * here touches files or the network. backup_win.cpp calls these in pass order: the labels and
 * make_labels_unique, then parent and full paths per file, then the body and mark_unchanged per
 * batch, and last the tally's closing line. BackupTally is the only state, filled through miss().
 */
#include "hub/drive/backup.h"

#include "hub/core/text.h"

namespace hub::drive {

using hub::core::equals_ascii_nocase;

// A value outside the five enumerators falls out of the switch and gets an empty view.
std::string_view known_folder_label(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Desktop: return "Desktop";
        case KnownFolder::Documents: return "Documents";
        case KnownFolder::Pictures: return "Pictures";
        case KnownFolder::Videos: return "Videos";
        case KnownFolder::Music: return "Music";
    }
    return {};
}

std::string backup_computer_name(std::string_view utf8_name) {
    // The cap comes first, and each replacement swaps one byte for one byte, so the result never
    // grows past it.
    std::string out = hub::core::cap_field(utf8_name, 192);
    for (char& c : out) {
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '-';
    }
    // Only an empty or unreadable name falls back; "::" still becomes "--".
    return out.empty() ? std::string("WindowsPC") : out;
}

std::string custom_folder_label(std::string_view path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
    // Trailing separators are already trimmed, so "D:\Photos\" gives "Photos", and "E:\" gives
    // "E:", which is then seen as a drive.
    const std::size_t slash = path.find_last_of("\\/");
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "E:" is a drive, and "\\server\share" a share: no folder name of their own.
    const bool drive = last.size() == 2 && last[1] == ':';
    // The path is a bare share when the first separator after the leading "\\" is also the last
    // one; for "\\server\share\Docs" they differ, and "Docs" is used.
    const bool share = path.starts_with("\\\\") && path.find_first_of("\\/", 2) == slash;
    if (last.empty() || drive || share) return "CustomFolder";
    return hub::core::cap_field(last, 128);
}

void make_labels_unique(std::vector<std::string>& labels) {
    std::vector<std::string> taken;
    for (std::string& label : labels) {
        const auto used = [&taken](std::string_view candidate) {
            for (const std::string& t : taken) {
                if (equals_ascii_nocase(t, candidate)) return true;
            }
            return false;
        };
        if (used(label)) {
            const std::string base = label;
            for (int n = 2;; ++n) {
                const std::string suffix = " (" + std::to_string(n) + ")";
                // The base is shortened by the suffix's length, so the suffix itself is never cut
                // off.
                std::string candidate = hub::core::cap_field(base, 128 - suffix.size()) + suffix;
                if (!used(candidate)) {
                    label = std::move(candidate);
                    break;
                }
            }
        }
        // The final label, suffixed or not, is what later labels are checked against: ["A","a","A
        // (2)"] becomes ["A","a (2)","A (2) (2)"].
        taken.push_back(label);
    }
}

std::string backup_parent_path(std::string_view computer, std::string_view label) {
    return "/PC Backups/" + hub::core::cap_field(computer, 121) + "/" + hub::core::cap_field(label, 121);
}

std::optional<std::string> backup_full_path(std::string_view parent, std::string_view rel_path) {
    // An empty rel_path is refused as well. For example, a parent of 240 bytes and a rel_path of
    // 530 bytes give 240+1+530 = 771 > 767, so nothing is returned.
    if (parent.size() > 250 || rel_path.empty() || rel_path.size() > 760) return std::nullopt;
    if (parent.size() + 1 + rel_path.size() > kBackupCloudPathBytes) return std::nullopt;
    std::string out;
    out.reserve(parent.size() + 1 + rel_path.size());
    out.append(parent).append(1, '/').append(rel_path);
    return out;
}

std::string check_existing_body(std::span<const BackupItem> batch) {
    std::string body;
    body.reserve(batch.size() * 1400 + 256);
    // The "rel_path" key carries each item's full_path, not its rel_path.
    body += "{\"items\":[";
    bool first = true;
    for (const BackupItem& item : batch) {
        body += hub::core::format_text("%s{\"rel_path\":\"%s\",\"size_bytes\":%llu,\"sha256\":\"%s\",\"client_mtime\":%lld}",
                                       first ? "" : ",", hub::core::json_escape(item.full_path, 2048).c_str(),
                                       static_cast<unsigned long long>(item.size), item.sha256.c_str(),
                                       static_cast<long long>(item.mtime));
        first = false;
    }
    body += "]}";
    return body;
}

std::size_t mark_unchanged(std::span<BackupItem> batch, const hub::core::JsonNode* answer) {
    // A null answer or one without "ok" true marks nothing, so the whole batch goes on to upload.
    if (!answer || hub::core::json_get_bool(answer, "ok", 0) != 1) return 0;
    const hub::core::JsonNode* paths = hub::core::json_lookup(answer, "unchanged_paths");
    if (!paths || !paths->is_array()) return 0;
    std::size_t marked = 0;
    for (const hub::core::JsonNode& path : paths->items()) {
        if (!path.is_string()) continue;
        for (BackupItem& item : batch) {
            // An answer listing the same path twice marks two different items that share that
            // path, one for each listing.
            if (!item.unchanged && equals_ascii_nocase(item.full_path, path.text())) {
                item.unchanged = true;
                ++marked;
                break;
            }
        }
    }
    return marked;
}

void BackupTally::miss(std::string_view reason, int count) {
    // Zero and negative counts are ignored, so callers may pass a difference that can be zero.
    if (count <= 0) return;
    // Only the reason of the first miss in a pass is kept.
    if (missed == 0) first_reason = hub::core::cap_field(reason, 160);
    missed += count;
}

std::string backup_progress_text(int number, int count, std::string_view file_name) {
    return hub::core::format_text("Backing up (%d/%d): %s...", number, count, hub::core::cap_field(file_name, 200).c_str());
}

std::string last_backup_line(unsigned hour, unsigned minute, const BackupTally& tally) {
    std::string line = hub::core::format_text("Last backup %02u:%02u \xE2\x80\xA2 %d uploaded, %d unchanged", hour, minute,
                                              tally.uploaded, tally.unchanged);
    if (tally.missed > 0) {
        line += hub::core::format_text(" \xE2\x80\xA2 %d not backed up (%s)", tally.missed, tally.first_reason.c_str());
    }
    return line;
}

}  // namespace hub::drive

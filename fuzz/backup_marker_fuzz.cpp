// libFuzzer target: any check_existing answer marks only items of its own batch, at most one item
// per text, and only items whose path it names; the body built for the batch stays valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/json.h"
#include "hub/core/text.h"
#include "hub/drive/backup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hub::drive;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<BackupItem> items(4);
    const char* names[] = {"/PC Backups/PC/Documents/a.txt", "/PC Backups/PC/Documents/B.txt", "/PC Backups/PC/Music/\"x\"\\y",
                           "/PC Backups/PC/Documents/a.txt"};
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].full_path = names[i];
        items[i].sha256 = std::string(64, 'f');
    }
    // The batch is the middle two; the others must stay untouched.
    const std::span<BackupItem> batch(items.data() + 1, 2);
    const auto doc = hub::core::json_parse_document(text);
    const std::size_t marked = mark_unchanged(batch, doc ? &doc->root() : nullptr);
    if (items[0].unchanged || items[3].unchanged || marked > 2) std::abort();
    for (const BackupItem& item : batch) {
        if (!item.unchanged) continue;
        bool named = false;
        const hub::core::JsonNode* paths = hub::core::json_lookup(&doc->root(), "unchanged_paths");
        for (const hub::core::JsonNode& p : paths->items()) named |= p.is_string() && hub::core::equals_ascii_nocase(p.text(), item.full_path);
        if (!named) std::abort();
    }
    if (!hub::core::json_parse_document(check_existing_body(batch))) std::abort();
    return 0;
}

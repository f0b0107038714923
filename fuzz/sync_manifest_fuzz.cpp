// libFuzzer target: any bytes as a manifest page, through a whole sync pass on the simulated disk
// and vault. The page reads safely, every item it keeps fits its fields, and whatever paths the
// items name, the pass writes nothing outside the sync root; the rest of the vault still syncs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hub/core/json.h"
#include "hub/drive/sync_pass.h"
#include "common/sync_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hub::drive;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto doc = hub::core::json_parse_document(text);
    if (!doc) return 0;
    const auto page = parse_manifest_page(&doc->root());
    if (!page) return 0;
    for (const ManifestItem& item : page->items) {
        if (item.rel_path.empty() || item.rel_path.size() > kRelPathBytes || item.file_uid.size() > kFileUidBytes ||
            item.cloud_hash.size() > 64 || is_backup_path(item.rel_path)) {
            std::abort();
        }
    }
    std::uint64_t clock = 1'700'000'000;
    hub::test::sim::Vault vault;
    hub::test::sim::Pc pc(u"C:\\Users\\fuzz\\Tovix Cloud", vault, &clock);
    pc.disk.write(pc.disk.root() + u"\\mine.txt", "local");
    vault.put("/theirs.txt", "cloud");
    int n = 0;
    for (const ManifestItem& item : page->items) {
        if (++n > 64) break;
        vault.put(item.rel_path, "item " + std::to_string(n));
    }
    (void)pc.pass();
    if (!pc.disk.outside_writes.empty()) std::abort();
    const hub::test::sim::Node* theirs = pc.disk.node(pc.disk.root() + u"\\theirs.txt");
    if (!theirs || theirs->content != vault.find("/theirs.txt")->content || !vault.find("/mine.txt")) std::abort();
    return 0;
}

// The sync pass's own cost, without a file system: a no-change pass over 10,000 and 100,000 files
// (100 per folder) from an in-memory disk whose fingerprints come from a hash cache, the manifest
// as real JSON pages of 25,000 items. The Windows benchmark (sync_pass_win_bench) measures the
// same pass over real files under Wine; this one shows what the pass adds to the walk and the
// cache, and lets a profiler see it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hub/core/json.h"
#include "hub/drive/hash_cache.h"
#include "hub/drive/sync_pass.h"

namespace {

using hub::drive::DirEntry;

// Measures a no-change sync pass with no file system under it. make_tree builds an in-memory tree,
// a hash cache pre-filled with each file's fingerprint, an index in step with the tree, and the
// manifest as JSON pages. TreeDisk answers listings from the tree and hashes from the cache, and
// does nothing on the write-side calls; PagedVault parses the prebuilt page for each manifest
// request and does nothing else. BM_NoChangePass times run_sync_pass over both and rejects any
// result that changed files or lost index entries, while BM_Walk times the walk alone on the same
// disk.
struct Tree {
    std::u16string root = u"C:\\Users\\jo\\Tovix Cloud";
    // Keyed by full folder path: the root lists one entry per dN folder, and each folder lists its
    // 100 files.
    std::map<std::u16string, std::vector<DirEntry>> folders;
    // paths and hashes, like index, are indexed by the file number i; pages holds one JSON page
    // per kManifestPageItems files.
    std::vector<std::string> paths, hashes, pages;
    hub::drive::HashCache cache;
    std::vector<hub::drive::IndexEntry> index;
};

// Copies each byte into one UTF-16 unit, which is right only for ASCII text, as all names here
// are.
std::u16string wide(const std::string& s) { return {s.begin(), s.end()}; }

// The product wraps modulo 2^32 and is printed zero-padded to 64 hex digits. The multiplier is
// odd, so distinct i below 2^32 give distinct hashes.
std::string hash_of(int i) {
    char text[65];
    std::snprintf(text, sizeof text, "%064x", i * 2654435761u);
    return text;
}

Tree make_tree(int files) {
    Tree t;
    std::vector<DirEntry>& top = t.folders[t.root];
    for (int i = 0; i < files; ++i) {
        const std::string folder = "d" + std::to_string(i / 100);
        const std::string name = "f" + std::to_string(i) + ".txt";
        if (i % 100 == 0) top.push_back({wide(folder), 0x10, 0, 0, 0});
        // Each file's write time is 10,000,000 ticks later than the previous file's.
        const std::uint64_t written = 133'000'000'000'000'000ull + static_cast<std::uint64_t>(i) * 10'000'000ull;
        t.folders[t.root + u"\\" + wide(folder)].push_back({wide(name), 0x20, 20, written, written});
        t.paths.push_back("/" + folder + "/" + name);
        t.hashes.push_back(hash_of(i));
        // The cache key must match what TreeDisk::hash asks for: the same path, the write time
        // turned into whole seconds by the same division and offset, and size 20. Any mismatch
        // makes hash miss.
        t.cache.store({t.root + u"\\" + wide(folder) + u"\\" + wide(name),
                       static_cast<std::int64_t>(written / 10'000'000ull - 11'644'473'600ull), 20, t.hashes.back()});
        // The uid u<i> matches the file_uid of item i in the pages, so the index starts in step
        // with the manifest.
        t.index.push_back({"u" + std::to_string(i), t.paths.back(), t.hashes.back()});
    }
    for (std::size_t start = 0; start < t.paths.size(); start += hub::drive::kManifestPageItems) {
        const std::size_t end = std::min(t.paths.size(), start + hub::drive::kManifestPageItems);
        std::string page = "{\"ok\":true,\"files\":[";
        for (std::size_t i = start; i < end; ++i) {
            if (i > start) page += ',';
            // Ids start at 1, so item i has id i + 1, and the page's next_after_id (set to end) is
            // the id of its last item.
            page += "{\"id\":" + std::to_string(i + 1) + ",\"file_uid\":\"u" + std::to_string(i) + "\",\"rel_path\":\"" + t.paths[i] +
                    "\",\"sha256\":\"" + t.hashes[i] + "\",\"size_bytes\":20,\"pin_local_sync\":0}";
        }
        page += "],\"has_more\":" + std::string(end < t.paths.size() ? "true" : "false") + ",\"next_after_id\":" + std::to_string(end) + "}";
        t.pages.push_back(std::move(page));
    }
    return t;
}

class TreeDisk final : public hub::drive::SyncDisk {
public:
    explicit TreeDisk(const Tree& t) : t_(t) {}
    std::optional<std::vector<DirEntry>> list(const std::u16string& folder) override {
        const auto it = t_.folders.find(folder);
        if (it == t_.folders.end()) return std::nullopt;
        return it->second;
    }
    std::optional<hub::drive::LocalHash> hash(const std::u16string& path, const DirEntry& seen) override {
        const auto mtime = static_cast<std::int64_t>(seen.written / 10'000'000ull - 11'644'473'600ull);
        auto sha = t_.cache.lookup(path, mtime, static_cast<std::uint64_t>(seen.size));
        if (!sha) return std::nullopt;
        return hub::drive::LocalHash{std::move(*sha), {true, seen.size, seen.written, seen.attributes}, mtime};
    }
    hub::drive::FileState state(const std::u16string&) override { return {}; }
    bool set_attributes(const std::u16string&, std::uint32_t) override { return false; }
    bool recycle_if_unchanged(const std::u16string&, const hub::drive::FileState&) override { return false; }
    bool delete_stub(const std::u16string&) override { return false; }
    bool write_stub(const std::u16string&, const hub::drive::StubFields&) override { return false; }
    bool copy_new(const std::u16string&, const std::u16string&) override { return false; }
    bool held_open(const std::u16string&) override { return false; }
    bool pinned_locally(std::string_view, const std::u16string&) override { return false; }
    bool free_up_silently(const std::u16string&) override { return false; }

private:
    const Tree& t_;
};

class PagedVault final : public hub::drive::SyncVault {
public:
    explicit PagedVault(const Tree& t) : t_(t) {}
    std::optional<hub::drive::ManifestPage> manifest_page(std::int64_t after_id) override {
        // Because next_after_id is end, after_id is a multiple of the page size: with 25,000 items
        // per page, 0 picks page 0 and 25,000 picks page 1, and anything past the last page
        // returns nullopt. Each call parses the page again, so parsing is part of the measured
        // time.
        const std::size_t at = static_cast<std::size_t>(after_id) / hub::drive::kManifestPageItems;
        if (at >= t_.pages.size()) return std::nullopt;
        const auto doc = hub::core::json_parse_document(t_.pages[at]);
        return doc ? hub::drive::parse_manifest_page(&doc->root()) : std::nullopt;
    }
    void report_open_files(const std::string&) override {}
    bool trash(const std::string&) override { return false; }
    std::optional<std::string> upload(const std::u16string&, std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::string> download(std::string_view, const std::u16string&, const std::optional<hub::drive::FileState>&) override {
        return std::nullopt;
    }
    hub::drive::VaultLookup resolve(std::string_view) override { return {}; }

private:
    const Tree& t_;
};

void BM_NoChangePass(benchmark::State& state) {
    const Tree tree = make_tree(static_cast<int>(state.range(0)));
    TreeDisk disk(tree);
    PagedVault vault(tree);
    hub::drive::PassInput input;
    input.root = tree.root;
    input.signed_in = true;
    input.index = tree.index;
    for (auto _ : state) {
        const hub::drive::PassResult result = hub::drive::run_sync_pass(input, disk, vault);
        // A pass that did not run, changed a file or returned an index of another size marks the
        // run as failed.
        if (!result.ran || result.changed_files() || result.index.size() != tree.paths.size()) state.SkipWithError("not in step");
        benchmark::DoNotOptimize(result.index.data());
    }
    // Reports time per file: 50 ms per iteration over 10,000 files gives 5 µs.
    state.counters["per_file_ns"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NoChangePass)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_Walk(benchmark::State& state) {
    const Tree tree = make_tree(static_cast<int>(state.range(0)));
    TreeDisk disk(tree);
    for (auto _ : state) {
        const hub::drive::WalkResult walk = hub::drive::walk_sync_root(disk, tree.root);
        if (walk.files.size() != tree.paths.size()) state.SkipWithError("walk short");
    }
}
BENCHMARK(BM_Walk)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A sync pass over a sync root where nothing changed, under Wine: 10,000 and 100,000 real files
// (100 per folder), the manifest served as real JSON pages of 25,000 items parsed in-process, the
// index in step. Beside it, in the same run, a bare FindFirstFileExW walk of the same tree.
// Prints wall and CPU time (GetProcessTimes), the files read for their content (none once the
// hash cache knows them) and the write-open probes, and the ratios.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "hub/core/file_hash_win.h"
#include "hub/core/json.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/sync_engine_win.h"
#include "hub/drive/sync_pass.h"

namespace {

using Clock = std::chrono::steady_clock;
using hub::drive::DirEntry;

// Times a sync pass that should find nothing to do over real files, beside a bare directory walk
// of the same tree, at 10,000 and 100,000 files. measure writes the tree, hashes each file's
// content for an index in step, wraps the platform disk in CountingDisk and serves the manifest
// from PagedVault. It then runs one warm pass before three timed rounds of pass plus walk, keeping
// the best wall and CPU time of each. The counting wrappers and the hash cache's read counter show
// whether a pass read file content, probed for write-open files or asked for any change. After the
// rounds, the walk, the manifest pages and the fingerprints are each timed once on their own.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sums the kernel and user time of the process. FILETIME counts 100 ns units, so 10,000,000 of
// them make one second.
double cpu_seconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

struct Tree {
    std::wstring root;
    std::vector<std::string> paths, hashes;
};

// File i holds the text "file number i", and its index hash is the SHA-256 of that same text, so
// index, manifest and disk content agree. A folder is made at each i % 100 == 0, giving 100 files
// per folder.
Tree make_tree(const std::wstring& root, int files) {
    Tree tree{root, {}, {}};
    CreateDirectoryW(root.c_str(), nullptr);
    for (int i = 0; i < files; ++i) {
        const std::wstring folder = root + L"\\d" + std::to_wstring(i / 100);
        if (i % 100 == 0) CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring path = folder + L"\\f" + std::to_wstring(i) + L".txt";
        const std::string content = "file number " + std::to_string(i);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD wrote = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
        CloseHandle(file);
        hub::core::Sha256 h;
        h.update(content);
        tree.paths.push_back("/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt");
        tree.hashes.push_back(h.finish());
    }
    return tree;
}

// The vault: the tree's manifest as the service sends it; nothing else may be asked.
class PagedVault final : public hub::drive::SyncVault {
public:
    // Builds every page once up front, with ids starting at 1 and next_after_id equal to the
    // page's end.
    explicit PagedVault(const Tree& tree) {
        for (std::size_t start = 0; start < tree.paths.size(); start += hub::drive::kManifestPageItems) {
            const std::size_t end = std::min(tree.paths.size(), start + hub::drive::kManifestPageItems);
            std::string page = "{\"ok\":true,\"files\":[";
            for (std::size_t i = start; i < end; ++i) {
                if (i > start) page += ',';
                page += "{\"id\":" + std::to_string(i + 1) + ",\"file_uid\":\"u" + std::to_string(i) + "\",\"rel_path\":\"" +
                        tree.paths[i] + "\",\"sha256\":\"" + tree.hashes[i] + "\",\"size_bytes\":20,\"pin_local_sync\":0}";
            }
            page += "],\"has_more\":" + std::string(end < tree.paths.size() ? "true" : "false") +
                    ",\"next_after_id\":" + std::to_string(end) + "}";
            pages_.push_back(std::move(page));
        }
    }
    std::optional<hub::drive::ManifestPage> manifest_page(std::int64_t after_id) override {
        // after_id is a multiple of kManifestPageItems here, so dividing picks the page; the page
        // is parsed again on each call.
        const std::size_t at = static_cast<std::size_t>(after_id) / hub::drive::kManifestPageItems;
        if (at >= pages_.size()) return std::nullopt;
        const auto doc = hub::core::json_parse_document(pages_[at]);
        return doc ? hub::drive::parse_manifest_page(&doc->root()) : std::nullopt;
    }
    // Every call other than manifest_page adds to other_calls, which the report prints as other
    // calls.
    void report_open_files(const std::string&) override { ++other_calls; }
    bool trash(const std::string&) override { return ++other_calls, false; }
    std::optional<std::string> upload(const std::u16string&, std::string_view, std::string_view, std::string_view) override {
        return ++other_calls, std::nullopt;
    }
    std::optional<std::string> download(std::string_view, const std::u16string&, const std::optional<hub::drive::FileState>&) override {
        return ++other_calls, std::nullopt;
    }
    hub::drive::VaultLookup resolve(std::string_view) override { return ++other_calls, hub::drive::VaultLookup{}; }
    int other_calls = 0;

private:
    std::vector<std::string> pages_;
};

// Counts the write-open probes of the disk it wraps.
class CountingDisk final : public hub::drive::SyncDisk {
public:
    // Forwards every call to the wrapped disk. held_open adds to probes and each call that could
    // change a file adds to changes, via the comma operator, before the forwarded result is
    // returned.
    explicit CountingDisk(hub::drive::SyncDisk& disk) : d_(disk) {}
    std::optional<std::vector<DirEntry>> list(const std::u16string& f) override { return d_.list(f); }
    std::optional<hub::drive::LocalHash> hash(const std::u16string& p, const DirEntry& s) override { return d_.hash(p, s); }
    hub::drive::FileState state(const std::u16string& p) override { return d_.state(p); }
    bool set_attributes(const std::u16string& p, std::uint32_t a) override { return d_.set_attributes(p, a); }
    bool recycle_if_unchanged(const std::u16string& p, const hub::drive::FileState& s) override { return ++changes, d_.recycle_if_unchanged(p, s); }
    bool delete_stub(const std::u16string& p) override { return ++changes, d_.delete_stub(p); }
    bool write_stub(const std::u16string& p, const hub::drive::StubFields& f) override { return ++changes, d_.write_stub(p, f); }
    bool copy_new(const std::u16string& a, const std::u16string& b) override { return ++changes, d_.copy_new(a, b); }
    bool held_open(const std::u16string& p) override { return ++probes, d_.held_open(p); }
    bool pinned_locally(std::string_view c, const std::u16string& p) override { return d_.pinned_locally(c, p); }
    bool free_up_silently(const std::u16string& p) override { return ++changes, d_.free_up_silently(p); }
    int probes = 0, changes = 0;

private:
    hub::drive::SyncDisk& d_;
};

// Counts every non-folder entry below folder by recursion; a folder that cannot be opened counts
// 0.
std::size_t bare_walk(const std::wstring& folder) {
    std::size_t files = 0;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        // Skips exactly "." and ".."; a name such as ".x" is still counted.
        if (data.cFileName[0] == L'.' && (!data.cFileName[1] || (data.cFileName[1] == L'.' && !data.cFileName[2]))) continue;
        // For the 10,000-file tree this recurses into d0 through d99 and counts 100 files in each.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            files += bare_walk(folder + L"\\" + data.cFileName);
        } else {
            ++files;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return files;
}

// Pass and walk times are the best of three rounds. reads and probes add up over those three
// rounds, and other adds up over every pass, the warm one included.
struct Figures {
    double pass_wall = 0, pass_cpu = 0, walk_wall = 0, walk_cpu = 0;
    double part_walk = 0, part_manifest = 0, part_hash = 0;  // the pass's parts, timed alone
    std::uint64_t reads = 0;
    int probes = 0, other = 0;
    bool ok = false;
};

Figures measure(const std::wstring& root, int files) {
    Figures out;
    const Tree tree = make_tree(root, files);
    Sleep(2500);  // whole-second fingerprints are kept for files at least 2 s old
    PagedVault vault(tree);
    const auto windows_disk = hub::drive::windows_sync_disk();
    CountingDisk disk(*windows_disk);
    hub::drive::PassInput input;
    input.root = std::u16string(root.begin(), root.end());
    input.signed_in = true;
    // The index is optional in PassInput, so it is made present before it is filled with u<i>
    // entries that match the pages.
    input.index.emplace();
    for (std::size_t i = 0; i < tree.paths.size(); ++i) input.index->push_back({"u" + std::to_string(i), tree.paths[i], tree.hashes[i]});
    (void)hub::drive::run_sync_pass(input, disk, vault);  // the first pass fingerprints every file

    // The best times start at the largest duration and at 1e9 s, so the first round always
    // replaces them.
    Clock::duration best_pass = Clock::duration::max(), best_walk = Clock::duration::max();
    double best_cpu = 1e9, best_walk_cpu = 1e9;
    for (int round = 0; round < 3; ++round) {
        // The counters are read before each pass and only the differences are added, so only the
        // timed passes count toward reads and probes.
        const std::uint64_t reads = hub::drive::hash_cache_file_reads();
        const int probes = disk.probes;
        const double cpu = cpu_seconds();
        auto start = Clock::now();
        const hub::drive::PassResult result = hub::drive::run_sync_pass(input, disk, vault);
        best_pass = std::min(best_pass, Clock::now() - start);
        best_cpu = std::min(best_cpu, cpu_seconds() - cpu);
        out.reads += hub::drive::hash_cache_file_reads() - reads;
        out.probes += disk.probes - probes;
        // ok is overwritten each round, so the last round decides it, and it also needs the walk
        // to have seen every file.
        out.ok = result.ran && !result.changed_files() && result.index.size() == tree.paths.size();
        start = Clock::now();
        const double walk_cpu = cpu_seconds();
        const std::size_t walked = bare_walk(root);
        best_walk_cpu = std::min(best_walk_cpu, cpu_seconds() - walk_cpu);
        best_walk = std::min(best_walk, Clock::now() - start);
        out.ok = out.ok && walked == tree.paths.size();
    }
    // Where the time goes: the walk, the manifest pages, the fingerprints.
    auto start = Clock::now();
    // The parts use the unwrapped platform disk, so their probes and changes are not counted.
    const hub::drive::WalkResult walk = hub::drive::walk_sync_root(*windows_disk, input.root);
    out.part_walk = seconds(Clock::now() - start);
    start = Clock::now();
    // Follows next_after_id until a page reports nothing more after it or no page is returned.
    for (std::int64_t after = 0;;) {
        const auto page = vault.manifest_page(after);
        if (!page || !page->has_more) break;
        after = page->next_after_id;
    }
    out.part_manifest = seconds(Clock::now() - start);
    start = Clock::now();
    // Hashes each file the walk found, one by one; the results are discarded and only the time is
    // kept.
    for (const hub::drive::LocalEntry& f : walk.files) (void)windows_disk->hash(f.path, f.entry);
    out.part_hash = seconds(Clock::now() - start);
    out.pass_wall = seconds(best_pass);
    out.pass_cpu = best_cpu;
    out.walk_wall = seconds(best_walk);
    out.walk_cpu = best_walk_cpu;
    // Also includes any such calls made by the warm pass.
    out.other = vault.other_calls + disk.changes;
    return out;
}

}  // namespace

int main() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    Figures small = measure(std::wstring(temp) + L"tovix-sync-bench-10k", 10'000);
    Figures large = measure(std::wstring(temp) + L"tovix-sync-bench-100k", 100'000);
    // ratio is pass wall time over walk wall time, and the pass's own CPU is pass CPU minus walk
    // CPU, so 0.9 s against 0.6 s prints 0.300 s.
    for (const auto& [name, f] : {std::pair<const char*, Figures&>{"10k", small}, {"100k", large}}) {
        std::printf("no-change pass over %5s files: %.3f s wall, %.3f s CPU; bare walk %.3f s wall, %.3f s CPU; ratio %.2f; "
                    "the pass's own CPU beyond the bare walk %.3f s; files read %llu, write-open probes %d, other calls %d%s\n"
                    "    alone: walk %.3f s, manifest pages %.3f s, fingerprints %.3f s\n",
                    name, f.pass_wall, f.pass_cpu, f.walk_wall, f.walk_cpu, f.pass_wall / f.walk_wall, f.pass_cpu - f.walk_cpu,
                    static_cast<unsigned long long>(f.reads), f.probes, f.other, f.ok ? "" : "  (NOT IN STEP)",
                    f.part_walk, f.part_manifest, f.part_hash);
    }
    // With ten times the files, a value of 10.0x means the time grew in proportion.
    std::printf("100k/10k: pass %.1fx, CPU %.1fx, bare walk %.1fx\n", large.pass_wall / small.pass_wall, large.pass_cpu / small.pass_cpu,
                large.walk_wall / small.walk_wall);
    // Fails unless both sizes ended in step.
    return small.ok && large.ok ? 0 : 1;
}

// Hash cache lookups at 1,000, 25,000 and 100,000 records, beside the linear newest-first scan
// of the same records that a plain table would do. The closing lines print the time per lookup,
// its growth from 1k to 100k records (goal: at most 2x) and the bytes each record takes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hub/drive/hash_cache.h"

namespace {

using hub::drive::HashCache;
using hub::drive::HashRecord;

std::u16string path_of(int i) {
    const std::string p = "C:\\Users\\jo\\Tovix Cloud\\Projects " + std::to_string(i % 97) + "\\Client " +
                          std::to_string(i % 1013) + "\\report " + std::to_string(i) + ".docx";
    return {p.begin(), p.end()};
}

std::vector<HashRecord> records(int n) {
    std::vector<HashRecord> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back({path_of(i), 1'700'000'000 + i, static_cast<std::uint64_t>(i) * 31, std::string(64, 'a')});
    return out;
}

// What each lookup asks for: records spread over the table, in a fixed order.
std::vector<std::u16string> asked(int n) {
    std::vector<std::u16string> out;
    for (int i = 0; i < 1000; ++i) out.push_back(hub::drive::fold_path_simple(path_of((i * 7919) % n)));
    return out;
}

void BM_CacheLookup(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    HashCache cache;
    for (HashRecord& r : records(n)) cache.store(std::move(r));
    const std::vector<std::u16string> keys = asked(n);
    for (auto _ : state) {
        for (const std::u16string& k : keys) benchmark::DoNotOptimize(cache.lookup(k, 0, 0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

// An ordinal ignore-case comparison without copies, as a plain table's scan would make.
bool same_path(const std::u16string& a, const std::u16string& folded) {
    if (a.size() != folded.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t c = a[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        if (c != folded[i]) return false;
    }
    return true;
}

void BM_LinearScan(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<HashRecord> table = records(n);
    const std::vector<std::u16string> keys = asked(n);
    for (auto _ : state) {
        for (const std::u16string& k : keys) {
            const HashRecord* hit = nullptr;
            for (auto it = table.rbegin(); it != table.rend() && !hit; ++it) {
                if (same_path(it->path, k)) hit = &*it;
            }
            benchmark::DoNotOptimize(hit);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

BENCHMARK(BM_CacheLookup)->Arg(1000)->Arg(25'000)->Arg(100'000);
BENCHMARK(BM_LinearScan)->Arg(1000)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // Seconds per lookup: the adjusted time is per iteration of 1,000 lookups.
                per_lookup[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations) / 1000.0;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> per_lookup;
};

double bytes_per_record(int n) {
    const std::size_t before = mallinfo2().uordblks;
    std::size_t after = 0;
    {
        HashCache cache;
        for (HashRecord& r : records(n)) cache.store(std::move(r));
        after = mallinfo2().uordblks;
    }
    return static_cast<double>(after - before) / n;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.per_lookup;
    for (const char* n : {"1000", "25000", "100000"}) {
        const double keyed = t[std::string("BM_CacheLookup/") + n], linear = t[std::string("BM_LinearScan/") + n];
        std::printf("cache lookup at %6s records: %.0f ns (linear scan %.0f ns)\n", n, keyed * 1e9, linear * 1e9);
    }
    if (t["BM_CacheLookup/1000"] > 0) {
        std::printf("lookup at 100k / lookup at 1k = %.2fx (goal at most 2x)\n", t["BM_CacheLookup/100000"] / t["BM_CacheLookup/1000"]);
    }
    std::printf("bytes per record (100k records, paths of about 60 characters): %.0f\n", bytes_per_record(100'000));
    benchmark::Shutdown();
    return 0;
}

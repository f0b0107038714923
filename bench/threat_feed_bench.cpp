// A threat feed of 1,000,000 digests (about 67 MB of JSON): parsed, validated and inserted into a
// digest set of that capacity, beside our parse alone of the same bytes (goal: at most 1.3x).
// Then lookups in the digest set at 1,000 and 1,000,000 entries (goal: within 2x) beside
// std::unordered_set holding the same digests. The closing lines print the figures.
//
// The warm lookups ask 1,000 digests spread over the table again and again (half of them
// present), as a scan of one folder does; the cold ones ask 200,000 different digests each pass,
// so at 1M nearly every lookup misses the caches.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "hub/core/json.h"
#include "hub/shield/threat_feed.h"

namespace {

using hub::shield::Digest;
using hub::shield::DigestSet;

// Benchmarks loading a threat feed into a DigestSet and looking digests up in it, each beside a
// baseline: parsing alone, and std::unordered_set holding the same digests. feed_json builds the
// feed once from digest_of(0) upward, tables builds one pair of tables per size the same way, and
// asked picks keys so that half of them are stored. RecordingReporter keeps each benchmark's time
// per iteration while printing as usual, and main turns those times into the closing lines.
// kFeedDigests is both the feed's digest count and the capacity of the set it loads into.
constexpr std::size_t kFeedDigests = 1'000'000;

Digest digest_of(std::uint64_t n) {
    // Distinct, uniform digests: a splitmix64 stream seeded by n.
    Digest d;
    std::uint64_t x = n * 4 + 0x9E3779B97F4A7C15ull;
    // Four 8-byte words, one per step, fill the 32 bytes.
    for (std::size_t i = 0; i < 32; i += 8) {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(d.data() + i, &z, 8);
    }
    return d;
}

const std::string& feed_json() {
    // Built on the first call and kept in a static for every later benchmark. Each digest takes 67
    // bytes (64 hex digits, two quotes and one comma), so 1,000,000 of them need about 67 MB.
    static const std::string json = [] {
        std::string out = "{\"ok\":true,\"threat_feed\":{\"malware_sha256\":[";
        out.reserve(kFeedDigests * 67 + 64);
        for (std::size_t i = 0; i < kFeedDigests; ++i) {
            if (i) out += ',';
            out += '"';
            out += hub::shield::digest_hex(digest_of(i));
            out += '"';
        }
        out += "]}}";
        return out;
    }();
    return json;
}

void BM_ParseOnly(benchmark::State& state) {
    const std::string& json = feed_json();
    for (auto _ : state) {
        auto doc = hub::core::json_parse_document(json);
        if (!doc) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc->root().count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void BM_ParseValidateInsert(benchmark::State& state) {
    const std::string& json = feed_json();
    // The set is made once with room for the whole feed; clear at each iteration makes every
    // iteration insert all digests into an empty set.
    DigestSet set(kFeedDigests);
    for (auto _ : state) {
        auto doc = hub::core::json_parse_document(json);
        if (!doc) state.SkipWithError("parse failed");
        const hub::core::JsonNode* feed = hub::core::json_lookup(&doc->root(), "threat_feed");
        set.clear();
        // load_digests returns the count it loaded, and any count other than the feed's fails the
        // run.
        const std::size_t n = hub::shield::load_digests(hub::core::json_lookup(feed, "malware_sha256"), set);
        if (n != kFeedDigests) state.SkipWithError("digests lost");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

// Takes the first 8 bytes as the hash as they stand, since digest_of's bytes already come from a
// mixing step.
struct DigestHash {
    std::size_t operator()(const Digest& d) const {
        std::uint64_t w;
        std::memcpy(&w, d.data(), sizeof w);
        return static_cast<std::size_t>(w);
    }
};

// Digests to ask for: count of them spread over the n stored ones, every other one absent.
std::vector<Digest> asked(std::size_t n, std::size_t count, std::uint64_t seed) {
    // Odd i ask for a stored digest, digest_of(r % n). Even i ask for digest_of(n + r % n), which
    // lies in n to 2n - 1 and was never stored. With n = 1,000, key 0 comes from 1,000..1,999 and
    // key 1 from 0..999. The fixed seed 42 gives both set types the same keys.
    std::vector<Digest> out;
    out.reserve(count);
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i < count; ++i) out.push_back(i % 2 ? digest_of(random() % n) : digest_of(n + random() % n));
    return out;
}

struct Tables {
    DigestSet set;
    std::unordered_set<Digest, DigestHash> reference;
};

const Tables& tables(std::size_t n) {
    // Keeps one pair of tables per size, built on first use, so the DigestSet and unordered_set
    // benchmarks at one size share the same digests 0 to n - 1.
    static std::map<std::size_t, Tables> cache;
    auto it = cache.find(n);
    if (it == cache.end()) {
        it = cache.emplace(n, Tables{DigestSet(n), {}}).first;
        it->second.reference.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            it->second.set.insert(digest_of(i));
            it->second.reference.insert(digest_of(i));
        }
    }
    return it->second;
}

template <bool kStd>
void lookups(benchmark::State& state, std::size_t count) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Tables& t = tables(n);
    const std::vector<Digest> keys = asked(n, count, 42);
    // found goes to DoNotOptimize after the loop, so the lookups cannot be dropped as unused.
    std::size_t found = 0;
    for (auto _ : state) {
        for (const Digest& k : keys) {
            if constexpr (kStd) {
                found += t.reference.count(k);
            } else {
                found += t.set.contains(k);
            }
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

// The warm variants ask 1,000 keys per iteration and the cold ones 200,000.
void BM_Lookup(benchmark::State& state) { lookups<false>(state, 1000); }
void BM_UnorderedSetLookup(benchmark::State& state) { lookups<true>(state, 1000); }
void BM_LookupCold(benchmark::State& state) { lookups<false>(state, 200'000); }
void BM_UnorderedSetLookupCold(benchmark::State& state) { lookups<true>(state, 200'000); }

BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ParseValidateInsert)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Lookup)->Arg(1000)->Arg(1'000'000);
BENCHMARK(BM_UnorderedSetLookup)->Arg(1000)->Arg(1'000'000);
BENCHMARK(BM_LookupCold)->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedSetLookupCold)->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // A name with a min_time suffix is cut at that suffix, so BM_ParseOnly is stored
                // under the key main reads. Only plain iteration rows with iterations are kept,
                // not aggregates.
                std::string name = run.benchmark_name();
                name = name.substr(0, name.find("/min_time:"));
                seconds[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;  // per iteration
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.seconds;
    // Gives nanoseconds per key: 20 µs per iteration over 1,000 keys gives 20 ns.
    const auto ns = [&t](const std::string& name, double per) { return t[name] / per * 1e9; };
    // operator[] on the map yields 0 for a benchmark that did not run, so a filtered-out group
    // skips its line.
    if (t["BM_ParseOnly"] > 0) {
        std::printf("feed of %zu digests, %.1f MB: parse %.0f ms, parse + validate + insert %.0f ms = %.2fx (goal at most 1.3x)\n",
                    kFeedDigests, feed_json().size() / 1e6, t["BM_ParseOnly"] * 1e3, t["BM_ParseValidateInsert"] * 1e3,
                    t["BM_ParseValidateInsert"] / t["BM_ParseOnly"]);
    }
    if (t["BM_Lookup/1000"] > 0) {
        const double small = ns("BM_Lookup/1000", 1000), large = ns("BM_Lookup/1000000", 1000);
        std::printf("lookup, 1,000 digests asked again: %.1f ns at 1k, %.1f ns at 1M = %.2fx (goal within 2x); "
                    "unordered_set %.1f ns at 1k, %.1f ns at 1M\n",
                    small, large, large / small, ns("BM_UnorderedSetLookup/1000", 1000),
                    ns("BM_UnorderedSetLookup/1000000", 1000));
    }
    if (t["BM_LookupCold/1000"] > 0) {
        const double small = ns("BM_LookupCold/1000", 200'000), large = ns("BM_LookupCold/1000000", 200'000);
        std::printf("lookup, 200,000 different digests: %.1f ns at 1k, %.1f ns at 1M = %.2fx; unordered_set %.1f ns at 1k, "
                    "%.1f ns at 1M\n",
                    small, large, large / small, ns("BM_UnorderedSetLookupCold/1000", 200'000),
                    ns("BM_UnorderedSetLookupCold/1000000", 200'000));
    }
    benchmark::Shutdown();
    return 0;
}

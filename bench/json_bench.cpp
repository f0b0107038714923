// Parsing a manifest page the way the sync engine does: 25,000 items (about 6 MB), then a
// lookup of every member of every item. RapidJSON's DOM parse of the same bytes runs in the same
// process as the yardstick; the closing lines print the ratio (goal: at most 2x).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hub/core/json.h"
#include "hub/core/text.h"

namespace {

// The RapidJSON side looks up these seven members on each item, the same ones the hub side reads
// one call at a time, so both sides do the same lookup work.
constexpr const char* kItemMembers[] = {"file_uid", "rel_path", "sha256_plain", "size_bytes",
                                        "pin_local_sync", "locked_by_other", "read_only_acl"};

// The page is generated once on first use and shared by all four benchmarks. The generator starts
// from a fixed seed, so every run parses the same bytes.
const std::string& manifest_page() {
    static const std::string page = [] {
        std::string out = "{\"ok\":true,\"files\":[";
        // Reserves 7 MiB (7,340,032 bytes) up front, above the page's roughly 6 MB, so the appends
        // do not keep reallocating.
        out.reserve(7 << 20);
        std::uint64_t seed = 0x9E3779B97F4A7C15ull;
        // A 64-bit xorshift step: it updates seed in place and returns the new value.
        auto next = [&seed] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return seed;
        };
        for (int i = 0; i < 25000; ++i) {
            std::string sha;
            // Four 16-digit hex values join into 64 hex characters, the length of a hex SHA-256
            // digest.
            for (int k = 0; k < 4; ++k) sha += hub::core::format_text("%016llx", static_cast<unsigned long long>(next()));
            out += hub::core::format_text(
                "%s{\"file_uid\":\"fu_%08x%08x\",\"rel_path\":\"/Documents/Projects %d/R\\u00e9sum\\u00e9 %d.docx\","
                "\"sha256_plain\":\"%s\",\"size_bytes\":%llu,\"pin_local_sync\":%s,\"locked_by_other\":%s,"
                "\"read_only_acl\":%s}",
                i ? "," : "", static_cast<unsigned>(next()), static_cast<unsigned>(next()), i % 40, i, sha.c_str(),
                static_cast<unsigned long long>(next() % 5000000000ull), (i % 7) ? "false" : "true",
                (i % 13) ? "false" : "true", (i % 29) ? "false" : "true");
        }
        // After the array come has_more and next_after_id, as a paged answer would carry.
        out += "],\"has_more\":true,\"next_after_id\":25000}";
        return out;
    }();
    return page;
}

void BM_HubParseAndLookup(benchmark::State& state) {
    const std::string& page = manifest_page();
    for (auto _ : state) {
        // Parsing happens inside the timed loop, so each iteration builds a fresh document and
        // then does its lookups.
        auto doc = hub::core::json_parse_document(page);
        if (!doc) state.SkipWithError("parse failed");
        const hub::core::JsonNode* files = hub::core::json_lookup(&doc->root(), "files");
        std::int64_t sum = 0;
        for (const hub::core::JsonNode& item : files->items()) {
            // sum folds in string lengths, sizes and flags so the lookups cannot be optimised
            // away. The "" and 0 defaults make an absent member add nothing.
            sum += static_cast<std::int64_t>(hub::core::json_get_string(&item, "file_uid", "").size());
            sum += static_cast<std::int64_t>(hub::core::json_get_string(&item, "rel_path", "").size());
            sum += static_cast<std::int64_t>(hub::core::json_get_string(&item, "sha256_plain", "").size());
            sum += hub::core::json_get_int(&item, "size_bytes", 0);
            sum += hub::core::json_get_bool(&item, "pin_local_sync", 0);
            sum += hub::core::json_get_bool(&item, "locked_by_other", 0);
            sum += hub::core::json_get_bool(&item, "read_only_acl", 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_RapidJsonParseAndLookup(benchmark::State& state) {
    const std::string& page = manifest_page();
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(page.c_str(), page.size());
        if (doc.HasParseError()) state.SkipWithError("parse failed");
        const auto& files = doc["files"];
        std::int64_t sum = 0;
        for (const auto& item : files.GetArray()) {
            for (const char* name : kItemMembers) {
                const auto m = item.FindMember(name);
                // A missing member is skipped, which matches the zero defaults on the hub side.
                if (m == item.MemberEnd()) continue;
                // Types are tested in order: string, then int64, uint64 and bool. A size_bytes
                // below 5,000,000,000 fits in int64, so it takes the second branch.
                if (m->value.IsString()) sum += m->value.GetStringLength();
                else if (m->value.IsInt64()) sum += m->value.GetInt64();
                else if (m->value.IsUint64()) sum += static_cast<std::int64_t>(m->value.GetUint64());
                else if (m->value.IsBool()) sum += m->value.GetBool();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// Parsing alone is measured, which separates parse cost from lookup cost in the printed ratios.
void BM_HubParse(benchmark::State& state) {
    const std::string& page = manifest_page();
    for (auto _ : state) benchmark::DoNotOptimize(hub::core::json_parse(page));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// Parse-only yardstick. HasParseError is kept alive so the parse cannot be dropped.
void BM_RapidJsonParse(benchmark::State& state) {
    const std::string& page = manifest_page();
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(page.c_str(), page.size());
        benchmark::DoNotOptimize(doc.HasParseError());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

BENCHMARK(BM_HubParseAndLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonParseAndLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonParse)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration so main can print the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // GetAdjustedRealTime is per iteration in the benchmark's display unit. All four
                // benchmarks use milliseconds, so the ratios have no unit.
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("manifest page: %zu bytes, 25000 items\n", manifest_page().size());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Uses find rather than operator[] so a missing name inserts nothing. It prints only when both
    // names were recorded and the denominator is positive.
    auto ratio = [&](const char* ours, const char* theirs) {
        const auto a = reporter.seconds.find(ours), b = reporter.seconds.find(theirs);
        if (a == reporter.seconds.end() || b == reporter.seconds.end() || b->second <= 0) return;
        std::printf("%s / %s = %.2fx\n", ours, theirs, a->second / b->second);
    };
    // For example, 30 ms against 20 ms prints 1.50x.
    ratio("BM_HubParseAndLookup", "BM_RapidJsonParseAndLookup");
    ratio("BM_HubParse", "BM_RapidJsonParse");
    benchmark::Shutdown();
    return 0;
}

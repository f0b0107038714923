// 250,000 manifest paths through the cloud-path mapper (UTF-8 check and conversion, every
// component checked, joined under the root), beside a bare loop that only converts and joins the
// same paths. The closing line prints the throughput ratio (goal: at least 0.5x the bare loop).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hub/core/text.h"
#include "hub/drive/local_path.h"

namespace {

const std::u16string kRoot = u"C:\\Users\\jo\\Tovix Cloud";

const std::vector<std::string>& manifest_paths() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        out.reserve(250'000);
        for (int i = 0; i < 250'000; ++i) {
            out.push_back(hub::core::format_text("/Documents/Projects %d/Client %d/R\xC3\xA9sum\xC3\xA9 draft %d (v%d).docx",
                                                 i % 40, i % 977, i, i % 9));
        }
        return out;
    }();
    return paths;
}

// The plain job: skip the leading slash, convert, swap separators, join. No checks.
std::u16string convert_and_join(std::string_view path) {
    std::u16string out = kRoot;
    out.push_back(u'\\');
    std::size_t i = 1;
    while (i < path.size()) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x80) {
            out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
            ++i;
        } else {  // two-byte characters are all this data has
            out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(path[i + 1]) & 0x3F)));
            i += 2;
        }
    }
    return out;
}

void BM_CheckedMapper(benchmark::State& state) {
    const hub::drive::CloudPathMapper mapper(kRoot);
    for (auto _ : state) {
        std::size_t units = 0;
        for (const std::string& p : manifest_paths()) units += mapper.local_path(p)->size();
        benchmark::DoNotOptimize(units);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * manifest_paths().size()));
}

void BM_BareConvertAndJoin(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t units = 0;
        for (const std::string& p : manifest_paths()) units += convert_and_join(p).size();
        benchmark::DoNotOptimize(units);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * manifest_paths().size()));
}

BENCHMARK(BM_CheckedMapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareConvertAndJoin)->Unit(benchmark::kMillisecond);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double checked = reporter.seconds["BM_CheckedMapper"], bare = reporter.seconds["BM_BareConvertAndJoin"];
    if (checked > 0) std::printf("checked mapper throughput / bare loop = %.2fx (250,000 paths)\n", bare / checked);
    benchmark::Shutdown();
    return 0;
}

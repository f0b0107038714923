// The account overview's result from an answer with 32 devices, 24 vaults and 5,000 payments,
// beside json_parse of the same text in the same run. The closing line prints the ratio (goal: at
// most 1x: turning the tree into the page's result costs no more than reading it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "hub/core/json.h"
#include "hub/core/text.h"
#include "hub/service/account_overview.h"

namespace {

using hub::core::format_text;

// Builds the answer text on the first call only, through a function-local static set by a lambda,
// and returns the same reference after that. Both benchmarks therefore read identical bytes, and
// building the text is never timed.
const std::string& overview_answer() {
    static const std::string text = [] {
        std::string out =
            R"({"ok":true,"has_account":true,"account":{"holder_name":"Jo Carter","holder_email":"jo@example.com",)"
            R"("account_uid":"u-42","plan_label":"Cloud 500 GB","plan_code":"cloud_500","used_bytes":123456789012,)"
            R"("quota_bytes":536870912000,"addon_bytes":0,"staff_assist_until":"14:05"},)"
            R"("catalog":{"plans":{"cloud_100":{"price":1.99,"annual_price":19.9,"quota_gb":100},)"
            R"("care_solo":{"price":12.99,"annual_price":129.9,"quota_gb":250},"cloud_500":{"price":4.99,"quota_gb":500},)"
            R"("care_family":{"price":19.99,"quota_gb":1024},"cloud_2tb":{"price":9.99,"quota_gb":2048}}},)"
            R"("sync_devices":[)";
        // Each element except the first starts with a comma (i ? "," : ""), which keeps the array
        // valid JSON. For i = 0 there is no comma, the name is "PC 0", the platform is iPhone
        // because 0 % 3 is 0, and the day is 01.
        for (int i = 0; i < 32; ++i) {
            out += format_text(R"(%s{"device_name":"PC %d","os_platform":"%s","sync_mode":"backup_and_drive",)"
                               R"("files_backed_up":%d,"last_backup_at":"2026-05-%02d 10:00"})",
                               i ? "," : "", i, i % 3 ? "Windows" : "iPhone", i * 1000, i % 28 + 1);
        }
        out += R"(],"switchable_accounts":[)";
        // Uses the same leading-comma rule; ids run from 1 to 24 and customer ids from 100 to 123.
        for (int i = 0; i < 24; ++i) {
            out += format_text(R"(%s{"id":%d,"customer_id":%d,"email":"vault%d@example.com","plan_label":"Cloud 2 TB"})",
                               i ? "," : "", i + 1, i + 100, i);
        }
        out += R"(],"billing":{"active_cycle":{"care_plan_id":7,"billing_interval":"monthly","recurring_gbp":4.99,)"
               R"("period_end_human":"1 Jun 2026"},"payments":[)";
        // The 5,000 payments make up most of the text. The day cycles through 1 to 28 and the
        // whole pounds through i % 20, so i = 25 gives "26 May 2026" and 5.99.
        for (int i = 0; i < 5000; ++i) {
            out += format_text(R"(%s{"paid_human":"%02d May 2026","plan_title":"Cloud 500 GB","amount_gbp":%d.99,)"
                               R"("status":"paid","receipt_url":"/receipts/%d?k=%08x"})",
                               i ? "," : "", i % 28 + 1, i % 20, i, static_cast<unsigned>(i * 2654435761u));
        }
        // Closes the payments array, the billing object and the root object, in that order.
        out += "]}}";
        return out;
    }();
    return text;
}

void BM_JsonParse(benchmark::State& state) {
    const std::string& text = overview_answer();
    for (auto _ : state) benchmark::DoNotOptimize(hub::core::json_parse_document(text));
    // Throughput is iterations times text size, so the console shows bytes per second for parsing
    // alone.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_OverviewResult(benchmark::State& state) {
    // The document is parsed once, outside the timed loop, so only turning the tree into the
    // result is measured. doc must outlive the loop because its root is passed as a pointer.
    const auto doc = hub::core::json_parse_document(overview_answer());
    const hub::service::PlanCatalog catalog = hub::service::default_catalog();
    for (auto _ : state) {
        benchmark::DoNotOptimize(hub::service::overview_from_answer(200, &doc->root(), catalog, "tvcl_bench"));
    }
}

BENCHMARK(BM_JsonParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverviewResult)->Unit(benchmark::kMicrosecond);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the seconds per iteration for each benchmark name, then lets the console reporter
    // print as usual. Only iteration runs with at least one iteration are kept, so aggregate rows
    // cannot overwrite the entry and the division cannot be by zero.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // For example, 2 s accumulated over 1,000 iterations stores 0.002 s per iteration.
                per_run[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> per_run;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // operator[] yields 0 for a name that did not run, for example one excluded by a filter.
    const double parse = reporter.per_run["BM_JsonParse"], result = reporter.per_run["BM_OverviewResult"];
    std::printf("answer of %zu bytes: json_parse %.0f us, overview result %.0f us\n", overview_answer().size(),
                parse * 1e6, result * 1e6);
    // The ratio is printed only when the parse time is positive, which avoids dividing by zero.
    // For example, 300 us against 400 us prints 0.75x.
    if (parse > 0) std::printf("overview result / json_parse = %.2fx (goal at most 1x)\n", result / parse);
    benchmark::Shutdown();
    return 0;
}

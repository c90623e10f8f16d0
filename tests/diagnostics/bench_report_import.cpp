#include <string>

#include <benchmark/benchmark.h>

#include "diagnostics/report_import.hpp"
#include "support/test_support.hpp"

namespace {

// 8 MiB of a trace report the program saved: its sections repeated, as a long run of many
// destinations would give.
std::string trace_report() {
    const std::string one =
        orlavin::test::read_file(orlavin::test::fixture("reports/trace_all_ips.txt"));
    std::string report;
    while (!one.empty() && report.size() + one.size() <= 8 * 1024 * 1024) {
        report += one;
    }
    return report;
}

void BM_ParseReportImport8MiB(benchmark::State& state) {
    const std::string report = trace_report();
    for (auto _ : state) {
        auto result = orlavin::diagnostics::parse_report_import(report);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * report.size()));
}
BENCHMARK(BM_ParseReportImport8MiB)->Unit(benchmark::kMillisecond);

} // namespace

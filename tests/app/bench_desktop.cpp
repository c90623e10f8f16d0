#include <benchmark/benchmark.h>

#include "app/desktop_app.hpp"
#include "app/lane_logs.hpp"
#include "app/report_files.hpp"
#include "app/run_control.hpp"

using namespace orlavin;
using namespace orlavin::app;

namespace {

const std::string line_100 = std::string(99, 'r') + "\n";

// One frame's worth of run events: 256 Output events of 100 bytes, spread over the lanes, each
// written to report storage and to its capped lane log.
void BM_Apply256OutputEvents(benchmark::State& state) {
    DesktopApp app;
    app.report_storage = open_report_storage().value();
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            apply_run_event(app, run::events::Output{line_100, static_cast<unsigned>(i % 3)});
        }
        if (app.report_write_error) {
            state.SkipWithError(app.report_write_error->c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Apply256OutputEvents)->Unit(benchmark::kMicrosecond);

// A lane at its cap: every append cuts the log again.
void BM_AppendCappedFullLane(benchmark::State& state) {
    std::string log;
    while (log.size() < lane_log_limit - line_100.size()) {
        append_capped(log, line_100);
    }
    for (auto _ : state) {
        append_capped(log, line_100);
        benchmark::DoNotOptimize(log.data());
    }
}
BENCHMARK(BM_AppendCappedFullLane);

// Streaming a 16 MiB report out of its lane files.
void BM_ReportReaderCopy16MiB(benchmark::State& state) {
    DesktopApp app;
    app.report_storage = open_report_storage().value();
    app.last_operation = run::Operation::Ping;
    const std::string chunk(1 << 20, 'p');
    for (int i = 0; i < 16; ++i) {
        (void)app.report_storage->lanes[i % 3].append(chunk);
    }
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        auto reader = open_report_reader(app);
        std::size_t total = 0;
        while ((*reader)->read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
               (*reader)->gcount() > 0) {
            total += static_cast<std::size_t>((*reader)->gcount());
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * 16 * (1 << 20));
}
BENCHMARK(BM_ReportReaderCopy16MiB)->Unit(benchmark::kMillisecond);

} // namespace

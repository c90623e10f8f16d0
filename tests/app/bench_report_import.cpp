// Importing the worst 8 MiB reports against a plain one of the same size: the import runs on
// the GUI thread, so no input may make it much slower than an ordinary report.

#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "app/desktop_app.hpp"
#include "app/report_files.hpp"
#include "support/test_support.hpp"

namespace {

constexpr std::size_t size = 8 * 1024 * 1024;

// `piece` repeated (the last one cut) to exactly 8 MiB after `head`.
std::string filled(const std::string& head, const std::string& piece) {
    std::string text = head;
    text.reserve(size);
    while (text.size() + piece.size() <= size) {
        text += piece;
    }
    text.append(piece, 0, size - text.size());
    return text;
}

std::string plain_report() {
    return filled("",
                  orlavin::test::read_file(orlavin::test::fixture("reports/trace_all_ips.txt")));
}

std::string numbered_lines(const std::function<std::string(std::size_t)>& line) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0;; ++i) {
        const std::string next = line(i);
        if (text.size() + next.size() > size) {
            break;
        }
        text += next;
    }
    return text;
}

std::string distinct_names() {
    std::string list;
    list.reserve(size);
    for (std::size_t i = 0; list.size() < size - 32; ++i) {
        list += 'h';
        list += std::to_string(i);
        list += ".example,";
    }
    return list;
}

void import_bench(benchmark::State& state, const std::string& report) {
    for (auto _ : state) {
        orlavin::app::DesktopApp app;
        auto result = orlavin::app::import_report_text(app, report);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(app.destinations_text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * report.size()));
}

#define IMPORT_BENCH(name, make)                                                                   \
    void BM_Import##name(benchmark::State& state) {                                                \
        static const std::string report = make;                                                    \
        import_bench(state, report);                                                               \
    }                                                                                              \
    BENCHMARK(BM_Import##name)->Unit(benchmark::kMillisecond)

// The reference: a saved trace report repeated to 8 MiB.
IMPORT_BENCH(PlainReport, plain_report());
// One ping header naming the same destination four million times.
IMPORT_BENCH(PingListOfOneName, filled("Ping destination : ", "a,"));
// One ping header naming 600,000 different destinations.
IMPORT_BENCH(PingListOfManyNames, "Ping destination : " + distinct_names());
// A ping header and a command line whose name is one huge word.
IMPORT_BENCH(PingHugeName, filled("Ping destination : ", "a"));
IMPORT_BENCH(EchoOfManyWords, filled(">tracert ", "a "));
// One 8 MiB line that matches no rule, and one of Unicode white space only.
IMPORT_BENCH(LongPlainLine, filled("", "x"));
IMPORT_BENCH(LongWhiteSpaceLine, filled("", "\xE3\x80\x80"));
// Many short sections: distinct ping headers, per-address banners and echo lines.
IMPORT_BENCH(ManyPingSections, numbered_lines([](std::size_t i) {
                 std::string line = "Ping destination : h";
                 line += std::to_string(i);
                 return line += '\n';
             }));
IMPORT_BENCH(ManyBanners, numbered_lines([](std::size_t i) {
                 std::string lines = "-- h";
                 lines += std::to_string(i);
                 lines += " \xE2\x80\x94 IPv4 192.0.2.7 --\n> tracetcp 192.0.2.7:";
                 lines += std::to_string(1 + i % 65535);
                 return lines += '\n';
             }));
IMPORT_BENCH(ManyEmptyLines, filled("", "\r\n"));
// Invalid UTF-8 everywhere: every byte becomes U+FFFD, three times the size.
IMPORT_BENCH(InvalidUtf8, filled("", "\xFF"));
IMPORT_BENCH(InvalidUtf8Lines, filled("", "\xC3\n\xE2\x80 \xF0\x9F\x98\n"));
// UTF-16 with unpaired surrogates in every unit.
IMPORT_BENCH(Utf16Surrogates, filled("\xFF\xFE", std::string("\x00\xD8", 2)));

} // namespace

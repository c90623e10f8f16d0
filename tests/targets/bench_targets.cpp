/*
 * Times parse_destinations on 64 mixed entries with two default ports, and parse_tcp_ports on a
 * short list. The destination text is built before the timed loop, so its cost is not measured.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "targets/targets.hpp"

namespace {

// 64 entries as a user pastes them: names, IPv4 and IPv6 literals, URLs with ports.
std::string mixed_destinations() {
    const char* kinds[] = {
        "host{}.example.com",     "192.0.2.{}",
        "2001:db8::{}",           "https://Service{}.example.net:8443/status?x=1",
        "[2001:db8:0:1::{}]:443", "198.51.100.{}:8080",
        "bücher{}.example",       "http://10.0.{}.1/",
    };
    std::string text;
    for (int i = 0; i < 64; ++i) {
        std::string entry = kinds[i % 8];
        // Numbering from 1 keeps entries of one kind distinct: i = 0 gives host1.example.com, i =
        // 8 gives host9.example.com.
        entry.replace(entry.find("{}"), 2, std::to_string(i + 1));
        text += entry;
        // Every fifth entry (i = 4, 9, 14) ends in a newline instead of a comma, so both
        // separators are parsed.
        text += i % 5 == 4 ? "\n" : ", ";
    }
    return text;
}

void BM_ParseDestinations64(benchmark::State& state) {
    const std::string text = mixed_destinations();
    const std::vector<std::uint16_t> ports = {443, 80};
    for (auto _ : state) {
        auto result = orlavin::targets::parse_destinations(text, ports);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ParseDestinations64)->Unit(benchmark::kMicrosecond);

void BM_ParseTcpPorts(benchmark::State& state) {
    for (auto _ : state) {
        auto result = orlavin::targets::parse_tcp_ports("443, 80, 8080, 8443, 22, 3389");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ParseTcpPorts);

} // namespace

/*
 * Measures how fast style_output_into colours a trace lane and an information lane. Both texts are
 * generated once, each a little over 44,000 bytes, together with a table of 64 host colours; only
 * the styling runs inside the timed loop. The throughput is reported in bytes, so the two lanes
 * can be compared although their lengths differ.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "output_style/output_style.hpp"

namespace {

using namespace orlavin::output_style;

// A full trace lane: banners, command echoes and hop lines with lost probes.
std::string trace_lane() {
    std::string text;
    // The size is tested between jobs, so the text ends with a whole trace.
    for (int job = 0; text.size() < 44000; ++job) {
        text += "-------- example" + std::to_string(job) + ".com — IPv4 93.184.216." +
                std::to_string(job % 250) + " --------\n";
        text += "> tracert -d -h 30 -w 1000 93.184.216." + std::to_string(job % 250) + "\n\n";
        text += "Tracing route to 93.184.216.34 over a maximum of 30 hops\n\n";
        for (int hop = 1; hop <= 12; ++hop) {
            // Hops 4, 8 and 12 time out as whole lines; the other nine have one lost probe, so
            // both kinds of line are measured.
            if (hop % 4 == 0) {
                text += "  " + std::to_string(hop) +
                        "     *        *        *     "
                        "Request timed out.\r\n";
            } else {
                text += "  " + std::to_string(hop) + "    12 ms     *       11 ms  10.1." +
                        std::to_string(hop) + ".1\r\n";
            }
        }
        text += "\nTrace complete.\n";
    }
    return text;
}

// A full information lane: local network, the IP-information reply and DNS lookups.
std::string info_lane() {
    std::string text = "---------------- Local Network ----------------\nLocal IP: 192.168.1.5\n"
                       "Gateway: 192.168.1.1\nDNS: 192.168.1.1\n\n{\n  \"ip\": \"203.0.113.9\",\n"
                       "  \"city\": \"Bern\",\n  \"org\": \"AS64500 Example\",\n}\n";
    // The network details above appear once, and lookups fill the rest.
    for (int i = 0; text.size() < 44000; ++i) {
        text += "---------------- DNS Lookup: host" + std::to_string(i) +
                ".example ----------------\nServer:  resolver.local\nAddress:  192.168.1.1\n\n"
                "Non-authoritative answer:\nName:    host" +
                std::to_string(i) + ".example\nAddresses:  93.184.216." + std::to_string(i % 250) +
                "\n\t  2606:2800:220:1:248:1893:25c8:1946\n\t  93.184.217.1\n\n";
    }
    return text;
}

HostColours hosts() {
    HostColours colours;
    for (std::uint32_t i = 0; i < 64; ++i) {
        host_colour(colours, 0x5db8d800 + i);
    }
    return colours;
}

void BM_StyleTraceLane(benchmark::State& state) {
    const std::string text = trace_lane();
    const HostColours colours = hosts();
    // Declared outside the loop so that the same vector is handed to each pass.
    std::vector<Section> sections;
    for (auto _ : state) {
        style_output_into(sections, text, false, {}, colours);
        // Makes the result count as used, so the compiler cannot drop the styling.
        benchmark::DoNotOptimize(sections.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StyleTraceLane)->Unit(benchmark::kMicrosecond);

void BM_StyleInfoLane(benchmark::State& state) {
    const std::string text = info_lane();
    const HostColours colours = hosts();
    std::vector<Section> sections;
    for (auto _ : state) {
        // With true, the information lane's rules for key values and lookup answers apply as well.
        style_output_into(sections, text, true, {}, colours);
        benchmark::DoNotOptimize(sections.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StyleInfoLane)->Unit(benchmark::kMicrosecond);

} // namespace

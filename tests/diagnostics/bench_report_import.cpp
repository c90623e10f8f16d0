#include <string>

#include <benchmark/benchmark.h>

#include "diagnostics/report_import.hpp"

namespace {

// A trace report of 8 MiB: per host a DNS Lookup section, per address an ICMP trace with
// thirty hops and a TCP trace, the shape the trace jobs write.
std::string trace_report() {
    std::string report = "Local Network\n-------------\nLocal IP : 192.0.2.10\nGateway IP : "
                         "192.0.2.1\nDNS 1 : 192.0.2.53\n\nPublic IP : 198.51.100.7\n\n";
    int host = 0;
    while (report.size() < 8 * 1024 * 1024) {
        const std::string name = "host" + std::to_string(host % 48) + ".example.com";
        const std::string address = "192.0.2." + std::to_string(host % 200 + 1);
        report += "\n-------------------------------------------------------\n"
                  "-------------" +
                  name + " \u2014 DNS Lookup-------------\n> nslookup " + name +
                  "\nServer:  resolver.example\nAddress:  192.0.2.53\n\nName:    " + name +
                  "\nAddress:  " + address + "\n\n";
        report += "\n-------------------------------------------------------\n"
                  "--------" +
                  name + " \u2014 IPv4 " + address + "---------\n> tracert -w 1000 -d " + address +
                  "\n\nTracing route to " + address + " over a maximum of 30 hops\n\n";
        for (int hop = 1; hop <= 30; ++hop) {
            report += "  " + std::to_string(hop) + "     1 ms    <1 ms     1 ms  198.51.100." +
                      std::to_string(hop) + "\n";
        }
        report += "\nTrace complete.\n\n";
        report += "\n-------------------------------------------------------\n\n>tracetcp.exe " +
                  address + ":443 -t 1000 -n\n\nTracing route to " + address + " on port 443\n";
        for (int hop = 1; hop <= 12; ++hop) {
            report += std::to_string(hop) + "\t1 ms\t1 ms\t1 ms\t198.51.100." +
                      std::to_string(hop) + "\n";
        }
        report += "Destination Reached in 1 ms. Connection established to " + address + "\n\n";
        ++host;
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

/*
 * Pins the exact program, arguments and time limit of each external command, the echo lines
 * written into reports, and the search order for the TCP trace program. Nothing is started: the
 * commands are only built and compared.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "diagnostics/tools.hpp"
#include "support/test_support.hpp"

using namespace orlavin::diagnostics;

TEST(Tools, CommandLinesAndLimits) {
    using Args = std::vector<std::string>;
    // The package tools run with raised rights or on their behalf: always by full path.
    const PackageTools tools;
    struct Case {
        ToolCommand command;
        std::string program;
        Args args;
        long limit_s;
    } cases[] = {
        {icmp_trace_command("192.0.2.1"), "traceroute", Args{"-I", "-n", "-w", "1", "192.0.2.1"},
         180},
        {tcp_trace_command("/opt/x/tcptraceroute", "192.0.2.1", 443), "/opt/x/tcptraceroute",
         Args{"-n", "-w", "1", "192.0.2.1", "443"}, 240},
        {dns_lookup_command("example.com"), "nslookup", Args{"example.com"}, 45},
        {ip_info_command("https://info.example/"), "curl",
         Args{"-fsS", "--max-time", "10", "https://info.example/json"}, 12},
        {public_ip_command("https://ip.example"), "curl",
         Args{"-fsS", "--max-time", "8", "https://ip.example"}, 10},
        {package_owner_command(tools, "/usr/bin/orlavin"), "/usr/bin/dpkg-query",
         Args{"-S", "/usr/bin/orlavin"}, 30},
        {package_install_command(tools, "/home/u/x.deb"), "/usr/bin/setsid",
         Args{"--fork", "--wait", "/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y",
              "/home/u/x.deb"},
         0},
        {package_download_command(tools, "tcptraceroute"), "/usr/bin/apt-get",
         Args{"download", "tcptraceroute"}, 300},
        {package_records_command(tools, "tcptraceroute"), "/usr/bin/apt-cache",
         Args{"show", "tcptraceroute"}, 30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.command.program, c.program);
        EXPECT_EQ(c.command.args, c.args);
        // Compared as a plain count, with 0 for the install command.
        EXPECT_EQ(c.command.limit.count(), c.limit_s) << c.program;
    }
}

// The echo names tracert and tracetcp.exe although other programs run. The report import reads
// lines of this form back, so a change here has to fit its parser too.
TEST(Tools, EchoLinesKeepTheReportText) {
    EXPECT_EQ(icmp_trace_echo("192.0.2.1"), "> tracert -w 1000 -d 192.0.2.1\n");
    EXPECT_EQ(tcp_trace_echo("192.0.2.1", 80), ">tracetcp.exe 192.0.2.1:80 -t 1000 -n\n\n");
    EXPECT_EQ(dns_lookup_echo("example.com"), "> nslookup example.com\n");
}

// The first call sees an empty directory and gives the system path.
TEST(Tools, TcpTraceProgramBesideTheExecutableFirst) {
    orlavin::test::TempDir dir;
    EXPECT_EQ(tcp_trace_program(dir.path()), "/usr/bin/tcptraceroute");
    // The temporary stream closes at the end of this statement, so the file is there for the next
    // call.
    std::ofstream(dir.path() / "tcptraceroute") << "#!/bin/sh\n";
    EXPECT_EQ(tcp_trace_program(dir.path()), dir.path() / "tcptraceroute");
}

#pragma once
// The outside programs a run starts: their command lines, time limits and the echo lines that
// the transcripts show before their output. The echo lines keep the text that saved reports
// have always carried, which the report import reads back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orlavin::diagnostics {

struct ToolCommand {
    std::string program; // a name searched on PATH, or a full path
    std::vector<std::string> args;
    std::chrono::seconds limit{0};
};

// ICMP traceroute of one address: traceroute -n -w 1 A, 180 s.
ToolCommand icmp_trace_command(std::string_view address);
// "> tracert -w 1000 -d {address}\n"
std::string icmp_trace_echo(std::string_view address);

// TCP traceroute of one IPv4 address and port: {program} -n -w 1 A P, 240 s.
ToolCommand tcp_trace_command(const std::filesystem::path& program, std::string_view address,
                              std::uint16_t port);
// ">tracetcp.exe {address}:{port} -t 1000 -n\n\n"
std::string tcp_trace_echo(std::string_view address, std::uint16_t port);

// The TCP traceroute program: "tcptraceroute" in `program_folder` when that file exists,
// else /usr/bin/tcptraceroute.
std::filesystem::path tcp_trace_program(const std::filesystem::path& program_folder);

// DNS lookup of one host: nslookup HOST, 45 s.
ToolCommand dns_lookup_command(std::string_view host);
// "> nslookup {host}\n"
std::string dns_lookup_echo(std::string_view host);

// The IP-information service: curl -fsS --max-time 10 {origin}/json, 12 s.
ToolCommand ip_info_command(std::string_view origin);
// The plain public-IP service: curl -fsS --max-time 8 {url}, 10 s.
ToolCommand public_ip_command(std::string_view url);

// Time limit of the Local Network collection.
inline constexpr std::chrono::seconds local_network_limit{15};

} // namespace orlavin::diagnostics

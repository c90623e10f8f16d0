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

// The package tools that installing updates and the TCP traceroute tool uses. Full paths: what
// runs with raised rights must not be found through PATH. Tests put fakes in their place.
struct PackageTools {
    std::string dpkg_query = "/usr/bin/dpkg-query";
    std::string apt_get = "/usr/bin/apt-get";
    std::string apt_cache = "/usr/bin/apt-cache";
    std::string pkexec = "/usr/bin/pkexec";
    std::string setsid = "/usr/bin/setsid";
};

// Which installed package owns `file`: dpkg-query -S FILE, 30 s.
ToolCommand package_owner_command(const PackageTools& tools, const std::filesystem::path& file);
// Installs a package file with the user's consent: pkexec apt-get install -y PATH, under
// setsid --fork --wait, which stays pkexec's parent: pkexec refuses to work for a parent that
// is gone, and the program exits right after starting an update. Started detached, so it has
// no limit.
ToolCommand package_install_command(const PackageTools& tools, const std::filesystem::path& deb);
// Fetches a package of the archive into the working folder: apt-get download NAME, 300 s.
ToolCommand package_download_command(const PackageTools& tools, std::string_view package);
// The archive's records of a package, with their file names and digests: apt-cache show NAME,
// 30 s.
ToolCommand package_records_command(const PackageTools& tools, std::string_view package);

// Time limit of the Local Network collection.
inline constexpr std::chrono::seconds local_network_limit{15};

} // namespace orlavin::diagnostics

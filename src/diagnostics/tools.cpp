/*
 * Builds command lines, time limits and echo lines as plain values; starting the tools is left to
 * the caller. Arguments stay separate strings, so a host or path with spaces remains one argument.
 */
#include "diagnostics/tools.hpp"

#include <system_error>

namespace orlavin::diagnostics {

ToolCommand icmp_trace_command(std::string_view address) {
    return {"traceroute", {"-I", "-n", "-w", "1", std::string(address)}, std::chrono::seconds(180)};
}

std::string icmp_trace_echo(std::string_view address) {
    // The wait reads 1000 here and 1 in the command because tracert counts milliseconds and
    // traceroute seconds.
    return "> tracert -w 1000 -d " + std::string(address) + "\n";
}

ToolCommand tcp_trace_command(const std::filesystem::path& program, std::string_view address,
                              std::uint16_t port) {
    return {program.string(),
            {"-n", "-w", "1", std::string(address), std::to_string(port)},
            std::chrono::seconds(240)};
}

std::string tcp_trace_echo(std::string_view address, std::uint16_t port) {
    return ">tracetcp.exe " + std::string(address) + ":" + std::to_string(port) + " -t 1000 -n\n\n";
}

std::filesystem::path tcp_trace_program(const std::filesystem::path& program_folder) {
    const auto beside = program_folder / "tcptraceroute";
    std::error_code ec;
    // With an empty folder the joined path would be relative and depend on the working directory,
    // hence the first test. The error code overload turns a failed check into the system path
    // instead of an exception.
    if (!program_folder.empty() && std::filesystem::is_regular_file(beside, ec)) {
        return beside;
    }
    return "/usr/bin/tcptraceroute";
}

ToolCommand dns_lookup_command(std::string_view host) {
    return {"nslookup", {std::string(host)}, std::chrono::seconds(45)};
}

std::string dns_lookup_echo(std::string_view host) {
    return "> nslookup " + std::string(host) + "\n";
}

ToolCommand ip_info_command(std::string_view origin) {
    // Trailing slashes go first, so an origin ending in "//" still gets a single slash before
    // "json".
    while (!origin.empty() && origin.back() == '/') {
        origin.remove_suffix(1);
    }
    return {"curl",
            {"-fsS", "--max-time", "10", std::string(origin) + "/json"},
            std::chrono::seconds(12)};
}

ToolCommand public_ip_command(std::string_view url) {
    // curl's own 8 s limit ends before the outer 10 s, leaving it time to report the timeout
    // itself.
    return {"curl", {"-fsS", "--max-time", "8", std::string(url)}, std::chrono::seconds(10)};
}

ToolCommand package_owner_command(const PackageTools& tools, const std::filesystem::path& file) {
    return {tools.dpkg_query, {"-S", file.string()}, std::chrono::seconds(30)};
}

ToolCommand package_install_command(const PackageTools& tools, const std::filesystem::path& deb) {
    // Order matters: setsid takes the leading options, and what follows the pkexec path is the
    // command pkexec runs. Zero means no limit only for a detached start; run_command would end
    // the tool at once.
    return {tools.setsid,
            {"--fork", "--wait", tools.pkexec, tools.apt_get, "install", "-y", deb.string()},
            std::chrono::seconds(0)};
}

ToolCommand package_download_command(const PackageTools& tools, std::string_view package) {
    return {tools.apt_get, {"download", std::string(package)}, std::chrono::seconds(300)};
}

ToolCommand package_records_command(const PackageTools& tools, std::string_view package) {
    return {tools.apt_cache, {"show", std::string(package)}, std::chrono::seconds(30)};
}

} // namespace orlavin::diagnostics

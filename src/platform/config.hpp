#pragma once
// The program's configuration of outside services: built-in defaults, each overridable by
// one environment variable, read once on first use (any thread).

#include <string>
#include <vector>

namespace orlavin::platform {

struct Config {
    std::string ip_info_origin;            // ORLAVIN_IPINFO_ORIGIN; the run appends "/json"
    std::string public_ip_url;             // ORLAVIN_PUBLIC_IP_URL
    std::vector<std::string> stun_servers; // ORLAVIN_STUN_SERVERS, "host:port" list by commas
    std::string default_destination;       // ORLAVIN_DEFAULT_DESTINATION
    std::string account_origin;            // ORLAVIN_ACCOUNT_ORIGIN
    std::string ca_bundle;                 // ORLAVIN_CA_BUNDLE: extra CA file for the HTTP client
    bool stun_lab = false;                 // ORLAVIN_STUN_LAB=1: allow private STUN addresses
};

// The configuration of this process, read from the environment the first time it is asked.
const Config& config();

// The configuration that `lookup` (an environment) gives; config() uses getenv.
Config config_from(const char* (*lookup)(const char* name));

} // namespace orlavin::platform

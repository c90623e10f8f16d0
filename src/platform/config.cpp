/*
 * Builds the outside-service settings by asking a lookup function for one variable after another,
 * so the same code works on the real environment or on a made-up one; config() feeds it getenv and
 * keeps the result until the process ends.
 */
#include "platform/config.hpp"

#include <cstdlib>

namespace orlavin::platform {

namespace {

// A variable that is set but empty counts as unset, so a default cannot be blanked out this way.
std::string value_or(const char* (*lookup)(const char*), const char* name, const char* fallback) {
    const char* value = lookup(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// Blanks and tabs are dropped wherever they stand and empty items are skipped: "a:1,, b:2," gives
// "a:1" and "b:2".
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    for (char c : text) {
        if (c == ',') {
            if (!item.empty()) {
                items.push_back(item);
            }
            item.clear();
        } else if (c != ' ' && c != '\t') {
            item += c;
        }
    }
    if (!item.empty()) {
        items.push_back(item);
    }
    return items;
}

const char* env_lookup(const char* name) {
    return std::getenv(name);
}

} // namespace

Config config_from(const char* (*lookup)(const char* name)) {
    Config c;
    c.ip_info_origin = value_or(lookup, "ORLAVIN_IPINFO_ORIGIN", "https://ipinfo.io");
    c.public_ip_url = value_or(lookup, "ORLAVIN_PUBLIC_IP_URL", "https://api.ipify.org");
    c.stun_servers = split_list(
        value_or(lookup, "ORLAVIN_STUN_SERVERS",
                 "stun.stunprotocol.org:3478,stun.cloudflare.com:3478,stun.l.google.com:19302"));
    c.default_destination = value_or(lookup, "ORLAVIN_DEFAULT_DESTINATION", "dns.google");
    c.account_origin =
        value_or(lookup, "ORLAVIN_ACCOUNT_ORIGIN", "https://account.orlavin.example");
    c.ca_bundle = value_or(lookup, "ORLAVIN_CA_BUNDLE", "");
    c.stun_lab = value_or(lookup, "ORLAVIN_STUN_LAB", "") == "1";
    return c;
}

const Config& config() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const Config instance = config_from(env_lookup);
    return instance;
}

} // namespace orlavin::platform

#pragma once
// The LAN web server's settings: the typed "webserver" object of settings.json, read with its
// validation rules and written back. Pure functions, any thread.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace orlavin::web {

using Json = nlohmann::json;

struct WebSettings {
    std::string username;      // trimmed
    std::string password_hash; // salt ":" derived key, lower-case hex; empty: no password
    std::string cert_file;     // PEM certificate chain; empty: generate one at each start
    std::string key_file;      // PEM private key; empty together with cert_file
    std::uint16_t http_port = 7466;
    std::uint16_t https_port = 7467;
    bool enabled = false;
    bool https = false;
    bool force_https = false;
    bool require_login = false;

    bool operator==(const WebSettings&) const = default;
};

// A port member: a JSON unsigned integer 1-65535, or a string of decimal digits with one
// optional leading "+" of that value. Anything else fails with "Invalid {key}.".
platform::Result<std::uint16_t> read_port(const Json& object, const std::string& key);

// Reads and validates a "webserver" object; a value that is not an object reads as one without
// keys. The first broken rule gives the error.
platform::Result<WebSettings> web_settings_from_json(const Json& value);

// The settings as a JSON object; "password_hash" only when `with_secret` is set, since the
// browser's copy of the settings must never carry it.
Json web_settings_to_json(const WebSettings& settings, bool with_secret);

} // namespace orlavin::web

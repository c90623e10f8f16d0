/*
 * Turns the JSON settings object into a WebSettings value and back. Reading is lenient about flags
 * and texts, where a missing or mistyped member counts as false or empty, but strict about ports,
 * which must both be present and valid. Once the members are read, the rules that link them are
 * checked in a fixed order, and the first one broken ends the read with its message. Nothing here
 * keeps state between calls.
 */
#include "web/settings.hpp"

#include <optional>
#include <string_view>

#include "targets/targets.hpp"

namespace orlavin::web {
namespace {

bool read_bool(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Returns the trimmed text. A missing member, a non-string and a blank string all come back empty,
// so the rules further down treat them alike as not set.
std::string read_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return std::string(targets::trim_white_space(it->get_ref<const std::string&>()));
}

std::optional<std::uint16_t> port_from_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value is at most 65535 before the next multiplication and
        // cannot overflow 32 bits: "70000" fails at its fifth digit, and a string of any length
        // stops as early.
        if (value > 65535) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

// A number above 65535 fails both numeric branches. One too large for a signed 64-bit integer
// turns negative there and is refused by the lower bound.
platform::Result<std::uint16_t> read_port(const Json& object, const std::string& key) {
    std::optional<std::uint16_t> port;
    if (object.is_object()) {
        const auto it = object.find(key);
        if (it != object.end()) {
            // Text parsed from JSON holds non-negative integers as unsigned, values built in
            // code as signed; both are integers.
            if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 65535) {
                port = static_cast<std::uint16_t>(it->get<std::uint64_t>());
            } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
                       it->get<std::int64_t>() <= 65535) {
                port = static_cast<std::uint16_t>(it->get<std::int64_t>());
            } else if (it->is_string()) {
                port = port_from_text(it->get_ref<const std::string&>());
            }
        }
    }
    // port_from_text accepts "0" and "000", so zero is refused here for numbers and strings
    // together.
    if (!port || *port == 0) {
        return platform::fail("Invalid " + key + ".");
    }
    return *port;
}

platform::Result<WebSettings> web_settings_from_json(const Json& value) {
    static const Json empty = Json::object();
    const Json& object = value.is_object() ? value : empty;
    WebSettings settings;
    settings.enabled = read_bool(object, "enabled");
    settings.https = read_bool(object, "https");
    settings.force_https = read_bool(object, "force_https");
    settings.require_login = read_bool(object, "require_login");
    settings.username = read_text(object, "username");
    settings.password_hash = read_text(object, "password_hash");
    settings.cert_file = read_text(object, "cert_file");
    settings.key_file = read_text(object, "key_file");
    // The defaults in WebSettings do not apply here: an empty object fails with "Invalid
    // http_port.".
    platform::Result<std::uint16_t> http_port = read_port(object, "http_port");
    if (!http_port) {
        return platform::fail(http_port.error());
    }
    platform::Result<std::uint16_t> https_port = read_port(object, "https_port");
    if (!https_port) {
        return platform::fail(https_port.error());
    }
    settings.http_port = *http_port;
    settings.https_port = *https_port;

    // Equal ports pass while HTTPS is off, though https_port must still be valid.
    if (settings.https && settings.http_port == settings.https_port) {
        return platform::fail("HTTP and HTTPS need different ports.");
    }
    if (!settings.https && settings.force_https) {
        return platform::fail("Enable HTTPS before forcing HTTPS.");
    }
    if (settings.enabled && settings.require_login &&
        (settings.username.empty() || settings.password_hash.empty())) {
        return platform::fail("Set an admin username and password.");
    }
    if (settings.cert_file.empty() != settings.key_file.empty()) {
        return platform::fail("Provide both PEM files or leave both blank.");
    }
    return settings;
}

Json web_settings_to_json(const WebSettings& settings, bool with_secret) {
    Json object = {
        {"enabled", settings.enabled},
        {"https", settings.https},
        {"force_https", settings.force_https},
        {"http_port", settings.http_port},
        {"https_port", settings.https_port},
        {"username", settings.username},
        {"require_login", settings.require_login},
        {"cert_file", settings.cert_file},
        {"key_file", settings.key_file},
    };
    // Without the hash the result does not always read back: with enabled and require_login set,
    // web_settings_from_json rejects it.
    if (with_secret) {
        object["password_hash"] = settings.password_hash;
    }
    return object;
}

} // namespace orlavin::web

#include "web/settings.hpp"

#include <optional>
#include <string_view>

#include "platform/utf8.hpp"

namespace orlavin::web {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The code point of the well-formed sequence of `length` bytes at `i`.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[i + k]);
    };
    if (length == 1) {
        return byte(0);
    }
    char32_t c = byte(0) & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        c = (c << 6) | (byte(k) & 0x3f);
    }
    return c;
}

bool read_bool(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string read_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return trim_unicode_space(it->get<std::string>());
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
        if (value > 65535) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::string trim_unicode_space(const std::string& text) {
    // Walk the well-formed sequences once, remembering where the first and after the last
    // character that is not white space lie; invalid bytes count as text.
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t invalid = 0;
        const std::size_t length = platform::utf8_sequence_length(text, i, invalid);
        const std::size_t step = length == 0 ? invalid : length;
        if (length == 0 || !is_white_space(decode_at(text, i, length))) {
            if (begin == text.size()) {
                begin = i;
            }
            end = i + step;
        }
        i += step;
    }
    return begin >= end ? std::string() : text.substr(begin, end - begin);
}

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
    if (with_secret) {
        object["password_hash"] = settings.password_hash;
    }
    return object;
}

} // namespace orlavin::web

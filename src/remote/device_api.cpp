#include "remote/device_api.hpp"

#include <utility>

#include "platform/config.hpp"
#include "platform/http_client.hpp"

namespace orlavin::remote {

namespace {

constexpr int nesting_limit = 64;

// nlohmann quotes the last token it read; in a hostile reply that can be a huge string.
constexpr std::size_t max_reason_bytes = 160;

struct TooDeep {};

// nlohmann's message without its "[json.exception.parse_error.101] parse error at line 1,
// column 2: " prefix: the place is given separately, in the program's own form.
std::string parser_reason(const std::string& what) {
    std::string_view reason = what;
    if (const auto column = reason.find("column "); column != std::string_view::npos) {
        if (const auto colon = reason.find(": ", column); colon != std::string_view::npos) {
            reason.remove_prefix(colon + 2);
        }
    } else if (const auto bracket = reason.find("] "); bracket != std::string_view::npos) {
        reason.remove_prefix(bracket + 2);
    }
    std::string shown(reason.substr(0, max_reason_bytes));
    if (reason.size() > max_reason_bytes) {
        while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0x80) != 0) {
            shown.pop_back(); // never end inside a character
        }
        shown += "...";
    }
    return shown;
}

std::string position_text(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Offset of the first bracket one level past the limit (outside strings).
std::size_t too_deep_offset(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > nesting_limit) {
                return i;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

} // namespace

ParsedJson parse_service_json(std::string_view text) {
    const Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= nesting_limit) {
            throw TooDeep{};
        }
        return true;
    };
    try {
        return {Json::parse(text.begin(), text.end(), limit), {}};
    } catch (const TooDeep&) {
        return {std::nullopt, "nesting deeper than " + std::to_string(nesting_limit) + " levels" +
                                  position_text(text, too_deep_offset(text))};
    } catch (const Json::parse_error& error) {
        std::string message = parser_reason(error.what());
        if (error.byte > 0) {
            message += position_text(text, error.byte - 1);
        }
        return {std::nullopt, message};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

AccountService account_service_at(std::string origin, std::optional<std::string> ca_bundle) {
    while (!origin.empty() && origin.back() == '/') {
        origin.pop_back();
    }
    AccountService service;
    service.host = platform::url_host(origin);
    service.origin = std::move(origin);
    service.ca_bundle = std::move(ca_bundle);
    return service;
}

AccountService configured_account_service() {
    return account_service_at(platform::config().account_origin);
}

DeviceResult device_api(const AccountService& service, std::string_view name, const Json& body,
                        const std::optional<std::string>& token) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = service.origin + "/api/device/" + std::string(name);
    request.timeout = name == "offline" ? offline_timeout : device_timeout;
    request.ca_bundle = service.ca_bundle;
    // A reply of exactly the limit is taken; the first byte beyond it ends the transfer.
    request.max_body_bytes = max_device_reply_bytes;
    request.headers.push_back({"X-Orlavin", "1"});
    request.headers.push_back({"Content-Type", "application/json"});
    if (token) {
        request.headers.push_back({"Authorization", "Bearer " + *token});
    }
    request.body = body.dump(2, ' ', false, Json::error_handler_t::replace);

    platform::HttpResponse response = platform::http_request(request);
    // A status that the service sent is the failure, whatever became of its body.
    if (response.status >= 400) {
        return DeviceFailure{response.status, service.host + " returned HTTP " +
                                                  std::to_string(response.status) + "."};
    }
    if (response.failure == platform::HttpFailure::TooLarge) {
        return DeviceFailure{0, "Device response is too large."};
    }
    if (!response.ok()) {
        return DeviceFailure{0, response.error};
    }
    if (response.status < 200 || response.status > 299) {
        return DeviceFailure{response.status, "Unexpected device response."};
    }
    ParsedJson parsed = parse_service_json(response.body);
    if (!parsed.value) {
        return DeviceFailure{0, parsed.error};
    }
    return std::move(*parsed.value);
}

} // namespace orlavin::remote

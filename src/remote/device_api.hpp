#pragma once
// The one transport to the account service's device API: JSON POSTs to the configured origin
// + "/api/device/" + name, with the program's header and the device's bearer token. Any
// thread; a call blocks for at most its agent's time limit (5 s, or 2 s for "offline").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orlavin::remote {

using Json = nlohmann::json;

// Where the account service is and how far to trust it.
struct AccountService {
    std::string origin;                   // "https://host[:port]", no trailing slash
    std::string host;                     // the origin's host, shown in status texts
    std::optional<std::string> ca_bundle; // none: the configured extra CA bundle
};

// The configured account service (platform::config().account_origin).
AccountService configured_account_service();
// The service at `origin`, its host taken from it.
AccountService account_service_at(std::string origin, std::optional<std::string> ca_bundle = {});

// The two agents: every request has 5 s, "offline" (sent while the program exits) 2 s.
inline constexpr std::chrono::milliseconds device_timeout{5000};
inline constexpr std::chrono::milliseconds offline_timeout{2000};
// Replies larger than this are refused.
inline constexpr std::size_t max_device_reply_bytes = 262144;

// A failed device request: the HTTP status (0 when the failure carries none) and a sentence.
struct DeviceFailure {
    int status = 0;
    std::string message;
};

// The reply JSON of a device request, or its failure.
class DeviceResult {
public:
    DeviceResult(Json value) : value_(std::move(value)) {}
    DeviceResult(DeviceFailure failure) : failure_(std::move(failure)), failed_(true) {}

    bool ok() const { return !failed_; }
    const Json& value() const { return value_; }
    Json& value() { return value_; }
    const DeviceFailure& failure() const { return failure_; }

private:
    Json value_;
    DeviceFailure failure_;
    bool failed_ = false;
};

// POSTs `body` (indented by two blanks, keys sorted) to the device API request `name`; with a
// token, as its bearer.
DeviceResult device_api(const AccountService& service, std::string_view name, const Json& body,
                        const std::optional<std::string>& token);

// A JSON text from the account service or account.bin, nested at most 64 levels; a parse error
// is the parser's text and, when it has one, " at line L column C".
struct ParsedJson {
    std::optional<Json> value;
    std::string error;
};
ParsedJson parse_service_json(std::string_view text);

} // namespace orlavin::remote

#include "remote/device_api.hpp"

#include <utility>

#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/json.hpp"

namespace orlavin::remote {

ParsedJson parse_service_json(std::string_view text) {
    platform::JsonParse parse = platform::parse_json_parts(text);
    if (parse.document) {
        return {std::move(parse.document), {}};
    }
    std::string message = std::move(parse.reason);
    if (parse.position) {
        message += " at line " + std::to_string(parse.position->line) + " column " +
                   std::to_string(parse.position->column);
    }
    return {std::nullopt, std::move(message)};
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
    // Copied now rather than looked up per request: a session's worker may still be finishing
    // a request while the program's static configuration is torn down at exit.
    const platform::Config& config = platform::config();
    return account_service_at(config.account_origin, config.ca_bundle);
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

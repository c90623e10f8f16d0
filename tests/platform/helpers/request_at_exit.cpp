// Returns from main while a thread of it is inside an HTTPS request, as the program does when
// it exits during a background job. Arguments: the URL and the CA file that verifies it.
// Exits 0 once the first answer has come; a crash at exit shows as a signal.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/http_client.hpp"

namespace {

std::atomic<bool> answered{false};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    orlavin::platform::init_http_client(); // as the program's start-up does
    std::thread([url = std::string(argv[1]), ca = std::string(argv[2])] {
        while (true) {
            orlavin::platform::HttpRequest request;
            request.url = url;
            request.ca_bundle = ca;
            request.timeout = std::chrono::seconds(10);
            if (orlavin::platform::http_request(request).ok()) {
                answered = true;
            }
        }
    }).detach();
    while (!answered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

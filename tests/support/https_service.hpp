#pragma once
// A scripted HTTPS service on 127.0.0.1 for tests of outgoing requests: its certificate is
// signed by a CA made for this one instance (written to a PEM file the client is pointed at);
// it records every request and answers each path from a script of replies.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orlavin::test {

struct ScriptedReply {
    int status = 200;
    std::string body = "{}";
    std::chrono::milliseconds delay{0}; // waited before the answer goes out
    std::string content_type = "application/json";
    // When set, the answer announces the whole body but the connection is closed after this
    // many bytes of it: a server that stops half-way.
    std::optional<std::size_t> cut_after{};
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::steady_clock::time_point received;

    // The first header of that name (any case), if the request had it.
    std::optional<std::string> header(const std::string& name) const;
};

class FakeHttpsService {
public:
    // Listens on 127.0.0.1, port 0, with a certificate for 127.0.0.1 and "localhost".
    FakeHttpsService();
    ~FakeHttpsService();
    FakeHttpsService(const FakeHttpsService&) = delete;
    FakeHttpsService& operator=(const FakeHttpsService&) = delete;

    // "https://127.0.0.1:" and the port.
    std::string origin() const;
    int port() const;
    // The PEM file of the CA that signed the service's certificate.
    const std::filesystem::path& ca_file() const;
    // The PEM file of another CA, which signed nothing this service shows.
    const std::filesystem::path& unrelated_ca_file() const;

    // Scripts for a path ("/api/device/poll"; a trailing '*' matches every path that starts
    // with the rest): `reply` queues one answer, used once, in order; `always` is the answer
    // once the queue is used up. A path without a script is answered 404.
    void reply(const std::string& path, ScriptedReply answer);
    void always(const std::string& path, ScriptedReply answer);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    // Waits until `count` requests to `path` have arrived; true when they did.
    bool wait_for_requests(const std::string& path, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace orlavin::test

/*
 * Starts dnsmasq as a child process and hands it out only after it has answered a query over UDP.
 * The hosts file, the pid file and the log live in the server's own temporary folder, and start
 * alternates between probing the address and checking that the child still runs. Child and probe
 * both belong to the calling thread's network namespace, so start has to be called on a thread
 * that is already inside the wanted one.
 */
#include "support/local_dns.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace orlavin::test {

namespace {

// One A query for "ready.test"; any reply at all means the server listens.
bool answers_queries(const std::string& address) {
    const unsigned char query[] = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 5,    'r',  'e',  'a',  'd',  'y',  4,    't',
                                   'e',  's',  't',  0,    0x00, 0x01, 0x00, 0x01};
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Each probe waits at most 100 ms for a reply. This also paces the loop in start, which has no
    // sleep of its own: about 50 probes fit into its five seconds.
    timeval wait{0, 100 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    unsigned char reply[512];
    const bool ok = sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to) == static_cast<ssize_t>(sizeof query) &&
                    recv(fd, reply, sizeof reply, 0) > 0;
    close(fd);
    return ok;
}

} // namespace

platform::Result<std::unique_ptr<LocalDnsServer>>
LocalDnsServer::start(const std::string& address, const std::string& hosts,
                      const std::vector<std::string>& options) {
    // The constructor is private, so make_unique cannot be used. Every early return drops this
    // pointer and with it a child already started; process_ is declared after dir_, so the child
    // has ended before the folder goes.
    std::unique_ptr<LocalDnsServer> server(new LocalDnsServer());
    server->address_ = address;
    const auto hosts_file = (server->dir_.path() / "hosts").string();
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // dnsmasq reads it.
    std::ofstream(hosts_file) << hosts;
    std::vector<std::string> argv = {
        "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--user=root", "--no-resolv",
        "--no-hosts", "--no-poll", "--addn-hosts=" + hosts_file, "--listen-address=" + address,
        "--bind-interfaces", "--port=53", "--local=/test/", "--log-facility=-",
        // Its own pid file: the default one in /var/run is shared
        // by every dnsmasq that tests start side by side.
        "--pid-file=" + (server->dir_.path() / "dnsmasq.pid").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    server->process_ =
        std::make_unique<BackgroundProgram>(argv, (server->dir_.path() / "log").string());
    if (!server->process_->started()) {
        return platform::fail("dnsmasq cannot be started.");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!answers_queries(address)) {
        // An early exit, for example because the port is taken, is reported at once with the log
        // instead of after the full five seconds.
        if (!server->process_->running() || std::chrono::steady_clock::now() >= deadline) {
            return platform::fail("dnsmasq did not come up: " + server->log());
        }
    }
    return server;
}

std::string LocalDnsServer::log() const {
    return read_file(dir_.path() / "log");
}

} // namespace orlavin::test

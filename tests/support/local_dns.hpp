#pragma once
// A local DNS server for tests: dnsmasq answering only from a hosts file. Names under
// ".test" that the file does not list get NXDOMAIN; nothing is forwarded anywhere.

#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"

namespace orlavin::test {

class LocalDnsServer {
public:
    // Starts dnsmasq on `address` port 53 with `hosts` (lines of a hosts file) and any further
    // dnsmasq options, and waits until it answers. Call it where the server belongs (inside
    // run_isolated for a private one).
    static platform::Result<std::unique_ptr<LocalDnsServer>>
    start(const std::string& address, const std::string& hosts,
          const std::vector<std::string>& options = {});

    const std::string& address() const { return address_; }
    // What dnsmasq logged so far, for failure messages.
    std::string log() const;

private:
    LocalDnsServer() = default;

    TempDir dir_;
    std::string address_;
    std::unique_ptr<BackgroundProgram> process_;
};

} // namespace orlavin::test

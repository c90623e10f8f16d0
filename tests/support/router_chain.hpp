#pragma once
// A line of network namespaces for trace tests: a client, routers, and a destination,
// joined by veth pairs. Everything lives inside the namespaces; the machine's own network
// is never touched and nothing outside the chain is ever addressed.

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace orlavin::test {

class RouterChain {
public:
    // `routers` forwarding namespaces between client and destination; the routers whose
    // 1-based hop numbers are in `silent` never send "time exceeded". Needs root.
    static platform::Result<std::unique_ptr<RouterChain>>
    create(std::size_t routers, const std::set<std::size_t>& silent);
    ~RouterChain();
    RouterChain(const RouterChain&) = delete;
    RouterChain& operator=(const RouterChain&) = delete;

    // The namespace to run traces from (see run_in_netns).
    const std::string& client() const { return names_.front(); }
    // The address by which hop `n` (1-based; the destination is the last hop) answers the client.
    std::string hop_address(std::size_t n) const;
    std::string destination() const { return hop_address(names_.size() - 1); }

private:
    RouterChain() = default;

    std::vector<std::string> names_;
};

} // namespace orlavin::test

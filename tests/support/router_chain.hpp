#pragma once
// A line of network namespaces for trace tests: a client, routers and a destination joined
// by veth pairs. Everything lives inside the namespaces; nothing outside the chain is ever
// addressed.

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "support/netns.hpp"

namespace orlavin::test {

class RouterChain {
public:
    // `routers` forwarding namespaces between client and destination; those whose 1-based hop
    // numbers are in `silent` never send "time exceeded". Needs root.
    static platform::Result<std::unique_ptr<RouterChain>>
    create(std::size_t routers, const std::set<std::size_t>& silent);

    // The namespace to run traces from.
    const NetNamespace& client() const { return *spaces_.front(); }
    // The namespace of the destination, the last hop.
    const NetNamespace& destination_space() const { return *spaces_.back(); }
    // The address by which hop `n` (1-based; the destination is the last hop) answers.
    std::string hop_address(std::size_t n) const;
    std::string destination() const { return hop_address(spaces_.size() - 1); }

private:
    RouterChain() = default;

    std::vector<std::unique_ptr<NetNamespace>> spaces_;
};

} // namespace orlavin::test

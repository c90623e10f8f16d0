/*
 * Builds a straight line of network namespaces, each joined to the next by a veth pair, with
 * static routes that let every namespace reach every link. The steps depend on each other: the
 * namespaces must exist before a pair can span two of them, and the links must be up and addressed
 * before a route can name a neighbour as its gateway. When a step fails, the error is returned and
 * the partly built chain is destroyed with the namespaces it holds.
 */
#include "support/router_chain.hpp"

namespace orlavin::test {

namespace {

// Link k joins namespace k (".1") and namespace k + 1 (".2") in 198.18.k.0/24, a range set
// aside for test networks.
std::string link_address(std::size_t link, int host) {
    return "198.18." + std::to_string(link) + "." + std::to_string(host);
}

} // namespace

platform::Result<std::unique_ptr<RouterChain>>
RouterChain::create(std::size_t routers, const std::set<std::size_t>& silent) {
    std::unique_ptr<RouterChain> chain(new RouterChain());
    auto& spaces = chain->spaces_;
    // The client and the destination add two: 3 routers make 5 namespaces, with the client at 0,
    // the routers at 1 to 3, the destination at 4, and 4 links between them.
    const std::size_t count = routers + 2;
    for (std::size_t i = 0; i < count; ++i) {
        spaces.push_back(std::make_unique<NetNamespace>("hop"));
        if (!spaces.back()->ok()) {
            return platform::fail("Cannot create network namespace " + spaces.back()->name() + ".");
        }
    }
    for (std::size_t k = 0; k + 1 < count; ++k) {
        const auto& near = *spaces[k];
        const auto& far = *spaces[k + 1];
        // Made inside the namespaces, so the interface names never meet in the machine's own.
        if (!near.ip({"link", "add", "next", "type", "veth", "peer", "name", "prev", "netns",
                      far.name()}) ||
            !near.ip({"addr", "add", link_address(k, 1) + "/24", "dev", "next"}) ||
            !far.ip({"addr", "add", link_address(k, 2) + "/24", "dev", "prev"}) ||
            !near.ip({"link", "set", "next", "up"}) || !far.ip({"link", "set", "prev", "up"})) {
            return platform::fail("Cannot link " + near.name() + " and " + far.name() + ".");
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto& space = *spaces[i];
        bool ok = true;
        // Links not attached here are reached through the neighbour on their side.
        for (std::size_t k = 0; k + 1 < count; ++k) {
            if (k + 1 < i) {
                ok = ok && space.ip({"route", "add", link_address(k, 0) + "/24", "via",
                                     link_address(i - 1, 1)});
            } else if (k > i) {
                ok = ok && space.ip({"route", "add", link_address(k, 0) + "/24", "via",
                                     link_address(i, 2)});
            }
        }
        if (i > 0 && i + 1 < count) {
            ok = ok && space.sysctl("net.ipv4.ip_forward", "1");
        }
        // Index and hop number agree because the client is 0. The output hook sees only packets
        // made in this namespace, so the answers of routers further on still pass through.
        if (silent.contains(i)) {
            ok = ok && space.nft("table ip quiet {\n"
                                 "    chain out {\n"
                                 "        type filter hook output priority 0; policy accept;\n"
                                 "        icmp type time-exceeded drop\n"
                                 "    }\n"
                                 "}\n");
        }
        if (!ok) {
            return platform::fail("Cannot set up routing in " + space.name() + ".");
        }
    }
    return chain;
}

std::string RouterChain::hop_address(std::size_t n) const {
    // Hop n is namespace n, and its end towards the client is ".2" on link n - 1, so hop 1 is
    // 198.18.0.2. The subtraction is unsigned, so n starts at 1.
    return link_address(n - 1, 2);
}

} // namespace orlavin::test

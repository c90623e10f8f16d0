#include "support/router_chain.hpp"

#include <atomic>
#include <random>

#include <unistd.h>

#include "support/program.hpp"

namespace orlavin::test {

namespace {

// Link k joins namespace k (".1") and namespace k + 1 (".2") in 198.18.k.0/24, a range set
// aside for test networks.
std::string link_address(std::size_t link, int host) {
    return "198.18." + std::to_string(link) + "." + std::to_string(host);
}

platform::Status run_all(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& command : commands) {
        const auto run = run_program(command);
        if (run.exit_code != 0) {
            std::string line;
            for (const auto& word : command) {
                line += word + " ";
            }
            return platform::fail("Command failed: " + line + "-> " + run.output);
        }
    }
    return {};
}

} // namespace

platform::Result<std::unique_ptr<RouterChain>>
RouterChain::create(std::size_t routers, const std::set<std::size_t>& silent) {
    static std::atomic<unsigned> counter{0};
    const std::string prefix = "orlavin-" + std::to_string(getpid()) + "-" +
                               std::to_string(std::random_device{}() % 100000) + "-" +
                               std::to_string(counter++) + "-";
    std::unique_ptr<RouterChain> chain(new RouterChain());
    const std::size_t count = routers + 2;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        if (auto status = run_all({{"ip", "netns", "add", name}}); !status) {
            return platform::fail(status.error());
        }
        chain->names_.push_back(name);
    }

    std::vector<std::vector<std::string>> commands;
    const auto& names = chain->names_;
    for (std::size_t i = 0; i < count; ++i) {
        commands.push_back({"ip", "-n", names[i], "link", "set", "lo", "up"});
    }
    for (std::size_t k = 0; k + 1 < count; ++k) {
        // Created inside the namespaces, so the interface names never meet in the machine's own.
        commands.push_back({"ip", "-n", names[k], "link", "add", "next", "type", "veth", "peer",
                            "name", "prev", "netns", names[k + 1]});
        commands.push_back(
            {"ip", "-n", names[k], "addr", "add", link_address(k, 1) + "/24", "dev", "next"});
        commands.push_back(
            {"ip", "-n", names[k + 1], "addr", "add", link_address(k, 2) + "/24", "dev", "prev"});
        commands.push_back({"ip", "-n", names[k], "link", "set", "next", "up"});
        commands.push_back({"ip", "-n", names[k + 1], "link", "set", "prev", "up"});
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Every link that is not attached: forward through the neighbour on its side.
        for (std::size_t k = 0; k + 1 < count; ++k) {
            if (k + 1 < i) {
                commands.push_back({"ip", "-n", names[i], "route", "add",
                                    link_address(k, 0) + "/24", "via", link_address(i - 1, 1)});
            } else if (k > i) {
                commands.push_back({"ip", "-n", names[i], "route", "add",
                                    link_address(k, 0) + "/24", "via", link_address(i, 2)});
            }
        }
        if (i > 0 && i + 1 < count) {
            commands.push_back(
                {"ip", "netns", "exec", names[i], "sysctl", "-qw", "net.ipv4.ip_forward=1"});
        }
        if (silent.contains(i)) {
            commands.push_back({"ip", "netns", "exec", names[i], "nft",
                                "add table ip quiet; add chain ip quiet out { type filter hook "
                                "output priority 0; }; add rule ip quiet out icmp type "
                                "time-exceeded drop"});
        }
    }
    if (auto status = run_all(commands); !status) {
        return platform::fail(status.error());
    }
    return chain;
}

RouterChain::~RouterChain() {
    for (const auto& name : names_) {
        run_program({"ip", "netns", "del", name});
    }
}

std::string RouterChain::hop_address(std::size_t n) const {
    return link_address(n - 1, 2);
}

} // namespace orlavin::test

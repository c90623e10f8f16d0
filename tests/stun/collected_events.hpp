#pragma once
// Drains a run's event channel into what the tests look at: the text of each lane, the
// advice indices and the public addresses that were announced.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "run/run_types.hpp"

namespace orlavin::test {

struct CollectedEvents {
    std::array<std::string, run::lane_count> lanes;
    std::vector<std::uint8_t> advice;
    std::vector<std::string> public_ips;
};

inline CollectedEvents collect_events(run::EventReceiver& receiver) {
    namespace ev = run::events;
    CollectedEvents out;
    while (auto event = receiver.try_recv()) {
        if (const auto* output = std::get_if<ev::Output>(&*event)) {
            out.lanes.at(output->lane) += output->text;
        } else if (const auto* advice = std::get_if<ev::NatAdvice>(&*event)) {
            out.advice.push_back(advice->index);
        } else if (const auto* ip = std::get_if<ev::PublicIp>(&*event)) {
            out.public_ips.push_back(ip->address);
        }
    }
    return out;
}

// How often `needle` occurs in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace orlavin::test

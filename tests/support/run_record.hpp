#pragma once
// Collects the RunEvents of a run the way the desktop files them: lane logs, transcripts by
// JobKey, progress, HostSeen addresses and failure counts.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "run/run_types.hpp"

namespace orlavin::test {

struct RunRecord {
    std::array<std::string, run::lane_count> lanes;
    std::map<run::JobKey, std::string> transcripts;
    std::vector<run::events::Progress> progress;
    std::vector<std::uint32_t> hosts_seen;
    std::size_t command_failed = 0;
    bool job_texts_differ = false; // a JobOutput whose lane text was not its job text

    // Files every event received so far.
    void take(run::EventReceiver& events) {
        namespace ev = run::events;
        while (auto event = events.try_recv()) {
            if (auto* out = std::get_if<ev::Output>(&*event)) {
                lanes.at(out->lane) += out->text;
            } else if (auto* job = std::get_if<ev::JobOutput>(&*event)) {
                lanes.at(job->key.lane) += job->lane_text;
                transcripts[job->key] += job->job_text;
                job_texts_differ |= job->lane_text != job->job_text;
            } else if (auto* p = std::get_if<ev::Progress>(&*event)) {
                progress.push_back(*p);
            } else if (auto* seen = std::get_if<ev::HostSeen>(&*event)) {
                hosts_seen.push_back(seen->address);
            } else if (std::holds_alternative<ev::CommandFailed>(*event)) {
                ++command_failed;
            }
        }
    }

    // The (done, total) pairs of one lane, in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_of(unsigned lane) const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const auto& p : progress) {
            if (p.lane == lane) {
                out.emplace_back(p.done, p.total);
            }
        }
        return out;
    }

    std::vector<run::JobKey> keys() const {
        std::vector<run::JobKey> out;
        for (const auto& [key, text] : transcripts) {
            out.push_back(key);
        }
        return out;
    }
};

} // namespace orlavin::test

/*
 * Maps operations to their words and back, and packs output text into events for the run's sender.
 */
#include "diagnostics/run_types.hpp"

namespace orlavin::diagnostics {

std::string_view operation_word(Operation operation) {
    switch (operation) {
    case Operation::Trace:
        return "trace";
    case Operation::Ping:
        return "ping";
    case Operation::Nat:
        return "nat";
    }
    // Reached only by a value outside the enumerators; it falls back to the trace word.
    return "trace";
}

std::optional<Operation> operation_from_word(std::string_view word) {
    // Matches through operation_word, so the spellings live in one place; the match is exact, so
    // "Ping" gives nothing. A new operation must join this list to be found.
    for (Operation op : {Operation::Trace, Operation::Ping, Operation::Nat}) {
        if (operation_word(op) == word) {
            return op;
        }
    }
    return std::nullopt;
}

void send_output(const EventSender& sender, unsigned lane, std::string text) {
    sender.send(events::Output{std::move(text), lane});
}

void send_job_output(const EventSender& sender, JobKey key, std::string lane_text,
                     std::string job_text) {
    sender.send(events::JobOutput{std::move(lane_text), std::move(job_text), key});
}

// Copies both views into the event, which then does not depend on the caller's buffers.
void send_job_output_str(const EventSender& sender, JobKey key, std::string_view lane_text,
                         std::string_view job_text) {
    sender.send(events::JobOutput{std::string(lane_text), std::string(job_text), key});
}

} // namespace orlavin::diagnostics

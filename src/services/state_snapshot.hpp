#pragma once
// The state snapshot: one JSON object with everything the browser interface shows and a
// Remote-Access job reports (the form, the run and its lanes, ping samples, status texts and
// the service settings), and the colour spans the browser draws the lanes with. GUI thread
// only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop_app.hpp"
#include "app/sample_history.hpp"
#include "output_style/output_style.hpp"

namespace orlavin::services {

using app::Json;

// The snapshot object (keys sorted, as in every JSON object the program writes).
Json state_snapshot(const app::DesktopApp& app);

// The snapshot with what only the browser draws: "nat_available" and "output_colors", and in
// a ping run a "colors" span list in every ping group.
Json browser_state(const app::DesktopApp& app);

// One kept ping sample: [sequence number counted from 1 since the host's first sample,
// "", round-trip time in milliseconds or null for a lost reply].
Json ping_sample_entry(std::uint64_t sequence_offset, std::size_t index, app::Sample sample);

// Where the walk over a lane's sections stands: a byte offset into the text and the same place
// counted in UTF-16 code units, which is how the browser indexes its strings.
struct SpanCursor {
    std::size_t byte = 0;
    std::uint64_t utf16 = 0;
};

// Advances `cursor` over `text` to the end of `section` and gives its [start, end, "#rrggbb"]
// span in UTF-16 units, or nothing for a section in the default text colour.
std::optional<Json> color_span(SpanCursor& cursor, std::string_view text,
                               const output_style::Section& section);

// The span list of a lane text as the desktop colours it.
Json color_spans(std::string_view text, bool info_pane, std::optional<std::uint8_t> nat_advice,
                 const output_style::HostColours& colours);

// What the snapshot shows of Remote Access.
struct RemoteView {
    std::vector<std::string> accounts;
    bool connected = false;
    std::string status;
};

// The snapshot's "remote" object of a view.
Json remote_json(const RemoteView& view);

} // namespace orlavin::services

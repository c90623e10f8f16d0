#pragma once
// The report of a run as the desktop keeps it: lane output into storage and lane logs, the
// combined report as a stream, saving it into the output folder, and importing a saved
// report back into the form. GUI thread only.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/lane_logs.hpp"
#include "platform/result.hpp"

namespace orlavin::app {

struct DesktopApp;

// Reports larger than this are not imported.
inline constexpr std::size_t report_import_limit = 8 * 1024 * 1024;

// Writes `text` to the lane's storage file (when a run opened one) and appends it to the
// lane log. A failed write is kept as the report write error.
void append_output_line(DesktopApp& app, unsigned lane, std::string_view text);

// The combined report of the last run: lane 0 then, in a trace run with transcripts, the
// transcripts in key order; otherwise lane 0, "\n", lane 1, "\n", lane 2.
platform::Result<std::unique_ptr<ReportStream>> open_report_reader(const DesktopApp& app);

// The most of a combined report that is ever held whole in memory (16 MiB).
inline constexpr std::size_t report_memory_limit = 16 * 1024 * 1024;

// The combined report read into memory as UTF-8 (invalid sequences replaced), reading no
// more than one byte beyond 16 MiB; a larger report gives `too_large`.
platform::Result<std::string> read_report_text(const DesktopApp& app, std::string_view too_large);

// The combined report for the browser and for a finished Remote-Access job; "Report exceeds
// 16 MiB." when it is larger.
platform::Result<std::string> report_for_browser(const DesktopApp& app);

// Saves the combined report into the output folder and sets the main status; true when saved.
bool save_report(DesktopApp& app);

// Imports a saved report file (path trimmed of blanks, then of double quotes at both ends).
platform::Status import_report_file(DesktopApp& app, const std::string& path);

// Imports report bytes: UTF-16 (with its BOM) or UTF-8 (BOM skipped), at most 8 MiB.
platform::Status import_report_text(DesktopApp& app, std::string_view bytes);

// The text of report bytes by their BOM: UTF-16 LE or BE, UTF-8 with or without BOM; invalid
// sequences and unpaired surrogates become U+FFFD.
std::string decode_report_bytes(std::string_view bytes);

} // namespace orlavin::app

#pragma once
// Report files: the name made from the run's public IP address and label, and the write into
// the output folder that never replaces an existing report. Called on the GUI thread.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.hpp"
#include "platform/result.hpp"

namespace orlavin::diagnostics {

// Keeps at most `limit` characters (not bytes) and turns every character below U+0020, from
// U+007F to U+009F, and each of < > : " / \ | ? * into "_". A byte that is no part of valid
// UTF-8 counts as one character and becomes "_" too.
std::string sanitize_file_name(std::string_view text, std::size_t limit);

// "{public IP or unknown-source} {label}" sanitized to 195 characters, trailing dots and
// blanks removed, then ".txt".
std::string report_file_name(const std::optional<platform::IpAddress>& public_ip,
                             std::string_view label);

// Creates `folder` with its missing parents, copies `report` into a new file there and flushes
// it to disk, then names it report_file_name, or, when that exists, "{stem} (2).txt",
// "{stem} (3).txt" and so on; no existing file is ever replaced. The path written, or the
// error as text. The report is whole under its name or not there at all, even after a kill.
platform::Result<std::filesystem::path>
write_report_file(const std::filesystem::path& folder,
                  const std::optional<platform::IpAddress>& public_ip, std::string_view label,
                  std::istream& report);

} // namespace orlavin::diagnostics

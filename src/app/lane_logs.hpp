#pragma once
// Lane logs and report storage: the capped texts the panes draw, the per-run temporary
// files that hold the full output, and the combined report read back from them as a stream.
// GUI thread only.

#include <array>
#include <cstddef>
#include <istream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"
#include "platform/temp_files.hpp"
#include "run/run_types.hpp"

namespace orlavin::app {

// A lane log is cut once it grows past this many bytes...
inline constexpr std::size_t lane_log_limit = 44'000;
// ...down to at most this many, starting at a line (or character) boundary.
inline constexpr std::size_t lane_log_keep = 40'000;

// Appends `text` and applies the cap above.
void append_capped(std::string& log, std::string_view text);

// The full output of one run: one temporary file per lane, deleted when dropped.
struct ReportStorage {
    std::array<platform::TempFile, run::lane_count> lanes;
};

// Three new lane files; the error is "Unable to open report storage: " and the system's text
// (files already made are removed again).
platform::Result<ReportStorage> open_report_storage();

// The text start_run shows when the storage cannot be opened.
std::string storage_open_error(const std::string& error);

// Reads the parts of a combined report one after the other: open lane files and texts.
class ReportStreamBuffer : public std::streambuf {
public:
    using Part = std::variant<platform::FileReader, std::string>;
    explicit ReportStreamBuffer(std::vector<Part> parts) : parts_(std::move(parts)) {}
    const std::string& error() const { return error_; }

protected:
    int_type underflow() override;

private:
    std::vector<Part> parts_;
    std::size_t part_ = 0;
    std::size_t text_offset_ = 0;
    std::vector<char> buffer_;
    std::string error_;
};

// The combined report as a byte stream over fresh read handles of the lane files and copies
// of the in-memory pieces; it never holds the files' contents. A read error sets badbit and
// error() tells it.
class ReportStream : public std::istream {
public:
    explicit ReportStream(std::vector<ReportStreamBuffer::Part> parts)
        : std::istream(nullptr), buffer_(std::move(parts)) {
        rdbuf(&buffer_);
    }
    ReportStream(const ReportStream&) = delete;
    ReportStream& operator=(const ReportStream&) = delete;

    const std::string& error() const { return buffer_.error(); }

private:
    ReportStreamBuffer buffer_;
};

} // namespace orlavin::app

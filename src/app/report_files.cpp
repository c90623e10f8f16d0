/*
 * Routes lane output into storage and logs, chains the stored pieces into one report stream, and
 * turns report bytes into UTF-8. append_output_line fills the lane files that open_report_reader
 * opens later; a write error noted by the first makes the second refuse. decode_report_bytes
 * chooses by the byte order mark and sends only UTF-16 through the converter here.
 */
#include "app/report_files.hpp"

#include <cassert>
#include <cstdint>
#include <vector>

#include "app/desktop_app.hpp"
#include "platform/utf8.hpp"

namespace orlavin::app {

namespace {

// Writes one code point as one to four bytes: the lead byte tells the length and each following
// byte carries six bits. U+20AC gives E2 82 AC. Surrogates are not checked for, so the caller must
// filter them out.
void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf16_to_utf8(std::string_view in, bool big_endian) {
    std::string out;
    // The division drops an odd last byte, which keeps the two reads in `unit` within the input.
    const std::size_t units = in.size() / 2;
    auto unit = [&](std::size_t k) {
        const auto a = static_cast<unsigned char>(in[2 * k]);
        const auto b = static_cast<unsigned char>(in[2 * k + 1]);
        return static_cast<std::uint32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t k = 0; k < units; ++k) {
        const std::uint32_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const std::uint32_t next = unit(k + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Each half of a pair carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600, and the extra step of k skips the second half.
                put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                ++k;
                continue;
            }
        }
        // A lone surrogate uses up one unit only, so the unit after it is still decoded on its
        // own.
        if (u >= 0xD800 && u <= 0xDFFF) {
            out += platform::replacement_character;
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

} // namespace

void append_output_line(DesktopApp& app, unsigned lane, std::string_view text) {
    assert(lane < lane_count);
    if (app.report_storage) {
        if (platform::Status wrote = app.report_storage->lanes[lane].append(text); !wrote.ok()) {
            app.report_write_error = wrote.error();
        }
    }
    // The pane gets the text even when there is no storage or the write failed.
    append_capped(app.lane_logs[lane], text);
}

platform::Result<std::unique_ptr<ReportStream>> open_report_reader(const DesktopApp& app) {
    // Checked first, because lane files with a failed write may lack text and must not pass as a
    // full report.
    if (app.report_write_error) {
        return platform::fail(*app.report_write_error);
    }
    if (!app.report_storage) {
        return platform::fail("Run a test first.");
    }
    const auto& lanes = app.report_storage->lanes;
    std::vector<ReportStreamBuffer::Part> parts;
    platform::Result<platform::FileReader> info = lanes[0].open_reader();
    if (!info) {
        return platform::fail(info.error());
    }
    parts.emplace_back(std::move(info).value());
    // Job output goes to the transcripts and the panes, not to the lane files, so a trace report
    // takes its job texts from the map. A trace without any transcript falls back to the lane
    // files.
    if (app.last_operation == run::Operation::Trace && !app.job_transcripts.empty()) {
        for (const auto& [key, transcript] : app.job_transcripts) {
            parts.emplace_back(transcript);
        }
    } else {
        for (unsigned lane = 1; lane < lane_count; ++lane) {
            platform::Result<platform::FileReader> reader = lanes[lane].open_reader();
            if (!reader) {
                return platform::fail(reader.error());
            }
            parts.emplace_back(std::string("\n"));
            parts.emplace_back(std::move(reader).value());
        }
    }
    return std::make_unique<ReportStream>(std::move(parts));
}

std::string decode_report_bytes(std::string_view bytes) {
    const auto starts = [&](std::string_view prefix) {
        // substr stops at the end of the input, so bytes shorter than the prefix simply compare
        // unequal.
        return bytes.substr(0, prefix.size()) == prefix;
    };
    if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        const bool big_endian = bytes[0] == '\xFE';
        // Two or three bytes leave no whole unit after the mark, so the text is empty.
        if (bytes.size() < 4) {
            return {};
        }
        return utf16_to_utf8(bytes.substr(2), big_endian);
    }
    if (starts("\xEF\xBB\xBF")) {
        return platform::to_valid_utf8(bytes.substr(3));
    }
    return platform::to_valid_utf8(bytes);
}

} // namespace orlavin::app

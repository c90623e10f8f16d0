/*
 * Keeps log texts bounded, creates the temporary files of a run and feeds a combined report to an
 * istream. ReportStreamBuffer walks its parts in order and hands out at most 64 KiB per underflow,
 * texts in place and files through one reused buffer. Its position only moves forward, so a stream
 * is good for one pass.
 */
#include "app/lane_logs.hpp"

#include <algorithm>
#include <ios>

namespace orlavin::app {

namespace {

constexpr std::size_t read_chunk = 64 * 1024;

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA6 masks to 0x80 and matches, 0x41 masks to
// 0x40 and does not.
bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

void append_capped(std::string& log, std::string_view text) {
    log.append(text);
    if (log.size() <= lane_log_limit) {
        return;
    }
    // A log of 44,001 bytes gets its cut at 4,001, which leaves 40,000. The steps below only move
    // the cut forward, so the rest can shrink but not exceed that.
    std::size_t cut = log.size() - lane_log_keep;
    while (cut < log.size() && is_continuation(log[cut])) {
        ++cut;
    }
    // Skips the remainder of a line cut in the middle; with no newline ahead, the character
    // boundary found above stands.
    if (const std::size_t newline = log.find('\n', cut); newline != std::string::npos) {
        cut = newline + 1;
    }
    log.erase(0, cut);
}

std::string storage_open_error(const std::string& error) {
    return "Unable to open report storage: " + error;
}

platform::Result<ReportStorage> open_report_storage() {
    // Files made before a failure are dropped with the results, which removes them.
    platform::Result<platform::TempFile> info = platform::TempFile::create();
    if (!info) {
        return platform::fail(storage_open_error(info.error()));
    }
    platform::Result<platform::TempFile> first = platform::TempFile::create();
    if (!first) {
        return platform::fail(storage_open_error(first.error()));
    }
    platform::Result<platform::TempFile> second = platform::TempFile::create();
    if (!second) {
        return platform::fail(storage_open_error(second.error()));
    }
    return ReportStorage{
        {std::move(info).value(), std::move(first).value(), std::move(second).value()}};
}

ReportStreamBuffer::int_type ReportStreamBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    // A kept error stops the walk, so a further call throws again instead of going on to the next
    // part.
    while (part_ < parts_.size() && error_.empty()) {
        Part& part = parts_[part_];
        if (auto* text = std::get_if<std::string>(&part)) {
            if (text_offset_ < text->size()) {
                // Texts are served in place, without a copy into the buffer.
                char* begin = text->data() + text_offset_;
                const std::size_t size = std::min(read_chunk, text->size() - text_offset_);
                text_offset_ += size;
                setg(begin, begin, begin + size);
                return traits_type::to_int_type(*gptr());
            }
        } else {
            auto& reader = std::get<platform::FileReader>(part);
            buffer_.resize(read_chunk);
            platform::Result<std::size_t> got = reader.read(buffer_.data(), buffer_.size());
            if (!got) {
                error_ = got.error();
                break;
            }
            if (*got > 0) {
                setg(buffer_.data(), buffer_.data(), buffer_.data() + *got);
                return traits_type::to_int_type(*gptr());
            }
        }
        // Reached when a text is used up or a file read gives zero bytes; empty parts are passed
        // over in the same way.
        ++part_;
        text_offset_ = 0;
    }
    if (!error_.empty()) {
        // The istream catches this and sets badbit; error() keeps the text.
        throw std::ios_base::failure(error_);
    }
    return traits_type::eof();
}

} // namespace orlavin::app

#include "diagnostics/report_file.hpp"

#include <array>
#include <exception>
#include <ios>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/temp_files.hpp"

namespace orlavin::diagnostics {

namespace {

constexpr std::size_t name_limit = 195;

// Length of the UTF-8 character at the start of `s` and its code point; 0 when the bytes
// there are no valid character.
std::size_t next_character(std::string_view s, char32_t& code_point) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(s[k]);
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (byte(k) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    code_point = value;
    return length;
}

bool replaced(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        return true;
    }
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

std::string stem_of(const std::optional<platform::IpAddress>& public_ip, std::string_view label) {
    const std::string source = public_ip ? public_ip->to_string() : "unknown-source";
    std::string stem = sanitize_file_name(source + " " + std::string(label), name_limit);
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) {
        stem.pop_back();
    }
    return stem;
}

// The text of a failed read of the report: what its stream buffer threw. A stream failure
// carries the reason in front of the library's own ": iostream error", which says nothing more.
std::string read_error_text(const std::exception& error) {
    std::string text = error.what();
    if (const auto* failure = dynamic_cast<const std::ios_base::failure*>(&error)) {
        const std::string tail = ": " + failure->code().message();
        if (text.size() > tail.size() && text.ends_with(tail)) {
            text.resize(text.size() - tail.size());
        }
    }
    return text.empty() ? "The report could not be read" : text;
}

// Lets the stream throw what its buffer threw on a read error, for the length of one copy.
class ThrowOnBadRead {
public:
    explicit ThrowOnBadRead(std::istream& stream) : stream_(stream), kept_(stream.exceptions()) {
        stream_.exceptions(kept_ | std::ios::badbit);
    }
    ThrowOnBadRead(const ThrowOnBadRead&) = delete;
    ThrowOnBadRead& operator=(const ThrowOnBadRead&) = delete;
    ~ThrowOnBadRead() {
        try {
            stream_.exceptions(kept_);
        } catch (const std::ios_base::failure&) {
            // The caller asked for the exception itself; the stream stays bad all the same.
        }
    }

private:
    std::istream& stream_;
    std::ios::iostate kept_;
};

// Copies the whole stream into the file and flushes it to disk; the error as text.
std::string copy_into(std::istream& report, platform::NewFile& file) {
    std::array<char, 64 * 1024> buffer;
    if (report.bad()) {
        return "The report could not be read";
    }
    const ThrowOnBadRead throwing(report);
    for (;;) {
        std::size_t n = 0;
        try {
            report.read(buffer.data(), buffer.size());
            n = static_cast<std::size_t>(report.gcount());
        } catch (const std::exception& error) {
            return read_error_text(error);
        } catch (...) {
            return "The report could not be read";
        }
        if (n > 0) {
            if (platform::Status wrote = file.write({buffer.data(), n}); !wrote.ok()) {
                return wrote.error();
            }
        }
        if (report.eof() || n == 0) {
            break;
        }
    }
    if (platform::Status synced = file.sync(); !synced.ok()) {
        return synced.error();
    }
    return {};
}

} // namespace

std::string sanitize_file_name(std::string_view text, std::size_t limit) {
    std::string name;
    name.reserve(std::min(text.size(), limit * 4));
    std::size_t count = 0;
    while (!text.empty() && count < limit) {
        char32_t c = 0;
        const std::size_t length = next_character(text, c);
        if (length == 0) {
            name += '_';
            text.remove_prefix(1);
        } else {
            if (replaced(c)) {
                name += '_';
            } else {
                name.append(text.substr(0, length));
            }
            text.remove_prefix(length);
        }
        ++count;
    }
    return name;
}

std::string report_file_name(const std::optional<platform::IpAddress>& public_ip,
                             std::string_view label) {
    return stem_of(public_ip, label) + ".txt";
}

platform::Result<std::filesystem::path>
write_report_file(const std::filesystem::path& folder,
                  const std::optional<platform::IpAddress>& public_ip, std::string_view label,
                  std::istream& report) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return platform::fail("Unable to create the folder " + folder.string() + ": " +
                              platform::os_error_text(ec.value()));
    }
    const std::string stem = stem_of(public_ip, label);
    const auto name_of = [&](unsigned long number) {
        return number == 1 ? stem + ".txt" : stem + " (" + std::to_string(number) + ").txt";
    };
    // The report is written whole, under no name, and only then given the first free name:
    // a failed write or a kill never leaves a partial report that looks like a saved one.
    platform::Result<platform::NewFile> file = platform::NewFile::create(folder);
    if (!file) {
        return platform::fail("Unable to create " + (folder / name_of(1)).string() + ": " +
                              file.error());
    }
    if (std::string error = copy_into(report, *file); !error.empty()) {
        return platform::fail("Unable to write " + (folder / name_of(1)).string() + ": " + error);
    }
    for (unsigned long number = 1;; ++number) {
        const std::filesystem::path path = folder / name_of(number);
        platform::Result<platform::NewFile::Publish> published = file->publish(path.filename());
        if (!published) {
            return platform::fail("Unable to create " + path.string() + ": " + published.error());
        }
        if (*published == platform::NewFile::Publish::Done) {
            return path;
        }
    }
}

} // namespace orlavin::diagnostics

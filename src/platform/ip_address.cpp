#include "platform/ip_address.hpp"

#include "platform/utf8.hpp"

namespace orlavin::platform {

namespace {

// Up to eight 16-bit groups read from one side of a "::" (or from the whole text).
struct Groups {
    std::array<std::uint16_t, 8> values{};
    std::size_t count = 0;
};

// Reads colon-separated groups from `text` into `groups`; a dotted IPv4 tail is allowed as the
// last item when `allow_v4_tail`. Returns false on any malformed group or more than eight.
bool read_groups(std::string_view text, Groups& groups, bool allow_v4_tail) {
    if (text.empty()) {
        return true;
    }
    std::size_t pos = 0;
    while (true) {
        const std::size_t colon = text.find(':', pos);
        const std::string_view item = text.substr(
            pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        if (colon == std::string_view::npos && allow_v4_tail &&
            item.find('.') != std::string_view::npos) {
            const auto v4 = parse_ipv4(item);
            if (!v4 || groups.count > 6) {
                return false;
            }
            const std::uint32_t value = v4->v4_value();
            groups.values[groups.count++] = static_cast<std::uint16_t>(value >> 16);
            groups.values[groups.count++] = static_cast<std::uint16_t>(value & 0xffff);
            return true;
        }
        if (item.empty() || item.size() > 4 || groups.count == 8) {
            return false;
        }
        unsigned value = 0;
        for (char c : item) {
            const int digit = hex_digit_value(c);
            if (digit < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups.values[groups.count++] = static_cast<std::uint16_t>(value);
        if (colon == std::string_view::npos) {
            return true;
        }
        pos = colon + 1;
    }
}

// Writes the decimal text of 0-255 at `out`; returns the end.
char* write_byte(char* out, unsigned value) {
    if (value >= 100) {
        *out++ = static_cast<char>('0' + value / 100);
    }
    if (value >= 10) {
        *out++ = static_cast<char>('0' + value / 10 % 10);
    }
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

char* write_dotted(char* out, const std::uint8_t* b) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            *out++ = '.';
        }
        out = write_byte(out, b[i]);
    }
    return out;
}

} // namespace

IpAddress IpAddress::v4(std::uint32_t value) {
    IpAddress a;
    a.family = Family::V4;
    a.bytes[0] = static_cast<std::uint8_t>(value >> 24);
    a.bytes[1] = static_cast<std::uint8_t>(value >> 16);
    a.bytes[2] = static_cast<std::uint8_t>(value >> 8);
    a.bytes[3] = static_cast<std::uint8_t>(value);
    return a;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
    IpAddress a;
    a.family = Family::V6;
    a.bytes = bytes;
    return a;
}

std::uint32_t IpAddress::v4_value() const {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::string IpAddress::to_string() const {
    char text[48];
    char* out = text;
    if (is_v4()) {
        out = write_dotted(out, bytes.data());
        return std::string(text, out);
    }
    std::uint16_t groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                        groups[4] == 0 && groups[5] == 0xffff;
    if (mapped) {
        for (char c : std::string_view("::ffff:")) {
            *out++ = c;
        }
        out = write_dotted(out, bytes.data() + 12);
        return std::string(text, out);
    }
    // The longest run of two or more zero groups is shortened to "::" (the first on a tie).
    int best_start = -1;
    int best_len = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            *out++ = ':';
            *out++ = ':';
            i += best_len - 1;
            continue;
        }
        if (out != text && out[-1] != ':') {
            *out++ = ':';
        }
        const unsigned g = groups[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (g >> shift) & 0xf;
            if (d != 0 || started || shift == 0) {
                *out++ = digits[d];
                started = true;
            }
        }
    }
    return std::string(text, out);
}

std::optional<IpAddress> parse_ipv4(std::string_view text) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t pos = 0;
    while (parts < 4) {
        std::size_t end = pos;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        const std::size_t len = end - pos;
        if (len == 0 || len > 3 || (len > 1 && text[pos] == '0')) {
            return std::nullopt;
        }
        unsigned part = 0;
        for (std::size_t i = pos; i < end; ++i) {
            part = part * 10 + static_cast<unsigned>(text[i] - '0');
        }
        if (part > 255) {
            return std::nullopt;
        }
        value = value << 8 | part;
        ++parts;
        if (parts == 4) {
            if (end != text.size()) {
                return std::nullopt;
            }
            break;
        }
        if (end >= text.size() || text[end] != '.') {
            return std::nullopt;
        }
        pos = end + 1;
    }
    return IpAddress::v4(value);
}

std::optional<IpAddress> parse_ipv6(std::string_view text) {
    if (text.size() < 2 || text.size() > 45) {
        return std::nullopt;
    }
    Groups head;
    Groups tail;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!read_groups(text, head, true) || head.count != 8) {
            return std::nullopt;
        }
    } else {
        const std::string_view before = text.substr(0, gap);
        const std::string_view after = text.substr(gap + 2);
        if (after.find("::") != std::string_view::npos) {
            return std::nullopt;
        }
        if (!read_groups(before, head, false) || !read_groups(after, tail, true)) {
            return std::nullopt;
        }
        // "::" stands for at least one group.
        if (head.count + tail.count > 7) {
            return std::nullopt;
        }
    }
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < head.count; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(head.values[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(head.values[i]);
    }
    const std::size_t tail_start = 8 - tail.count;
    for (std::size_t i = 0; i < tail.count; ++i) {
        bytes[2 * (tail_start + i)] = static_cast<std::uint8_t>(tail.values[i] >> 8);
        bytes[2 * (tail_start + i) + 1] = static_cast<std::uint8_t>(tail.values[i]);
    }
    return IpAddress::v6(bytes);
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    if (auto v4 = parse_ipv4(text)) {
        return v4;
    }
    return parse_ipv6(text);
}

std::string SocketAddress::to_string() const {
    return ip.to_string() + ':' + std::to_string(port);
}

} // namespace orlavin::platform

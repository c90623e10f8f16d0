#include "targets/targets.hpp"

#include <algorithm>
#include <bitset>
#include <optional>

#include "platform/ip_address.hpp"
#include "targets/url_host.hpp"

namespace orlavin::targets {

namespace {

constexpr const char* ports_syntax_error = "Enter TCP ports from 1 to 65535, separated by commas.";
constexpr const char* port_range_error = "TCP port is outside 1–65535.";
constexpr const char* no_destination_error = "Enter at least one destination.";

// What one destination entry names: the host text and its own port, if it has one.
struct EntryHost {
    std::string host;
    std::optional<std::uint16_t> port;
};

// The entry is quoted whole up to a length a status line can show; a longer one (a pasted file,
// say) is cut at a character boundary and marked, so the message stays a readable line.
constexpr std::size_t quoted_entry_limit = 512;

platform::Error entry_error(const char* prefix, std::string_view entry) {
    std::string message = prefix;
    if (entry.size() <= quoted_entry_limit) {
        message += entry;
    } else {
        std::size_t cut = quoted_entry_limit;
        while (cut > 0 && (static_cast<unsigned char>(entry[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        message += entry.substr(0, cut);
        message += "\xE2\x80\xA6";
    }
    return platform::fail(std::move(message));
}

// A host name after the URL host parser: at most 253 bytes, then labels of 1-63 letters,
// digits and inner hyphens. Trailing dots are allowed and stay part of the name.
bool is_valid_host_name(std::string_view name) {
    if (name.size() > 253) {
        return false;
    }
    while (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    if (name.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
        const std::size_t length = end - start;
        if (length == 0 || length > 63 || name[start] == '-' || name[end - 1] == '-') {
            return false;
        }
        for (std::size_t i = start; i < end; ++i) {
            const char c = name[i];
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-';
            if (!ok) {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

std::string_view strip_brackets(std::string_view host) {
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) {
        host.remove_prefix(1);
    }
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) {
        host.remove_suffix(1);
    }
    return host;
}

// Every IPv4 or IPv6 address text begins with a hex digit or ':'.
std::optional<platform::IpAddress> parse_ip_text(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const char c = text[0];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':')) {
        return std::nullopt;
    }
    return platform::parse_ip_address(text);
}

bool is_plain_host_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// True when a label of `host` begins with "xn--" in any case: ICU must check its Punycode.
bool has_ace_label(std::string_view host) {
    for (std::size_t i = 0; i + 4 <= host.size(); ++i) {
        if ((i == 0 || host[i - 1] == '.') && (host[i] | 0x20) == 'x' &&
            (host[i + 1] | 0x20) == 'n' && host[i + 2] == '-' && host[i + 3] == '-') {
            return true;
        }
    }
    return false;
}

// The URL host parser reads a name whose last label begins with a digit as an IPv4 address
// in one of its number forms ("127.1", "0x7f.1", "alpha.9" fails).
bool may_end_in_a_number(std::string_view host) {
    if (host.size() > 1 && host.back() == '.') {
        host.remove_suffix(1);
    }
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    return !last.empty() && last[0] >= '0' && last[0] <= '9';
}

// Nearly every entry is a host of ASCII letters, digits, dots and hyphens, perhaps with a
// ":port": the URL parser finds no scheme, user info, brackets or percent-encoding in it, and
// UTS #46 maps such a name to its lower case alone. Reading it here gives what the URL path
// gives without its copies; nullopt leaves every other entry (an "xn--" label, a number form,
// a port that is 0 or too large) to that path.
std::optional<platform::Result<EntryHost>> read_plain_entry(std::string_view entry) {
    const std::size_t colon = entry.find(':');
    const std::string_view host = entry.substr(0, colon);
    std::optional<std::uint16_t> port;
    if (colon != std::string_view::npos) {
        const std::string_view digits = entry.substr(colon + 1);
        if (digits.size() > 5) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (!digits.empty()) {
            if (value == 0 || value > 65535) {
                return std::nullopt;
            }
            port = static_cast<std::uint16_t>(value);
        }
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_plain_host_byte) ||
        has_ace_label(host)) {
        return std::nullopt;
    }
    // Without a port the caller has tried the entry as an address already.
    if (colon != std::string_view::npos) {
        if (const auto ip = parse_ip_text(host)) {
            return EntryHost{ip->to_string(), port};
        }
    }
    if (may_end_in_a_number(host)) {
        return std::nullopt;
    }
    // The check is blind to case, so a name far too long is refused without a copy.
    if (!is_valid_host_name(host)) {
        return entry_error("Invalid hostname: ", entry);
    }
    std::string name(host);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return EntryHost{std::move(name), port};
}

// One trimmed, non-empty entry: an IP address as it stands, else "orlavin://" + the text
// after any "://" read as a URL.
platform::Result<EntryHost> read_entry(std::string_view entry) {
    if (const auto ip = parse_ip_text(entry)) {
        return EntryHost{ip->to_string(), std::nullopt};
    }
    if (auto plain = read_plain_entry(entry)) {
        return std::move(*plain);
    }
    std::string_view kept = entry;
    if (const std::size_t scheme_end = entry.find("://"); scheme_end != std::string_view::npos) {
        kept = entry.substr(scheme_end + 3);
    }
    auto authority = url::parse_authority(kept);
    if (!authority) {
        return entry_error("Invalid target: ", entry);
    }
    if (authority->has_username || authority->has_password || authority->port == 0) {
        return entry_error("Invalid credentials or port in target: ", entry);
    }
    if (authority->host.empty()) {
        return entry_error("Missing host: ", entry);
    }
    if (authority->ipv6) {
        return EntryHost{authority->ipv6->to_string(), authority->port};
    }
    std::string host = std::move(authority->host);
    if (const std::string_view bare = strip_brackets(host); bare.size() != host.size()) {
        host = std::string(bare);
    }
    if (const auto ip = parse_ip_text(host)) {
        return EntryHost{ip->to_string(), authority->port};
    }
    auto parsed = url::parse_host(std::move(host));
    if (!parsed) {
        return entry_error("Invalid host: ", entry);
    }
    if (parsed->too_long) {
        return entry_error("Invalid hostname: ", entry);
    }
    std::string& name = parsed->text; // lower case already
    if (!is_valid_host_name(name)) {
        return entry_error("Invalid hostname: ", entry);
    }
    return EntryHost{std::move(name), authority->port};
}

// The result list with a duplicate check: a plain scan while the list is short, then an
// open-addressing index of positions (a pasted list of thousands of names stays linear).
class TargetList {
public:
    void reserve(std::size_t count) { items_.reserve(count); }

    void add(std::string&& host, std::uint16_t port) {
        if (items_.size() < scan_limit) {
            for (const Target& t : items_) {
                if (t.port == port && t.host == host) {
                    return;
                }
            }
            items_.push_back(Target{std::move(host), port});
            if (items_.size() == scan_limit) {
                std::size_t size = scan_limit * 4;
                while (size < items_.capacity() * 2) {
                    size *= 2;
                }
                rebuild(size);
            }
            return;
        }
        const std::size_t hash = hash_of(host, port);
        std::size_t slot = hash & (slots_.size() - 1);
        while (slots_[slot] != empty_slot) {
            const Target& t = items_[slots_[slot]];
            if (t.port == port && t.host == host) {
                return;
            }
            slot = (slot + 1) & (slots_.size() - 1);
        }
        slots_[slot] = items_.size();
        items_.push_back(Target{std::move(host), port});
        if (items_.size() * 2 > slots_.size()) {
            rebuild(slots_.size() * 2);
        }
    }

    bool empty() const { return items_.empty(); }
    std::vector<Target> take() { return std::move(items_); }

private:
    static constexpr std::size_t scan_limit = 16;
    static constexpr std::size_t empty_slot = static_cast<std::size_t>(-1);

    static std::size_t hash_of(std::string_view host, std::uint16_t port) {
        std::uint64_t hash = 0xcbf29ce484222325u ^ port; // FNV-1a: host texts are short
        for (char c : host) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        }
        return static_cast<std::size_t>(hash ^ hash >> 29);
    }

    void rebuild(std::size_t size) {
        slots_.assign(size, empty_slot);
        for (std::size_t i = 0; i < items_.size(); ++i) {
            std::size_t slot = hash_of(items_[i].host, items_[i].port) & (size - 1);
            while (slots_[slot] != empty_slot) {
                slot = (slot + 1) & (size - 1);
            }
            slots_[slot] = i;
        }
    }

    std::vector<Target> items_;
    std::vector<std::size_t> slots_; // a power of two in size, at most half full
};

} // namespace

platform::Result<std::vector<std::uint16_t>> parse_tcp_ports(std::string_view text) {
    std::vector<std::uint16_t> ports;
    std::bitset<65536> seen;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = trim_white_space(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (item.empty() || item.size() > 5 ||
            item.find_first_not_of("0123456789") != std::string_view::npos) {
            return platform::fail(ports_syntax_error);
        }
        unsigned value = 0;
        for (char c : item) {
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) {
            return platform::fail(port_range_error);
        }
        if (!seen[value]) {
            seen[value] = true;
            ports.push_back(static_cast<std::uint16_t>(value));
        }
        if (comma == std::string_view::npos) {
            return ports;
        }
        start = comma + 1;
    }
}

platform::Result<std::vector<Target>>
parse_destinations(std::string_view text, std::span<const std::uint16_t> default_ports) {
    TargetList targets;
    std::size_t separators = 0;
    for (char c : text) {
        separators += c == ',' || c == '\n';
    }
    targets.reserve(std::min<std::size_t>(separators + 1, 256) * default_ports.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != ',' && text[end] != '\n') {
            ++end;
        }
        const std::string_view entry = trim_white_space(text.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) {
            continue;
        }
        auto read = read_entry(entry);
        if (!read) {
            return platform::fail(read.error());
        }
        if (read->port) {
            targets.add(std::move(read->host), *read->port);
        } else {
            for (std::size_t i = 0; i < default_ports.size(); ++i) {
                targets.add(i + 1 == default_ports.size() ? std::move(read->host)
                                                          : std::string(read->host),
                            default_ports[i]);
            }
        }
    }
    if (targets.empty()) {
        return platform::fail(no_destination_error);
    }
    return targets.take();
}

} // namespace orlavin::targets

#include "targets/url_host.hpp"

#include <array>

#include <unicode/uidna.h>

#include "platform/utf8.hpp"

namespace orlavin::targets::url {

namespace {

constexpr std::array<bool, 256> forbidden_host_bytes = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
        table[c] = true;
    }
    return table;
}();

bool is_forbidden_host_byte(unsigned char c) {
    return forbidden_host_bytes[c];
}

bool is_forbidden_domain_byte(unsigned char c) {
    return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7f;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Decodes every "%XX" in place (the text only shrinks).
void percent_decode(std::string& text) {
    std::size_t out = text.find('%');
    if (out == std::string::npos) {
        return;
    }
    for (std::size_t i = out; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && platform::hex_digit_value(text[i + 1]) >= 0 &&
            platform::hex_digit_value(text[i + 2]) >= 0) {
            text[out++] = static_cast<char>(platform::hex_digit_value(text[i + 1]) * 16 +
                                            platform::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

// UTS #46 as the URL Standard sets it up: nontransitional, CheckBidi, CheckJoiners, no STD3
// rules. The instance is immutable and may be shared by every thread.
class Uts46 {
public:
    Uts46() {
        UErrorCode status = U_ZERO_ERROR;
        idna_ =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        if (U_FAILURE(status)) {
            idna_ = nullptr;
        }
    }
    ~Uts46() {
        if (idna_ != nullptr) {
            uidna_close(idna_);
        }
    }
    Uts46(const Uts46&) = delete;
    Uts46& operator=(const Uts46&) = delete;

    const UIDNA* get() const { return idna_; }

private:
    UIDNA* idna_ = nullptr;
};

// Errors that CheckHyphens=false and VerifyDnsLength=false do not count.
constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

enum class Uts46Step { ToAscii, ToUnicode };

// One UTS #46 pass through ICU; nullopt on any error that counts.
std::optional<std::string> run_uts46(Uts46Step step, std::string_view domain) {
    static const Uts46 uts46;
    if (uts46.get() == nullptr || domain.size() > 0x1000000) {
        return std::nullopt;
    }
    std::string out(domain.size() * 2 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const auto length = static_cast<int32_t>(domain.size());
        const auto capacity = static_cast<int32_t>(out.size());
        const int32_t written = step == Uts46Step::ToAscii
                                    ? uidna_nameToASCII_UTF8(uts46.get(), domain.data(), length,
                                                             out.data(), capacity, &info, &status)
                                    : uidna_nameToUnicodeUTF8(uts46.get(), domain.data(), length,
                                                              out.data(), capacity, &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(written), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    return std::nullopt;
}

std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) {
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }
    return count;
}

// ICU's ToASCII takes time quadratic in the number of labels and refuses labels of more than
// 1000 code points, which UTS #46 itself allows. Up to this size neither matters.
constexpr std::size_t direct_to_ascii_limit = 1000;

// Lower-cases the ASCII letters of `domain` in place. True when the domain is ASCII and has no
// "xn--" label: UTS #46 then maps it to that lower case alone. A forbidden byte is reported in
// `forbidden`; ASCII maps to itself, so such a domain fails either way.
bool lower_case_in_place(std::string& domain, bool& forbidden) {
    bool plain = true;
    bool label_start = true;
    forbidden = false;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const char c = ascii_lower(domain[i]);
        domain[i] = c;
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            plain = false;
        } else {
            forbidden |= is_forbidden_domain_byte(byte);
        }
        if (label_start && c == 'x' && domain.size() - i >= 4 &&
            ascii_lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
            plain = false;
        }
        label_start = c == '.';
    }
    return plain;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool is_hex_prefixed(std::string_view part) {
    if (part.size() < 2 || part[0] != '0' || (part[1] != 'x' && part[1] != 'X')) {
        return false;
    }
    for (char c : part.substr(2)) {
        if (platform::hex_digit_value(c) < 0) {
            return false;
        }
    }
    return true;
}

bool ends_in_a_number(std::string_view text) {
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
        if (text.empty()) {
            return false;
        }
    }
    const std::size_t dot = text.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? text : text.substr(dot + 1);
    bool all_digits = !last.empty();
    for (char c : last) {
        all_digits &= c >= '0' && c <= '9';
    }
    if (all_digits) {
        return true;
    }
    return is_hex_prefixed(last);
}

bool has_forbidden_domain_byte(std::string_view text) {
    for (char c : text) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
            return true;
        }
    }
    return false;
}

// The URL Standard's "domain to ASCII" (not strict). A valid domain whose ASCII form would
// exceed 253 bytes is reported as too long without being encoded: its mapped form already has
// more code points than that, and an encoded label is never shorter than its code points.
std::optional<Host> domain_to_ascii(std::string domain) {
    bool forbidden = false;
    const bool plain = lower_case_in_place(domain, forbidden);
    if (forbidden) {
        return std::nullopt;
    }
    if (plain) {
        if (domain.empty()) {
            return std::nullopt;
        }
        return Host{std::move(domain), false};
    }
    std::optional<std::string> ascii;
    if (domain.size() <= direct_to_ascii_limit) {
        ascii = run_uts46(Uts46Step::ToAscii, domain);
    } else {
        const auto mapped = run_uts46(Uts46Step::ToUnicode, domain);
        if (!mapped) {
            return std::nullopt;
        }
        if (code_point_count(*mapped) > 253) {
            // Its ASCII labels stay as they are and the others become "xn--" labels, which
            // hold no forbidden code point and are no number.
            if (has_forbidden_domain_byte(*mapped)) {
                return std::nullopt;
            }
            if (ends_in_a_number(*mapped)) {
                // All ASCII, it is its own ASCII form and the caller's IPv4 parser decides
                // (fullwidth "0x" and many zeros is an address); "xn--" labels never parse.
                if (!is_ascii(*mapped)) {
                    return std::nullopt;
                }
                return Host{std::move(*mapped), false};
            }
            return Host{std::string(), true};
        }
        ascii = run_uts46(Uts46Step::ToAscii, *mapped);
    }
    if (!ascii || ascii->empty() || has_forbidden_domain_byte(*ascii)) {
        return std::nullopt;
    }
    return Host{std::move(*ascii), false};
}

// One part of the IPv4 parser: "0x" hex, a leading "0" octal, else decimal. Values saturate
// well above 2^32 so that any overlong part still compares as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t saturated = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = platform::hex_digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) {
            return std::nullopt;
        }
        value = value * radix + static_cast<unsigned>(digit);
        if (value > saturated) {
            value = saturated;
        }
    }
    return value;
}

} // namespace

std::optional<Authority> parse_authority(std::string_view text) {
    // The URL parser's own clean-up: trailing C0 controls and blanks go, and so does every
    // tab and line break inside.
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
        text.remove_suffix(1);
    }
    // Tabs and line breaks are no delimiters, so the authority ends where it would without
    // them; only inside it does their removal matter (the path is not read).
    std::size_t authority_end = 0;
    bool has_breaks = false;
    while (authority_end < text.size() && text[authority_end] != '/' &&
           text[authority_end] != '?' && text[authority_end] != '#') {
        const char c = text[authority_end];
        has_breaks |= c == '\t' || c == '\n' || c == '\r';
        ++authority_end;
    }
    std::string cleaned;
    std::string_view authority = text.substr(0, authority_end);
    if (has_breaks) {
        for (char c : authority) {
            if (c != '\t' && c != '\n' && c != '\r') {
                cleaned += c;
            }
        }
        authority = cleaned;
    }
    Authority out;
    std::size_t host_start = 0;
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        if (at + 1 == authority.size()) {
            return std::nullopt; // user info and no host after it
        }
        const std::string_view user_info = authority.substr(0, at);
        const std::size_t colon = user_info.find(':');
        out.has_username = colon != 0 && !user_info.empty();
        out.has_password = colon != std::string_view::npos;
        host_start = at + 1;
    }

    std::size_t host_end = host_start;
    bool in_brackets = false;
    bool forbidden = false;
    while (host_end < authority.size() && (authority[host_end] != ':' || in_brackets)) {
        const char c = authority[host_end];
        if (c == '[') {
            in_brackets = true;
        } else if (c == ']') {
            in_brackets = false;
        }
        forbidden |= is_forbidden_host_byte(static_cast<unsigned char>(c));
        ++host_end;
    }
    const std::string_view host = authority.substr(host_start, host_end - host_start);
    if (host_end < authority.size()) {
        if (host.empty()) {
            return std::nullopt; // ":port" with no host before it
        }
        const std::string_view digits = authority.substr(host_end + 1);
        std::uint32_t port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) {
                return std::nullopt;
            }
        }
        if (!digits.empty()) {
            out.port = static_cast<std::uint16_t>(port);
        }
    }

    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') {
            return std::nullopt;
        }
        const auto v6 = platform::parse_ipv6(host.substr(1, host.size() - 2));
        if (!v6) {
            return std::nullopt;
        }
        out.host = '[' + v6->to_string() + ']';
        out.ipv6 = v6;
        return out;
    }
    if (forbidden) {
        return std::nullopt;
    }
    out.host = host;
    return out;
}

std::optional<Host> parse_host(std::string domain) {
    if (domain.empty()) {
        return std::nullopt;
    }
    percent_decode(domain);
    if (!platform::is_valid_utf8(domain)) {
        return std::nullopt; // a replacement character is never allowed in a domain
    }
    auto host = domain_to_ascii(std::move(domain));
    if (!host || host->too_long) {
        return host;
    }
    if (ends_in_a_number(host->text)) {
        const auto v4 = parse_ipv4_number_form(host->text);
        if (!v4) {
            return std::nullopt;
        }
        return Host{platform::IpAddress::v4(*v4).to_string(), false};
    }
    return host;
}

std::optional<std::uint32_t> parse_ipv4_number_form(std::string_view text) {
    if (!text.empty() && text.back() == '.' && text.size() > 1) {
        text.remove_suffix(1);
    }
    std::uint64_t numbers[4] = {};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t dot = text.find('.', pos);
        const std::string_view part =
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (count == 4) {
            return std::nullopt;
        }
        const auto number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers[count++] = *number;
        if (dot == std::string_view::npos) {
            break;
        }
        pos = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) {
        return std::nullopt;
    }
    std::uint64_t value = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        value += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace orlavin::targets::url

/*
 * Cuts a log text into touching coloured byte ranges and hands out colours for host addresses.
 * style_output_into first splits off a NAT advice paragraph, then walks the rest line by line:
 * rules that colour a whole line win, and what they leave goes to the information lane's rules or
 * to those of the other lanes. The line helpers get a line plus its offset in the whole text and
 * report ranges through a Builder. Styling only looks addresses up in HostColours; host_colour is
 * what adds them, so an address stays in the default colour until that has run for it.
 */
#include "output_style/output_style.hpp"

#include <array>
#include <cmath>
#include <string>

#include "diagnostics/nslookup.hpp"
#include "platform/ip_address.hpp"

namespace orlavin::output_style {

namespace {

// Second line shared by the Moderate and Strict paragraphs, so both give the same advice.
constexpr std::string_view private_path_line =
    "On a trusted network, try setting the PC's network profile to Private and forward the "
    "required UDP ports if your router has a PUBLIC WAN IP.";

struct Advice {
    std::string_view text;
    Colour colour;
};

// Built once: the first three paragraphs have a second line.
const std::array<std::string, nat_advice_count>& advice_texts() {
    // Static storage matters: nat_advice_text returns views into these strings, and they must
    // outlive every caller.
    static const std::array<std::string, nat_advice_count> texts{
        std::string("Open NAT — endpoint-independent mapping and filtering.\n"
                    "You may be able to host a public server on this PC if your router has a "
                    "PUBLIC WAN IP and the server's ports are reachable from the internet."),
        std::string("Moderate NAT — incoming UDP is restricted on this path.\n") +
            std::string(private_path_line),
        std::string("Strict NAT — UDP mapping depends on the destination.\n") +
            std::string(private_path_line),
        std::string("No STUN reply — check the router firewall and retry."),
        std::string("No STUN reply or public IP — check your internet connection and retry."),
        std::string("Multiple public IPs observed — rerun with the PC routed through one WAN to "
                    "classify that path."),
        std::string("NAT type inconclusive — rerun the test."),
    };
    return texts;
}

// Parallel to advice_texts: entry i colours paragraph i, so a new verdict needs an entry at the
// same place in both. A missing colour would still compile and come out as opaque black.
constexpr std::array<Colour, nat_advice_count> advice_colours{
    palette::green, palette::yellow, palette::red, palette::red,
    palette::red,   palette::yellow, palette::red,
};

// Byte length of the Unicode White_Space character at `pos`, or 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t pos) {
    // Going through unsigned char keeps bytes from 0x80 up positive where char is signed; the
    // range tests below rely on that.
    const unsigned c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        return c == ' ' || (c >= 0x09 && c <= 0x0d) ? 1 : 0;
    }
    // Beyond ASCII, White_Space characters start with 0xc2, 0xe1, 0xe2 or 0xe3. Continuation bytes
    // (0x80 to 0xbf) are turned away here too, so stepping through a word byte by byte cannot
    // mistake the inside of a character for a space.
    if (c < 0xc2 || c > 0xe3) {
        return 0;
    }
    // Reads past the end give 0, which matches none of the trail bytes tested below; a character
    // cut off at the end of the text therefore counts as no space.
    const auto byte = [&](std::size_t i) {
        return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u;
    };
    const unsigned c1 = byte(1);
    if (c == 0xc2) {
        return c1 == 0x85 || c1 == 0xa0 ? 2 : 0;
    }
    const unsigned c2 = byte(2);
    if (c == 0xe1) {
        return c1 == 0x9a && c2 == 0x80 ? 3 : 0;
    }
    if (c == 0xe2) {
        // Here 0x80 to 0x8a are U+2000 to U+200A, 0xa8 and 0xa9 the line and paragraph separators,
        // and 0xaf is U+202F.
        if (c1 == 0x80) {
            return (c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf ? 3 : 0;
        }
        return c1 == 0x81 && c2 == 0x9f ? 3 : 0;
    }
    if (c == 0xe3) {
        return c1 == 0x80 && c2 == 0x80 ? 3 : 0;
    }
    return 0;
}

// Byte length of a White_Space character that ends just before `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    // UTF-8 is tried backwards by length, and a hit counts only if the character is exactly `len`
    // bytes, so that it ends at `end`. For a no-break space (c2 a0), length 1 sees a0 and fails,
    // then length 2 sees c2 a0 and matches.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_at(s, end - len) == len) {
            return len;
        }
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = space_at(s, begin);
        if (n == 0) {
            break;
        }
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t n = space_before(s, end);
        if (n == 0) {
            break;
        }
        end -= n;
    }
    return s.substr(begin, end - begin);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const std::size_t n = space_before(s, end);
        if (n == 0) {
            break;
        }
        end -= n;
    }
    return s.substr(0, end);
}

// Offset of `part` (a view into `whole`) inside `whole`.
std::size_t offset_in(std::string_view whole, std::string_view part) {
    // Both views must share one buffer; the pointer difference means nothing otherwise.
    return static_cast<std::size_t>(part.data() - whole.data());
}

// Appends sections for one lane text; every range is relative to the whole text.
class Builder {
public:
    explicit Builder(std::vector<Section>& out) : out_(out) {}

    void add(std::size_t begin, std::size_t end, Colour colour) {
        // Empty ranges are dropped, so callers can pass the pieces before, inside and after a
        // value without checking which are empty. The remaining ranges still touch.
        if (end > begin) {
            out_.push_back({begin, end, colour});
        }
    }

    // Whitespace runs default; each word coloured by `colour_of(word)`.
    template <typename ColourOf>
    void words(std::string_view text, std::size_t base, ColourOf colour_of) {
        // Each round takes a full run of spaces or a full word, so at least one byte is consumed
        // and `colour_of` never gets an empty word.
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t start = pos;
            if (space_at(text, pos) != 0) {
                while (pos < text.size()) {
                    const std::size_t n = space_at(text, pos);
                    if (n == 0) {
                        break;
                    }
                    pos += n;
                }
                add(base + start, base + pos, palette::text);
            } else {
                while (pos < text.size() && space_at(text, pos) == 0) {
                    ++pos;
                }
                add(base + start, base + pos, colour_of(text.substr(start, pos - start)));
            }
        }
    }

private:
    std::vector<Section>& out_;
};

// The host colour of a word that is a known, complete IPv4 address; else the default.
Colour address_colour(std::string_view word, const HostColours& colours) {
    // The longest dotted IPv4 address has 15 characters, so longer words need no parsing.
    if (word.size() > 15) {
        return palette::text;
    }
    const auto address = platform::parse_ipv4(word);
    if (!address) {
        return palette::text;
    }
    const auto it = colours.find(address->v4_value());
    return it == colours.end() ? palette::text : it->second;
}

// Whether `word` stands in `line` as a whole word (whitespace or the line's ends around it).
bool has_word(std::string_view line, std::string_view word) {
    // A hit inside a longer word does not end the search. In "x[open] [open]" the hit at 1 fails
    // because of the "x", and the one at 8 counts. A line's trailing newline is whitespace and so
    // closes a word as well.
    for (std::size_t at = line.find(word); at != std::string_view::npos;
         at = line.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || space_before(line, at) != 0) &&
            (end == line.size() || space_at(line, end) != 0)) {
            return true;
        }
    }
    return false;
}

// The whole-line rules that hold in every lane. tcptraceroute marks the destination's answer
// with "[closed]" or "[open]" where tracetcp writes its sentences; both get the same colours.
std::optional<Colour> whole_line_colour(std::string_view line, std::string_view trimmed) {
    // The order decides when several markers share a line: red beats yellow, yellow beats green.
    // "[Stopped]" must be the entire trimmed line, while the timeout text may stand anywhere in
    // it.
    if (trimmed == "[Stopped]" || line.find("Request timed out.") != std::string_view::npos) {
        return palette::red;
    }
    if (line.find("Port closed on ") != std::string_view::npos || has_word(line, "[closed]")) {
        return palette::yellow;
    }
    if (line.find("Connection established to ") != std::string_view::npos ||
        has_word(line, "[open]")) {
        return palette::green;
    }
    return std::nullopt;
}

// Key and value lines of the information lane: only the value of a few keys is green.
void style_key_value(Builder& out, std::string_view line, std::size_t base) {
    // The caller has checked that a colon exists. Splitting at the first one keeps later colons in
    // the value. For `"city": "Oslo",` the colon is at 6, and the green range becomes [9, 13),
    // without quotes and comma.
    const std::size_t colon = line.find(':');
    const std::string_view key = trim(line.substr(0, colon));
    const std::string_view rest = line.substr(colon + 1);
    std::string_view value;
    // These keys are compared with their quotes, as they appear in JSON lines; the plain keys
    // below come without.
    if (key == "\"ip\"" || key == "\"org\"" || key == "\"city\"") {
        std::string_view v = trim(rest);
        while (!v.empty() && v.back() == ',') {
            v.remove_suffix(1);
        }
        v = trim_end(v);
        // The size test keeps a single quote character from serving as both the opening and the
        // closing one.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
            value = v.substr(1, v.size() - 2);
        }
    } else if (key == "Local IP" || key == "Public IP") {
        const std::string_view v = trim(rest);
        if (!v.empty() && v != "Unavailable") {
            value = v;
        }
    }
    // Leaving here also protects offset_in below, since a value that was never set points into no
    // buffer.
    if (value.empty()) {
        out.add(base, base + line.size(), palette::text);
        return;
    }
    const std::size_t begin = offset_in(line, value);
    out.add(base, base + begin, palette::text);
    out.add(base + begin, base + begin + value.size(), palette::green);
    out.add(base + begin + value.size(), base + line.size(), palette::text);
}

void style_info_line(Builder& out, std::string_view line, std::size_t base,
                     std::optional<std::string_view> answer, const HostColours& colours) {
    // Only the answer's length is used: it is taken to be the tail of the line, and must not be
    // longer than the line or the subtraction would wrap.
    if (answer) {
        const std::size_t begin = line.size() - answer->size();
        out.add(base, base + begin, palette::text);
        out.words(line.substr(begin), base + begin,
                  [&](std::string_view word) { return address_colour(word, colours); });
        return;
    }
    if (line.find(':') != std::string_view::npos) {
        style_key_value(out, line, base);
        return;
    }
    out.add(base, base + line.size(), palette::text);
}

bool is_trace_command(std::string_view word) {
    return word == "tracert" || word == "tracetcp" || word == "tracert.exe" ||
           word == "tracetcp.exe";
}

bool all_digits(std::string_view word) {
    // An empty word passes the loop, so the return has to exclude it.
    for (const char c : word) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !word.empty();
}

// The first whitespace-separated word of `text`, or an empty view.
std::string_view first_word(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t n = space_at(text, pos);
        if (n == 0) {
            break;
        }
        pos += n;
    }
    std::size_t end = pos;
    while (end < text.size() && space_at(text, end) == 0) {
        ++end;
    }
    return text.substr(pos, end - pos);
}

constexpr std::string_view banner_marker = " — IPv4 ";

// The first " — IPv4 " of a line; searched from the dash, which is rare, not the blank.
std::size_t find_banner_marker(std::string_view line) {
    // Starting the search at 1 guarantees a byte before each hit, so `line[at - 1]` is valid. On
    // an empty line find simply returns npos.
    constexpr std::string_view tail = banner_marker.substr(1);
    for (std::size_t at = line.find(tail, 1); at != std::string_view::npos;
         at = line.find(tail, at + 1)) {
        if (line[at - 1] == ' ') {
            return at - 1;
        }
    }
    return std::string_view::npos;
}

void style_pane_line(Builder& out, std::string_view line, std::size_t base,
                     std::string_view trimmed, const HostColours& colours) {
    // The rules run from specific to general: banner, trace command, lines with "*", then plain
    // text. The first that fits colours the complete line.
    const std::size_t marker = find_banner_marker(line);
    if (marker != std::string_view::npos && trimmed.starts_with("--")) {
        const std::size_t run_begin = marker + banner_marker.size();
        std::size_t run_end = run_begin;
        while (run_end < line.size() &&
               ((line[run_end] >= '0' && line[run_end] <= '9') || line[run_end] == '.')) {
            ++run_end;
        }
        out.add(base, base + marker, palette::text);
        out.add(base + marker, base + run_begin, palette::text);
        out.add(base + run_begin, base + run_end,
                address_colour(line.substr(run_begin, run_end - run_begin), colours));
        out.add(base + run_end, base + line.size(), palette::text);
        return;
    }

    // The prompt's ">" characters go first, and first_word then skips any blanks after them.
    std::string_view command = trimmed;
    while (!command.empty() && command.front() == '>') {
        command.remove_prefix(1);
    }
    const std::string_view word = first_word(command);
    if (is_trace_command(word)) {
        // Only whitespace and ">" can precede the command in the line, so the first match is the
        // command itself.
        const std::size_t at = line.find(word);
        const std::size_t after = at + word.size();
        out.add(base, base + at, palette::text);
        out.add(base + at, base + after, palette::teal);
        // In "tracert -h 30 example.com", "-h" turns lavender, "30" yellow and "example.com" light
        // blue. The dash is tested first, so "-1" counts as an option and not a number.
        out.words(line.substr(after), base + after, [](std::string_view w) {
            if (w.front() == '-') {
                return palette::lavender;
            }
            return all_digits(w) ? palette::yellow : palette::light_blue;
        });
        return;
    }

    // Only a "*" standing alone turns red; a word that merely contains one keeps the default
    // colour.
    if (line.find('*') != std::string_view::npos) {
        out.words(line, base,
                  [](std::string_view w) { return w == "*" ? palette::red : palette::text; });
        return;
    }
    out.add(base, base + line.size(), palette::text);
}

} // namespace

std::string_view nat_advice_text(std::uint8_t index) {
    if (index >= nat_advice_count) {
        return {};
    }
    return advice_texts()[index];
}

Colour nat_advice_colour(std::uint8_t index) {
    return index < nat_advice_count ? advice_colours[index] : palette::text;
}

Colour host_colour(HostColours& colours, std::uint32_t address) {
    // A known address keeps its first colour. New hues depend on the map's size, so erasing single
    // entries would let an earlier hue come up again.
    if (const auto it = colours.find(address); it != colours.end()) {
        return it->second;
    }
    const float n = static_cast<float>(colours.size());
    // Stepping by the golden ratio's fraction spreads successive hues around the circle. The first
    // address gets h = 0.07, sector 0 and linear channels of about 1, 0.756 and 0.58, stored as
    // 255, 225 and 200.
    const float x = n * 0.618034f + 0.07f;
    const float h = x - std::floor(x);
    const float s6 = h * 6.0f;
    const float whole = std::floor(s6);
    const int sector = static_cast<int>(whole) % 6;
    const float f = s6 - whole;
    // The lowest linear channel is 1 - 0.42 = 0.58, so no host gets a dark colour.
    const float p = 0.58f;
    const float q = 1.0f - 0.42f * f;
    const float t = 1.0f - 0.42f * (1.0f - f);
    const std::array<std::array<float, 3>, 6> sectors{{
        {1.0f, t, p},
        {q, 1.0f, p},
        {p, 1.0f, t},
        {p, q, 1.0f},
        {t, p, 1.0f},
        {1.0f, p, q},
    }};
    // The standard sRGB transfer curve with its constants already multiplied by 255 (12.92 * 255 =
    // 3294.6); adding 0.5 before floor rounds to nearest.
    const auto srgb = [](float linear) -> std::uint8_t {
        if (linear <= 0.0f) {
            return 0;
        }
        if (linear <= 0.0031308f) {
            return static_cast<std::uint8_t>(std::floor(3294.6f * linear + 0.5f));
        }
        if (linear <= 1.0f) {
            return static_cast<std::uint8_t>(
                std::floor(269.025f * std::pow(linear, 1.0f / 2.4f) - 14.025f + 0.5f));
        }
        return 255;
    };
    const auto& rgb = sectors[static_cast<std::size_t>(sector)];
    const Colour colour{srgb(rgb[0]), srgb(rgb[1]), srgb(rgb[2]), 255};
    colours.emplace(address, colour);
    return colour;
}

void style_output_into(std::vector<Section>& sections, std::string_view text, bool info_pane,
                       std::optional<std::uint8_t> nat_advice, const HostColours& colours) {
    sections.clear();
    Builder out(sections);

    std::string_view body = text;
    std::size_t advice_at = std::string_view::npos;
    std::string_view advice;
    if (nat_advice && *nat_advice < nat_advice_count) {
        advice = nat_advice_text(*nat_advice);
        // The last occurrence is taken, because the run appends the paragraph to the log. It can
        // span two lines, so it is cut off before the line loop; if it is not found, the whole
        // text is styled as ordinary lines.
        advice_at = text.rfind(advice);
        if (advice_at != std::string_view::npos) {
            body = text.substr(0, advice_at);
        }
    }

    // Carries context from line to line and starts afresh on each call, so the text has to be
    // styled from its beginning.
    diagnostics::NslookupState nslookup;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t newline = body.find('\n', pos);
        // The newline belongs to the line it ends, which leaves no gap: "a\nb" gives [0, 2) and
        // [2, 3).
        const std::size_t end = newline == std::string_view::npos ? body.size() : newline + 1;
        const std::string_view line = body.substr(pos, end - pos);
        const std::string_view trimmed = trim(line);

        std::optional<std::string> answer;
        // Runs before the whole-line rules so that the state sees every line, including those that
        // the rules then colour.
        if (info_pane) {
            answer = diagnostics::classify_nslookup_line(nslookup, line);
        }
        if (const auto colour = whole_line_colour(line, trimmed)) {
            out.add(pos, end, *colour);
        } else if (info_pane) {
            style_info_line(out, line, pos, answer, colours);
        } else {
            style_pane_line(out, line, pos, trimmed, colours);
        }
        pos = end;
    }

    if (advice_at != std::string_view::npos) {
        const std::size_t advice_end = advice_at + advice.size();
        out.add(advice_at, advice_end, nat_advice_colour(*nat_advice));
        out.add(advice_end, text.size(), palette::text);
    }
}

std::vector<Section> style_output(std::string_view text, bool info_pane,
                                  std::optional<std::uint8_t> nat_advice,
                                  const HostColours& colours) {
    std::vector<Section> sections;
    style_output_into(sections, text, info_pane, nat_advice, colours);
    return sections;
}

} // namespace orlavin::output_style

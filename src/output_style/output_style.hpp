#pragma once
// Output colouring: cuts a lane's log into coloured byte ranges, and gives every host address
// of a run a colour of its own. Pure functions; the GUI thread and the web snapshot use them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace orlavin::output_style {

// 8-bit sRGB with alpha.
struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    bool operator==(const Colour&) const = default;
};

namespace palette {
inline constexpr Colour text{0xdd, 0xdd, 0xdd};
inline constexpr Colour red{0xff, 0x80, 0x80};
inline constexpr Colour yellow{0xff, 0xff, 0x00};
inline constexpr Colour green{0x90, 0xee, 0x90};
inline constexpr Colour teal{0x6a, 0xda, 0xdd};
inline constexpr Colour lavender{0xc2, 0xa6, 0xff};
inline constexpr Colour light_blue{0x90, 0xc0, 0xff};
} // namespace palette

// IPv4 address (host byte order, a.b.c.d = a << 24 | ...) to its colour; emptied when a run
// starts and only grows during it.
using HostColours = std::map<std::uint32_t, Colour>;

// One coloured byte range [begin, end) of the styled text.
struct Section {
    std::size_t begin = 0;
    std::size_t end = 0;
    Colour colour;

    bool operator==(const Section&) const = default;
};

inline constexpr std::uint8_t nat_advice_count = 7;

// The advice paragraph of a NAT verdict (index 0 to 6), as the run appends it to lane 2; empty
// for any other index.
std::string_view nat_advice_text(std::uint8_t index);

// The colour of the advice paragraph of `index`.
Colour nat_advice_colour(std::uint8_t index);

// The colour of `address`, made and stored when the address has none yet.
Colour host_colour(HostColours& colours, std::uint32_t address);

// The sections of `text`: consecutive, without gaps, covering every byte exactly once.
// `info_pane` is set only for lane 0; `nat_advice` only for lane 2 of a NAT test.
std::vector<Section> style_output(std::string_view text, bool info_pane,
                                  std::optional<std::uint8_t> nat_advice,
                                  const HostColours& colours);

// The same, into `sections` (cleared first), so a caller can keep its buffer between frames.
void style_output_into(std::vector<Section>& sections, std::string_view text, bool info_pane,
                       std::optional<std::uint8_t> nat_advice, const HostColours& colours);

} // namespace orlavin::output_style

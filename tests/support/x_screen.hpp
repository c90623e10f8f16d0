#pragma once
// Screenshots of a test's own X server (support/xvfb.hpp): the X tools run with an argument
// list on that display, captures read from xwd files and saved as PNG files.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orlavin::test {

struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Pixel&) const = default;
};

constexpr Pixel hex(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

struct Shot {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;

    Pixel at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    void save(const std::filesystem::path& path) const;

    // Areas of exactly `colour` at least 40 x 20 (buttons, panes), as [left, top, right,
    // bottom], top to bottom then left to right.
    std::vector<std::array<int, 4>> boxes(Pixel colour) const;

    // Pixels with a channel brighter than 0x80 in a rectangle: drawn text on a dark fill.
    int bright(int x0, int y0, int x1, int y1) const;
};

// An xwd file of a TrueColor window or screen, 24 or 32 bits per pixel (what Xvfb gives).
std::optional<Shot> read_xwd(const std::string& data);

// Whether /usr/bin or /bin holds the program.
bool have_tool(const char* name);

// Runs a tool to its end on `display`, its output in `out`; gives its exit status.
int run_tool(const std::vector<std::string>& args, const std::string& display,
             const std::filesystem::path& out);

// The whole screen of `display`, captured through xwd into the file `scratch`.
std::optional<Shot> capture_screen(const std::string& display,
                                   const std::filesystem::path& scratch);

} // namespace orlavin::test

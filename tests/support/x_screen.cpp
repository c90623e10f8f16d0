/*
 * Takes pictures of an X display and searches them for colours. capture_screen has run_tool write
 * an xwd dump into a scratch file, reads it back and passes the bytes to read_xwd, which turns
 * them into a Shot of RGB pixels, row by row from the top left. The Shot methods work on those
 * pixels alone, so they need no display. A tool that fails or a dump in an unsupported layout
 * gives an empty optional.
 */
#include "support/x_screen.hpp"

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace orlavin::test {

namespace {

// Reads four bytes, most significant first. The cast to an unsigned byte stops values from 0x80 up
// being sign-extended. The caller makes sure that at + 4 lies within the data.
std::uint32_t be32(const std::string& data, std::size_t at) {
    const auto b = [&](std::size_t i) {
        return static_cast<std::uint8_t>(data[at + i]);
    };
    return std::uint32_t{b(0)} << 24 | std::uint32_t{b(1)} << 16 | std::uint32_t{b(2)} << 8 | b(3);
}

} // namespace

void Shot::save(const std::filesystem::path& path) const {
    std::vector<std::uint8_t> rgb;
    for (const Pixel& p : pixels) {
        rgb.insert(rgb.end(), {p.r, p.g, p.b});
    }
    std::filesystem::create_directories(path.parent_path());
    stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3);
}

// Finds each connected area of exactly this colour by flood fill and returns its bounding box as
// left, top, right, bottom, all inclusive. Areas come in the order in which a row-by-row scan
// first meets them.
std::vector<std::array<int, 4>> Shot::boxes(Pixel colour) const {
    std::vector<std::array<int, 4>> found;
    std::vector<bool> seen(pixels.size(), false);
    std::vector<int> stack;
    for (int start = 0; start < width * height; ++start) {
        if (seen[static_cast<std::size_t>(start)] ||
            !(pixels[static_cast<std::size_t>(start)] == colour)) {
            continue;
        }
        // Starts inside out, so that the first pixel sets all four edges.
        std::array<int, 4> box{width, height, -1, -1};
        // An explicit stack rather than recursion, as an area can cover the whole screen.
        stack.assign(1, start);
        seen[static_cast<std::size_t>(start)] = true;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            const int x = p % width;
            const int y = p / width;
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x),
                   std::max(box[3], y)};
            for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) {
                    continue;
                }
                const auto n = static_cast<std::size_t>(ny * width + nx);
                if (!seen[n] && pixels[n] == colour) {
                    // Marked when pushed, not when popped; otherwise several neighbours could push
                    // the same pixel.
                    seen[n] = true;
                    stack.push_back(ny * width + nx);
                }
            }
        }
        // The edges are inclusive, so a difference of 40 by 20 means at least 41 by 21 pixels.
        // Smaller areas, such as bits of text in the same colour, are left out.
        if (box[2] - box[0] >= 40 && box[3] - box[1] >= 20) {
            found.push_back(box);
        }
    }
    return found;
}

// Counts the pixels with at least one channel above 0x80. x1 and y1 are exclusive, and the area is
// clipped to the picture, so one wholly outside gives 0.
int Shot::bright(int x0, int y0, int x1, int y1) const {
    int count = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
            const Pixel p = at(x, y);
            count += (p.r > 0x80 || p.g > 0x80 || p.b > 0x80) ? 1 : 0;
        }
    }
    return count;
}

std::optional<Shot> read_xwd(const std::string& data) {
    // The fixed part of an xwd header is 100 bytes, which covers every field read below.
    if (data.size() < 100) {
        return std::nullopt;
    }
    const std::uint32_t header = be32(data, 0);
    const std::uint32_t width = be32(data, 16);
    const std::uint32_t height = be32(data, 20);
    const std::uint32_t byte_order = be32(data, 28);
    const std::uint32_t bits = be32(data, 44);
    const std::uint32_t line = be32(data, 48);
    const std::uint32_t red = be32(data, 56);
    const std::uint32_t colours = be32(data, 76);
    // The header size includes the window name after the fixed part; a colour table of 12 bytes an
    // entry follows, and then the pixels.
    const std::size_t start = header + static_cast<std::size_t>(colours) * 12;
    const std::size_t bytes = bits / 8;
    // A row may be longer than its pixels because of padding: 5 pixels of 24 bits need 15 bytes
    // but can take 16. These checks keep the pixel loop within the data.
    if ((bits != 32 && bits != 24) || line < width * bytes ||
        data.size() < start + static_cast<std::size_t>(line) * height) {
        return std::nullopt;
    }
    Shot shot;
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    shot.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = start + y * line + x * bytes;
            std::uint32_t v = 0;
            for (std::size_t i = 0; i < bytes; ++i) {
                // Byte order 0 means least significant first, so byte i moves up by 8 * i bits.
                // Otherwise byte 0 of 4 is the highest and moves up by 24.
                const std::size_t shift = byte_order == 0 ? i : bytes - 1 - i;
                v |= std::uint32_t{static_cast<std::uint8_t>(data[at + i])} << (8 * shift);
            }
            // The red mask tells which end holds red. With 0xff0000, v = 0x112233 gives r 0x11, g
            // 0x22, b 0x33; with another mask r and b change places. The casts keep just the low
            // byte.
            const bool rgb = red == 0xff0000;
            shot.pixels.push_back({static_cast<std::uint8_t>(rgb ? v >> 16 : v),
                                   static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(rgb ? v : v >> 16)});
        }
    }
    return shot;
}

bool have_tool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
        // The same two folders that run_tool puts in the PATH of its child.
        if (access((std::string(dir) + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

int run_tool(const std::vector<std::string>& args, const std::string& display,
             const std::filesystem::path& out) {
    // argv and envp only point into args and env_text, so both must live until the spawn is done.
    std::vector<char*> argv = exec_array(args);
    std::vector<std::string> env_text{"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp = exec_array(env_text);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output replaces what the file held before, and error messages are dropped.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // Waits without a time limit, so this suits only tools that end by themselves. A tool killed
    // by a signal gives -1, like one that could not be started.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<Shot> capture_screen(const std::string& display,
                                   const std::filesystem::path& scratch) {
    // Dumps the root window, that is the whole screen; scratch is overwritten by each capture and
    // left in place.
    if (run_tool({"xwd", "-silent", "-root"}, display, scratch) != 0) {
        return std::nullopt;
    }
    return read_xwd(read_file(scratch));
}

} // namespace orlavin::test

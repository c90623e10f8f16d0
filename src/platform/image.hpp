#pragma once
// Small RGBA images: decoding embedded PNG files and resizing them with a Lanczos-3 filter, for
// icons that must be handed over as pixels (the tray icon). Pure functions, any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.hpp"

namespace orlavin::platform {

// 8-bit RGBA pixels, row by row from the top, not premultiplied.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes PNG (or any format stb_image reads) bytes into RGBA.
Result<Image> decode_image(std::span<const unsigned char> bytes);

// Resizes with a three-lobed Lanczos filter, widened by the scale when shrinking so that every
// source pixel counts. Colours are filtered premultiplied by alpha, so transparent pixels lend
// no colour to the edges; results are rounded and clamped to 0..255.
Result<Image> resize_lanczos3(const Image& source, int width, int height);

} // namespace orlavin::platform

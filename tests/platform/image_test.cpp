#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image.hpp"

namespace orlavin::platform {
namespace {

Image filled(int width, int height, std::array<std::uint8_t, 4> pixel) {
    Image image;
    image.width = width;
    image.height = height;
    for (int i = 0; i < width * height; ++i) {
        image.rgba.insert(image.rgba.end(), pixel.begin(), pixel.end());
    }
    return image;
}

// Black and white squares of `cell` pixels, fully opaque.
Image checkerboard(int size, int cell) {
    Image image = filled(size, size, {0, 0, 0, 255});
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if ((x / cell + y / cell) % 2 == 1) {
                std::uint8_t* p = &image.rgba[static_cast<std::size_t>(y * size + x) * 4];
                p[0] = p[1] = p[2] = 255;
            }
        }
    }
    return image;
}

TEST(ResizeLanczos3, ConstantImageStaysConstant) {
    struct Case {
        int from_w, from_h, to_w, to_h;
    };
    const Case cases[] = {
        {256, 256, 16, 16}, // the tray icon's shrink
        {256, 256, 24, 24}, // a scale that is not a whole number
        {16, 16, 16, 16},   // same size
        {10, 7, 37, 50},    // enlarging, not square
        {1, 1, 5, 3},       // a single pixel
        {300, 2, 3, 1},     // narrower than the filter
    };
    const std::array<std::uint8_t, 4> colours[] = {
        {200, 100, 50, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {12, 240, 77, 128}};
    for (const Case& c : cases) {
        for (const auto& colour : colours) {
            Result<Image> out = resize_lanczos3(filled(c.from_w, c.from_h, colour), c.to_w, c.to_h);
            ASSERT_TRUE(out.ok()) << out.error();
            ASSERT_EQ(out->width, c.to_w);
            ASSERT_EQ(out->height, c.to_h);
            ASSERT_EQ(out->rgba, filled(c.to_w, c.to_h, colour).rgba)
                << c.from_w << "x" << c.from_h << " to " << c.to_w << "x" << c.to_h << " colour "
                << int(colour[0]) << "," << int(colour[1]) << "," << int(colour[2]) << ","
                << int(colour[3]);
        }
    }
}

TEST(ResizeLanczos3, CheckerboardShrinksToGreyWithinRange) {
    // Hard edges make the negative lobes overshoot: without clamping, values leave 0..255 and
    // wrap around when stored as bytes.
    for (int cell : {1, 3, 16, 37}) {
        Result<Image> out = resize_lanczos3(checkerboard(256, cell), 16, 16);
        ASSERT_TRUE(out.ok()) << out.error();
        long sum = 0;
        for (std::size_t i = 0; i < out->rgba.size(); i += 4) {
            EXPECT_EQ(out->rgba[i + 3], 255) << "cell " << cell;
            EXPECT_EQ(out->rgba[i], out->rgba[i + 1]);
            EXPECT_EQ(out->rgba[i], out->rgba[i + 2]);
            sum += out->rgba[i];
        }
        // Half the pixels are white, so the picture as a whole stays mid-grey.
        EXPECT_NEAR(static_cast<double>(sum) / (16 * 16), 127.5, 12.0) << "cell " << cell;
    }
    // Single-pixel cells are far finer than the 16-pixel grid: they average out to flat grey.
    Result<Image> fine = resize_lanczos3(checkerboard(256, 1), 16, 16);
    ASSERT_TRUE(fine.ok());
    for (std::size_t i = 0; i < fine->rgba.size(); i += 4) {
        EXPECT_NEAR(fine->rgba[i], 127.5, 1.0);
    }
}

TEST(ResizeLanczos3, TransparentPixelsLendNoColour) {
    // An opaque red disc edge on transparent black: filtered straight, the edge turns dark.
    Image image = filled(64, 64, {0, 0, 0, 0});
    for (int y = 16; y < 48; ++y) {
        for (int x = 16; x < 48; ++x) {
            std::uint8_t* p = &image.rgba[static_cast<std::size_t>(y * 64 + x) * 4];
            p[0] = 255;
            p[3] = 255;
        }
    }
    Result<Image> out = resize_lanczos3(image, 16, 16);
    ASSERT_TRUE(out.ok());
    bool some_partial = false;
    for (std::size_t i = 0; i < out->rgba.size(); i += 4) {
        if (out->rgba[i + 3] == 0) {
            continue;
        }
        some_partial = some_partial || out->rgba[i + 3] < 255;
        EXPECT_EQ(out->rgba[i], 255) << "pixel " << i / 4;
        EXPECT_EQ(out->rgba[i + 1], 0);
        EXPECT_EQ(out->rgba[i + 2], 0);
    }
    EXPECT_TRUE(some_partial);
}

TEST(ResizeLanczos3, RefusesImagesWithoutPixelsAndEmptySizes) {
    Image ragged = filled(4, 4, {1, 2, 3, 4});
    ragged.rgba.pop_back();
    struct Case {
        Image image;
        int width, height;
        std::string error;
    };
    const Case cases[] = {
        {Image{}, 16, 16, "The image to resize has no pixels."},
        {ragged, 16, 16, "The image to resize has no pixels."},
        {filled(4, 4, {1, 2, 3, 4}), 0, 16,
         "An image cannot be resized to 0\xC3\x97"
         "16 pixels."},
        {filled(4, 4, {1, 2, 3, 4}), 16, -1, "An image cannot be resized to 16\xC3\x97-1 pixels."},
    };
    for (const Case& c : cases) {
        Result<Image> out = resize_lanczos3(c.image, c.width, c.height);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error(), c.error);
    }
}

TEST(DecodeImage, ReportsBytesThatAreNoImage) {
    EXPECT_EQ(decode_image({}).error(), "The image is empty.");
    const unsigned char junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    Result<Image> bad = decode_image(junk);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("The image cannot be decoded: ", 0), 0u) << bad.error();
}

} // namespace
} // namespace orlavin::platform

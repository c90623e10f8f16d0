/*
 * Checks that the embedded pictures decode to squares of the expected size with four bytes per
 * pixel, and that data which is no picture gives an error.
 */
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "ui/icons.hpp"

namespace {

using namespace orlavin::ui;

TEST(Icons, EmbeddedPicturesDecodeToTheirSizes) {
    const std::vector<std::pair<std::string_view, int>> table{
        {remote_offline_png, 32},
        {capture_driver_present_png, 32},
        {capture_driver_missing_png, 32},
        {graph_toggle_png, 64},
        {app_icon_png, 256},
    };
    for (const auto& [path, side] : table) {
        // An unknown path gives an empty result, so a wrong name stops here and not as a decoding
        // error.
        const auto bytes = orlavin::assets::find(path);
        ASSERT_FALSE(bytes.empty()) << path << " is embedded";
        const auto image = orlavin::platform::decode_image(bytes);
        ASSERT_TRUE(image) << path << ": " << image.error();
        EXPECT_EQ(image->width, side) << path;
        EXPECT_EQ(image->height, side) << path;
        EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(side * side * 4)) << path;
    }
    const Image icon = app_icon();
    EXPECT_EQ(icon.width, 256);
    // Row 128, column 128 of a picture 256 pixels wide: (128 * 256 + 128) * 4 is the pixel's first
    // byte, 131584, and 3 more reach its alpha.
    EXPECT_EQ(icon.rgba[(128 * 256 + 128) * 4 + 3], 255) << "the logo is opaque in its middle";
}

TEST(Icons, BrokenImagesAreErrors) {
    // The signature of another picture format, so the decoder has to look at the content.
    const unsigned char not_png[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    EXPECT_FALSE(orlavin::platform::decode_image(not_png));
    EXPECT_FALSE(orlavin::platform::decode_image({}));
    EXPECT_TRUE(orlavin::assets::find("icons/none.png").empty());
}

} // namespace

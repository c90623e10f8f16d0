/*
 * Checks fit_to_monitor against a table of monitors with hand-worked sizes, zooms and positions,
 * then once with no monitor at all. The expected values are independent of the function's own
 * arithmetic, so a changed margin or rounding rule there means reworking the table.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "shell/window_fit.hpp"

using namespace orlavin::shell;

TEST(WindowFit, SizesZoomAndCentredPositionFromTheWorkArea) {
    struct Case {
        const char* name;
        // The first four numbers are edges, left, top, right and bottom, not a width and height:
        // {1920, 0, 3840, 1080} is 1920 wide, so x = 1920 + (1920 − 1100) / 2 = 2330.
        MonitorMetrics monitor;
        std::optional<float> fixed_zoom;
        std::array<float, 2> inner;
        std::array<float, 2> minimum;
        float zoom;
        // With a fixed zoom the position is divided by it too: (400 − 248) / 0.8 = 190.
        std::array<float, 2> position;
    };
    const std::vector<Case> cases = {
        {"large monitor", {0, 0, 1920, 1040, 1, 0, 0}, {}, {1100, 840}, {900, 540}, 1, {410, 100}},
        // avail = (800 − 16, 500 − 16) = (784, 484); zoom = min(784/900, 484/540) = 784/900.
        {"small work area",
         {0, 0, 800, 500, 1, 0, 0},
         {},
         {784, 484},
         {784, 540 * (784.0f / 900)},
         784.0f / 900,
         {8, 8}},
        // Scale 2: avail = (3840/2 − 16, 2080/2 − 16); the frame is added in pixels.
        {"high density with a frame",
         {0, 0, 3840, 2080, 2, 16, 40},
         {},
         {1100, 840},
         {900, 540},
         1,
         {(1920 - (2200 + 16) / 2.0f) / 2, (1040 - (1680 + 40) / 2.0f) / 2}},
        {"second monitor to the right",
         {1920, 0, 3840, 1080, 1, 0, 0},
         {},
         {1100, 840},
         {900, 540},
         1,
         {2330, 120}},
        // The settings window keeps the main window's zoom: avail / z bounds the inner size.
        {"fixed zoom",
         {0, 0, 800, 600, 1, 0, 0},
         0.8f,
         {620, 680},
         {500, 420},
         0.8f,
         {(400 - 620 * 0.8f / 2) / 0.8f, (300 - 680 * 0.8f / 2) / 0.8f}},
    };
    for (const Case& c : cases) {
        // A set fixed_zoom also selects the settings window's sizes, so a new fixed-zoom row must
        // expect results from 620 x 680.
        const WindowFit fit = fit_to_monitor(
            c.monitor, c.fixed_zoom ? std::array<float, 2>{620, 680} : main_window_inner,
            c.fixed_zoom ? std::array<float, 2>{500, 420} : main_window_minimum, c.fixed_zoom);
        EXPECT_FLOAT_EQ(fit.zoom, c.zoom) << c.name;
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_FLOAT_EQ(fit.inner[axis], c.inner[axis]) << c.name << " axis " << axis;
            EXPECT_FLOAT_EQ(fit.minimum[axis], c.minimum[axis]) << c.name << " axis " << axis;
            // Must stay ahead of the dereference below, since an empty optional has no value to
            // read.
            ASSERT_TRUE(fit.position.has_value()) << c.name;
            EXPECT_NEAR((*fit.position)[axis], c.position[axis], 0.01)
                << c.name << " axis " << axis;
        }
    }
}

TEST(WindowFit, WithoutAMonitorTheRequestedSizesStand) {
    // The requested zoom of 0.5 is dropped as well: the result is 1.
    const WindowFit fit =
        fit_to_monitor(std::nullopt, main_window_inner, main_window_minimum, 0.5f);
    EXPECT_EQ(fit.inner, main_window_inner);
    EXPECT_EQ(fit.minimum, main_window_minimum);
    EXPECT_FALSE(fit.position.has_value());
    EXPECT_EQ(fit.zoom, 1.0f);
}

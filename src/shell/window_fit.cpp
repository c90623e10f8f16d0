/*
 * Takes the frame and a gap off the work area, shrinks the requested sizes to what remains, and
 * centres the outer window in pixels before converting its position back.
 */
#include "shell/window_fit.hpp"

#include <cmath>

namespace orlavin::shell {

WindowFit fit_to_monitor(const std::optional<MonitorMetrics>& monitor, std::array<float, 2> inner,
                         std::array<float, 2> minimum, std::optional<float> fixed_zoom) {
    WindowFit fit;
    if (!monitor) {
        fit.inner = inner;
        fit.minimum = minimum;
        return fit;
    }
    const MonitorMetrics& m = *monitor;
    const float scale = m.scale > 0 ? m.scale : 1.0f;
    const std::array<float, 2> work{m.work_right - m.work_left, m.work_bottom - m.work_top};
    const std::array<float, 2> frame{m.frame_width, m.frame_height};
    std::array<float, 2> avail{};
    for (int axis = 0; axis < 2; ++axis) {
        // The gap of 16 comes off after the division, so it scales too: 1920 pixels at scale 2
        // without a frame leave 944.
        avail[axis] = std::fmax((work[axis] - frame[axis]) / scale - 16.0f, 1.0f);
    }
    // fmin treats a NaN operand as absent, as the minimum comparisons here must.
    if (fixed_zoom) {
        fit.zoom = *fixed_zoom;
        for (int axis = 0; axis < 2; ++axis) {
            // Sizes are in zoomed points here: 984 available at zoom 0.8 hold 1230.
            fit.inner[axis] = std::fmin(inner[axis], avail[axis] / fit.zoom);
            fit.minimum[axis] = std::fmin(minimum[axis], fit.inner[axis]);
        }
    } else {
        // The tighter axis decides, capped at 1: 432 available for a minimum of 540 gives 0.8.
        fit.zoom = std::fmin(std::fmin(avail[0] / minimum[0], avail[1] / minimum[1]), 1.0f);
        for (int axis = 0; axis < 2; ++axis) {
            fit.inner[axis] = std::fmin(inner[axis], avail[axis]);
            fit.minimum[axis] = std::fmin(minimum[axis] * fit.zoom, fit.inner[axis]);
        }
    }
    // fit_window multiplies the position by this same factor to get pixels; the two must agree.
    const float placed_scale = scale * (fixed_zoom ? *fixed_zoom : 1.0f);
    const float x =
        ((m.work_left + m.work_right) / 2 - (fit.inner[0] * placed_scale + frame[0]) / 2) /
        placed_scale;
    const float y =
        ((m.work_top + m.work_bottom) / 2 - (fit.inner[1] * placed_scale + frame[1]) / 2) /
        placed_scale;
    fit.position = std::array<float, 2>{x, y};
    return fit;
}

} // namespace orlavin::shell

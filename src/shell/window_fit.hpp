#pragma once
// Fitting a window to its monitor: inner and minimum size, centred position and UI zoom from
// the monitor's work area, scale and the window frame. Pure; the shell measures the monitor.

#include <array>
#include <optional>

namespace orlavin::shell {

// A monitor as the shell measured it: work area in pixels, the content scale (pixels per
// point), and the size the window manager's frame adds (0 when unknown).
struct MonitorMetrics {
    float work_left = 0;
    float work_top = 0;
    float work_right = 0;
    float work_bottom = 0;
    float scale = 1;
    float frame_width = 0;
    float frame_height = 0;
};

struct WindowFit {
    std::array<float, 2> inner{};
    std::array<float, 2> minimum{};
    std::optional<std::array<float, 2>> position; // outer position in points, when measured
    float zoom = 1;
};

inline constexpr std::array<float, 2> main_window_inner{1100, 840};
inline constexpr std::array<float, 2> main_window_minimum{900, 540};

// The fit for the requested inner and minimum size; with `fixed_zoom` (the settings window
// uses the main window's zoom) the zoom is kept and only the sizes are fitted. Without a
// monitor the requested sizes are kept and the zoom is 1.
WindowFit fit_to_monitor(const std::optional<MonitorMetrics>& monitor, std::array<float, 2> inner,
                         std::array<float, 2> minimum, std::optional<float> fixed_zoom);

} // namespace orlavin::shell

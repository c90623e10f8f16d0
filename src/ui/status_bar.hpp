#pragma once
// The status bar at the bottom of the main window: the capture-driver, Remote Access and
// web-server buttons at the right edge and the main status text filling the rest. A click on
// the Remote Access button copies the device key; one on the web-server button starts or opens
// the LAN web server. GUI thread only, inside an ImGui frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orlavin::app {
struct DesktopApp;
class GuiContext;
} // namespace orlavin::app

namespace orlavin::ui {

// What the bar shows of the network services.
struct ServiceIndicators {
    bool remote_connected = false;
    std::vector<std::string> remote_accounts;
    std::string remote_status;
    std::optional<std::string> web_url; // the running server's local address
};

// The indicators of the application's services this frame.
ServiceIndicators service_indicators(const app::DesktopApp& app);

// Fills of the Remote Access and web-server buttons (0xRRGGBB).
std::uint32_t remote_button_fill(const ServiceIndicators& services);
std::uint32_t web_button_fill(const ServiceIndicators& services);

// The three tooltips, line breaks included.
std::string capture_driver_tooltip(bool installed);
std::string remote_tooltip(const ServiceIndicators& services, bool has_share_key);
std::string web_tooltip(const ServiceIndicators& services);

// The bar, 36 points high, with its bottom at `bottom`, from `left` over `width`.
void status_bar_ui(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx,
                   const ServiceIndicators& services, float left, float bottom, float width);

} // namespace orlavin::ui

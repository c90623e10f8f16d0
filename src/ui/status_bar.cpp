#include "ui/status_bar.hpp"

#include <algorithm>
#include <cfloat>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "app/desktop_app.hpp"
#include "services/services.hpp"
#include "services/web_control.hpp"
#include "ui/icons.hpp"
#include "ui/main_window.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace orlavin::ui {

namespace {

const ImVec2 button_size(48.0f, 36.0f);
constexpr float icon_side = 30.0f;
constexpr float item_spacing = 6.0f;
constexpr std::uint32_t connected_fill = 0x238636;
constexpr std::uint32_t no_account_fill = 0x5f4519;
constexpr std::uint32_t web_icon_colour = 0x9adcef;

bool has_share_key(const app::DesktopApp& app) {
    const app::Json& credentials = app.service.device_credentials;
    if (!credentials.is_object()) {
        return false;
    }
    auto key = credentials.find("share_key");
    return key != credentials.end() && key->is_string();
}

ImTextureID texture_of(const Texture* texture) {
    return texture ? texture->imgui_id() : nullptr;
}

// The account count over the Remote Access button, at its top right.
void paint_account_count(std::size_t count) {
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 min = ImGui::GetItemRectMin();
    const std::string text = std::to_string(count);
    ImFont* tiny = font(FontRole::Tiny);
    constexpr float size = 10.0f;
    const ImVec2 extent = tiny->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    ImGui::GetWindowDrawList()->AddText(tiny, size, ImVec2(max.x - 5.0f - extent.x, min.y + 3.0f),
                                        rgb(colours::text), text.c_str());
}

// A small browser window: its outline, the line under its title strip and two dots in it.
void paint_web_icon() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    const ImVec2 half(9.0f, 7.0f);
    const ImVec2 top_left(centre.x - half.x, centre.y - half.y);
    const ImVec2 bottom_right(centre.x + half.x, centre.y + half.y);
    const ImU32 colour = rgb(web_icon_colour);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRect(top_left, bottom_right, colour, 3.0f, ImDrawFlags_None, 1.5f);
    const float strip = top_left.y + 4.5f;
    draw->AddLine(ImVec2(top_left.x, strip), ImVec2(bottom_right.x, strip), colour, 1.5f);
    const float dot_y = top_left.y + 2.5f;
    draw->AddCircleFilled(ImVec2(top_left.x + 4.0f, dot_y), 0.8f, colour);
    draw->AddCircleFilled(ImVec2(top_left.x + 7.5f, dot_y), 0.8f, colour);
}

} // namespace

std::uint32_t remote_button_fill(const ServiceIndicators& services) {
    if (!services.remote_connected) {
        return colours::widget;
    }
    return services.remote_accounts.empty() ? no_account_fill : connected_fill;
}

std::uint32_t web_button_fill(const ServiceIndicators& services) {
    return services.web_url ? connected_fill : colours::widget;
}

std::string capture_driver_tooltip(bool installed) {
    return installed ? "Npcap / compatible capture driver is installed."
                     : "Download and install Npcap.";
}

std::string remote_tooltip(const ServiceIndicators& services, bool share_key) {
    std::string accounts;
    for (const std::string& account : services.remote_accounts) {
        if (!accounts.empty()) {
            accounts += ", ";
        }
        accounts += account;
    }
    if (accounts.empty()) {
        accounts = "No remote account";
    }
    return services.remote_status + "\n" + accounts + "\n" +
           (share_key ? "Click to copy the device key."
                      : "Click to enable Remote Access and copy the device key.");
}

std::string web_tooltip(const ServiceIndicators& services) {
    if (services.web_url) {
        return "Web server running at " + *services.web_url + "\nClick to open in your browser.";
    }
    return "Click to start the web server and copy its address.";
}

ServiceIndicators service_indicators(const app::DesktopApp& app) {
    services::RemoteIndicators remote = services::remote_indicators(app);
    ServiceIndicators indicators;
    indicators.remote_connected = remote.connected;
    indicators.remote_accounts = std::move(remote.accounts);
    indicators.remote_status = std::move(remote.status);
    indicators.web_url = services::local_server_url(app);
    return indicators;
}

void status_bar_ui(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx,
                   const ServiceIndicators& services, float left, float bottom, float width) {
    const float top = bottom - status_bar_height;
    const UiIcons* icons = app.ui_icons.get();
    const bool driver_installed = icons ? icons->capture_driver_installed : false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(item_spacing, 0.0f));

    // Laid out from the right edge leftwards.
    float x = left + width - button_size.x;
    ImGui::SetCursorScreenPos(ImVec2(x, top));
    if (icon_button("##capture-driver", texture_of(icons ? &icons->capture_driver : nullptr),
                    icon_side, button_size, rgb(colours::widget),
                    !driver_installed && !app.run_active(),
                    capture_driver_tooltip(driver_installed))) {
        app.service.npcap_dialog_open = true;
    }

    x -= item_spacing + button_size.x;
    ImGui::SetCursorScreenPos(ImVec2(x, top));
    const bool remote_clicked =
        icon_button("##remote-access", texture_of(icons ? &icons->remote_offline : nullptr),
                    icon_side, button_size, rgb(remote_button_fill(services)), true,
                    remote_tooltip(services, has_share_key(app)));
    if (!services.remote_accounts.empty()) {
        paint_account_count(services.remote_accounts.size());
    }

    x -= item_spacing + button_size.x;
    ImGui::SetCursorScreenPos(ImVec2(x, top));
    const bool web_clicked =
        filled_button("##web-server", button_size, rgb(web_button_fill(services)));
    paint_web_icon();
    item_tooltip(web_tooltip(services));

    const float label_width = std::max(x - item_spacing - left, 0.0f);
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    if (sized_label({app.main_status, FontRole::Small, rgb(colours::muted)}, label_width,
                    status_bar_height)) {
        item_tooltip(app.main_status);
    }
    ImGui::PopStyleVar();
    // After drawing, so that the frame shows one state throughout.
    if (remote_clicked) {
        services::copy_device_key(app, ctx);
    }
    if (web_clicked) {
        services::restart_web_server(app, ctx);
    }
}

} // namespace orlavin::ui

#include "ui/settings_window.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"
#include "installers/installers.hpp"
#include "remote/remote.hpp"
#include "services/services.hpp"
#include "services/web_control.hpp"
#include "ui/frame.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace orlavin::ui {

namespace {

using app::SettingsForm;
using app::SettingsTab;
using Json = nlohmann::json;

constexpr float outer_margin = 14.0f;
constexpr float footer_height = 34.0f;
constexpr float footer_gap = 10.0f;
constexpr float tab_height = 30.0f;
constexpr float row_height = 30.0f;
constexpr float toggle_height = 28.0f;
constexpr float label_width = 135.0f;
// The card's margins, its tab bar and the space under it: the body is the card minus these.
constexpr float body_allowance = 68.0f;

void vertical_space(float height) {
    ImGui::Dummy(ImVec2(0.0f, height));
}

// Remote Access as the tab's buttons drive it: they register, copy and unlink, and send no
// desktop requests. Without `ctx` it only reads (the status), so an idle frame makes no link.
remote::RemoteAccess remote_access(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx) {
    return remote::remote_access_of(app, ctx ? remote::app_desktop_link(app.service, ctx, nullptr)
                                             : nullptr);
}

float full_width() {
    return ImGui::GetContentRegionAvail().x;
}

void toggle_row(bool& value, const char* label, std::string_view tooltip = {}) {
    toggle_with_description(value, label, full_width(), toggle_height, tooltip);
}

void text_line(std::string_view text, FontRole role = FontRole::Body,
               std::uint32_t colour = colours::text, float height = 24.0f) {
    sized_label({text, role, rgb(colour)}, full_width(), height);
}

void webserver_tab(DesktopApp& app) {
    SettingsForm& form = app.settings_form;
    const std::optional<std::string> address = services::local_server_url(app);
    text_line("LAN browser address: " + address.value_or("Not running"));
    hint_line("For LAN access, allow the chosen port through Windows Firewall.\n"
              "Forwarded IPv4 connections require HTTPS and admin login.\n"
              "Self-signed certificates show a browser trust warning.");
    vertical_space(6.0f);
    toggle_row(form.web_enabled, "Enable built-in web server",
               "Serve the browser interface from this computer.");
    toggle_row(form.https, "Enable HTTPS", "Enable encrypted browser connections.");
    toggle_row(form.force_https, "Force HTTPS", "Redirect HTTP requests to HTTPS.");
    toggle_row(form.require_login, "Require Login",
               "Require an admin username and password in the browser.");
    vertical_space(6.0f);
    labelled_field_row("Insecure Port", form.http_port, false, "HTTP listening port.");
    vertical_space(4.0f);
    labelled_field_row("Secure Port", form.https_port, false, "HTTPS listening port.");
    vertical_space(4.0f);
    labelled_field_row("Admin username", form.username, false);
    vertical_space(4.0f);
    labelled_field_row("Admin password", form.password, true, "Saved when you apply settings.");
    vertical_space(4.0f);
    labelled_field_row("Certificate (PEM)", form.cert_file, false);
    vertical_space(4.0f);
    labelled_field_row("Private key (PEM)", form.key_file, false);
}

void startup_tab(DesktopApp& app) {
    SettingsForm& form = app.settings_form;
    hint_line("Applies when settings are saved.");
    vertical_space(6.0f);
    toggle_row(form.windows_startup, "Start when I sign in to Windows");
    toggle_row(form.tray, "Run in system tray / close to tray");
    toggle_row(form.start_hidden, "Start minimized to system tray on startup");
}

void output_tab(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx) {
    text_line("Report output folder", FontRole::Heading, colours::muted);
    text_line(app.output_folder);
    vertical_space(6.0f);
    if (filled_button("Change Output Folder", ImVec2(170.0f, 30.0f), rgb(colours::widget))) {
        pick_output_folder(ctx->file_dialogs(), app.output_folder);
    }
    vertical_space(6.0f);
    hint_line("Folder changes are saved immediately. Completed and stopped traces are saved "
              "here automatically.");
}

void remote_tab(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx) {
    SettingsForm& form = app.settings_form;
    const remote::RemoteStatusSnapshot snapshot =
        remote::remote_status_snapshot(remote_access(app, nullptr));
    text_line("Share this PC with your website accounts", FontRole::Heading, colours::muted);
    sized_label({"Device name", FontRole::Body, rgb(colours::muted)}, label_width, row_height);
    ImGui::SameLine();
    sized_label({form.device_name, FontRole::Body, rgb(colours::text)},
                std::max(full_width(), 0.0f), row_height);
    text_line(snapshot.status);
    std::string accounts;
    for (const std::string& account : snapshot.accounts) {
        accounts += (accounts.empty() ? "" : ", ") + account;
    }
    text_line("Connected to remote account : " + (accounts.empty() ? "None" : accounts));
    hint_line("Generate a device key and add it to your account on the website under "
              "\"My Devices\".\nSeveral accounts can use the same key.\n"
              "The key grants trace access to this PC: share it only with people you trust.");
    vertical_space(8.0f);
    const ImU32 fill = rgb(colours::widget);
    const bool busy = app.service.device_key_busy;
    if (filled_button("Generate / Regenerate Key", ImVec2(190.0f, 30.0f), fill, !busy)) {
        remote::RemoteAccess access = remote_access(app, ctx);
        remote::start_device_registration(access, form.device_name, false);
    }
    const Json& credentials = app.service.device_credentials;
    const bool has_key = credentials.is_object() && credentials.contains("share_key") &&
                         credentials["share_key"].is_string();
    ImGui::SameLine();
    if (filled_button("Copy Device Key", ImVec2(130.0f, 30.0f), fill, has_key)) {
        remote::RemoteAccess access = remote_access(app, ctx);
        remote::copy_device_key(access, form.device_name);
    }
    ImGui::SameLine();
    if (filled_button("Disable Remote Access", ImVec2(170.0f, 30.0f), fill)) {
        remote::RemoteAccess access = remote_access(app, ctx);
        if (platform::Status disabled = remote::disable_remote_access(access); !disabled) {
            form.status = disabled.error();
        }
    }
}

void updates_tab(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx) {
    SettingsForm& form = app.settings_form;
    toggle_row(form.check_updates, "Check for updates when Orlavin starts",
               "Check the Vesk update feed when Orlavin opens.");
    vertical_space(6.0f);
    if (filled_button("Check Now", ImVec2(100.0f, 30.0f), rgb(colours::widget),
                      !app.service.update_check_busy)) {
        services::start_update_check(app, ctx);
    }
    vertical_space(4.0f);
    if (!app.service.update_status.empty()) {
        text_line(app.service.update_status);
    }
    hint_line("Downloads the full Windows installer and verifies its SHA-256.\n"
              "Setup closes Orlavin and installs over the existing version.\n"
              "Reports and settings are kept; Windows asks for administrator approval.");
    vertical_space(6.0f);
    text_line("Installed version: " + installers::version_text(installers::built_in_version),
              FontRole::Body, colours::muted);
}

void settings_tab_bar(SettingsForm& form) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 0.0f));
    for (std::size_t i = 0; i < settings_tab_names.size(); ++i) {
        const std::string_view name = settings_tab_names[i];
        const bool selected = static_cast<std::size_t>(form.tab) == i;
        const std::string label = std::string(name) + "###tab-" + std::to_string(i);
        const float width =
            std::ceil(ImGui::CalcTextSize(name.data(), name.data() + name.size()).x) + 28.0f;
        if (filled_button(label.c_str(), ImVec2(width, tab_height),
                          rgb(selected ? 0x3a3a3a : colours::card))) {
            form.tab = static_cast<SettingsTab>(i);
        }
        if (i + 1 < settings_tab_names.size()) {
            ImGui::SameLine();
        }
    }
    ImGui::PopStyleVar();
}

void settings_tab_body(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx, float height) {
    // One scroll area per tab, named after it, so each keeps its own scroll position.
    const std::size_t tab = static_cast<std::size_t>(app.settings_form.tab);
    const std::string id = "settings-body-" + std::string(settings_tab_names[tab]);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    if (ImGui::BeginChild(id.c_str(), ImVec2(full_width(), std::max(height, 32.0f)), false)) {
        switch (app.settings_form.tab) {
        case SettingsTab::Webserver:
            webserver_tab(app);
            break;
        case SettingsTab::Startup:
            startup_tab(app);
            break;
        case SettingsTab::Output:
            output_tab(app, ctx);
            break;
        case SettingsTab::RemoteAccess:
            remote_tab(app, ctx);
            break;
        case SettingsTab::Updates:
            updates_tab(app, ctx);
            break;
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

void settings_footer_ui(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx) {
    constexpr float button_width = 120.0f;
    const float status_width = std::max(full_width() - button_width - 8.0f, 0.0f);
    const std::string& status = app.settings_form.status;
    if (sized_label({status, FontRole::Small, rgb(colours::muted)}, status_width, footer_height)) {
        item_tooltip(status);
    }
    ImGui::SameLine(0.0f, 8.0f);
    if (filled_button("Save Settings", ImVec2(button_width, footer_height), rgb(colours::start))) {
        save_settings_form(app, ctx);
    }
}

} // namespace

void open_settings_window(DesktopApp& app, GuiContext& ctx) {
    app::open_settings_window(app);
    SettingsForm& form = app.settings_form;
    const app::SecondWindowOptions options{std::string(settings_window_title),
                                           settings_window_inner, settings_window_minimum, true};
    if (!ctx.open_second_window(options)) {
        form.open = false;
        app.main_status = "The settings window could not be opened.";
        return;
    }
    form.open = true;
}

void close_settings_window(DesktopApp& app, GuiContext& ctx) {
    app.settings_form.open = false;
    // Nothing typed outlives the window.
    app.settings_form.password.clear();
    ctx.close_second_window();
}

void settings_viewport_ui(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx) {
    if (ctx->second_window_close_requested() ||
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        close_settings_window(app, *ctx);
        return;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(colours::panel));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(outer_margin, outer_margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoBackground; // the clear colour is its fill
    if (ImGui::Begin("##orlavin-settings", nullptr, flags)) {
        settings_panel_ui(app, ctx);
    }
    forward_redraw_request(*ctx);
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

void settings_panel_ui(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx) {
    const float card_height =
        std::max(ImGui::GetContentRegionAvail().y - footer_gap - footer_height, 100.0f);
    card_frame(false, card_height, [&] {
        settings_tab_bar(app.settings_form);
        vertical_space(10.0f);
        settings_tab_body(app, ctx, card_height - body_allowance);
    });
    vertical_space(footer_gap);
    settings_footer_ui(app, ctx);
}

bool labelled_field_row(const char* label, std::string& value, bool masked,
                        std::string_view tooltip) {
    ImGui::PushID(label);
    sized_label({label, FontRole::Body, rgb(colours::muted)}, label_width, row_height);
    item_tooltip(tooltip);
    ImGui::SameLine(0.0f, 8.0f);
    const float text = font(FontRole::Body)->FontSize * ImGui::GetIO().FontGlobalScale;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, rgb(colours::field));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(9.0f, std::max((row_height - text) * 0.5f, 3.0f)));
    ImGui::SetNextItemWidth(std::max(full_width(), 40.0f));
    const bool changed =
        ImGui::InputText("##field", &value, masked ? ImGuiInputTextFlags_Password : 0);
    if (!masked) {
        note_text(value);
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    item_tooltip(tooltip);
    ImGui::PopID();
    return changed;
}

void hint_line(std::string_view text) {
    ImGui::PushFont(font(FontRole::Small));
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(0x8a8a8a));
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + full_width());
    note_text(text);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void pick_output_folder(platform::FileDialogs& dialogs, const std::string& current) {
    platform::OpenFileOptions options;
    options.purpose = std::string(output_folder_purpose);
    options.title = "Output Folder";
    options.folder = true;
    if (!current.empty()) {
        options.start_folder = std::filesystem::path(current);
    }
    dialogs.open_file(options);
}

void save_settings_form(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx) {
    SettingsForm& form = app.settings_form;
    app::SettingsUpdate update = app::settings_update_from_form(form);
    platform::Status applied = services::apply_settings_update(
        app, std::move(update.webserver), std::move(update.startup), update.check_updates);
    if (applied) {
        form.password.clear();
        form.status = "Settings saved.";
    } else {
        form.status = applied.error();
    }
    ctx->request_repaint();
}

} // namespace orlavin::ui

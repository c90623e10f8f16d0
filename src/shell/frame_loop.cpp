#include "shell/frame_loop.hpp"

#include "app/os_integration.hpp"
#include "app/run_control.hpp"
#include "app/settings_file.hpp"
#include "app/tray_icon.hpp"
#include "app/window_state.hpp"
#include "platform/json.hpp"
#include "services/services.hpp"
#include "shell/frame_draw.hpp"
#include "shell/startup.hpp"

namespace orlavin::shell {

namespace {

using Json = nlohmann::json;
using Clock = app::Clock;

constexpr auto run_repaint = std::chrono::milliseconds(100);
constexpr auto service_repaint = std::chrono::milliseconds(200);

void first_frame(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& shared_ctx) {
    app::GuiContext& ctx = *shared_ctx;
    app::ServiceState& service = app.service;
    service.first_frame_done = true;
    service.npcap_installed = app::capture_driver_installed();
    if (platform::is_true_member(service.startup, "tray")) {
        platform::Result<std::shared_ptr<app::TrayIcon>> tray =
            service.effects.create_tray(service);
        if (!tray) {
            app.main_status = "Tray unavailable: " + tray.error();
        } else {
            service.tray_icon = std::move(tray).value();
            if (platform::is_true_member(service.startup, "start_hidden") &&
                has_startup_arg(ctx.arguments())) {
                app::hide_to_tray(app, ctx);
            }
        }
    }
    if (services::WebServerStart web = services::start_saved_web_server(app, shared_ctx);
        !web.status.ok()) {
        service.web_status = "Web server could not start: " + web.status.error();
    }
    const bool offline = has_offline_arg(ctx.arguments());
    if (service.check_updates && !offline) {
        services::start_update_check(app, shared_ctx);
    }
    if (!service.device_credentials.is_null() && !offline) {
        services::start_remote_access(app, shared_ctx);
    }
}

void web_server_restart(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& shared_ctx) {
    app::GuiContext& ctx = *shared_ctx;
    app::ServiceState& service = app.service;
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline = *service.web_restart_deadline;
    if (services::web_server_listeners_running(service) && now < deadline) {
        ctx.request_repaint_after(run_repaint);
        return;
    }
    service.web_server.reset();
    services::WebServerStart started = services::start_saved_web_server(app, shared_ctx);
    if (started.status.ok()) {
        service.web_restart_deadline.reset();
    } else if (started.address_in_use && now < deadline) {
        service.web_status = "Restarting browser server\xE2\x80\xA6";
        ctx.request_repaint_after(run_repaint);
    } else {
        service.web_restart_deadline.reset();
        service.web_status = "Web server could not start: " + started.status.error();
    }
}

void tray_action(app::DesktopApp& app, app::GuiContext& ctx) {
    std::optional<app::TrayAction> action = app.service.tray_icon->poll();
    if (!action) {
        return;
    }
    switch (*action) {
    case app::TrayAction::Open:
        app::restore_window(app, ctx);
        break;
    case app::TrayAction::StopTrace:
        if (app.run_active()) {
            app.stop_flag->store(true);
        }
        break;
    case app::TrayAction::Exit:
        app::request_exit(app, ctx);
        break;
    }
}

void capture_driver_watch(app::DesktopApp& app) {
    app::ServiceState& service = app.service;
    const Clock::time_point now = Clock::now();
    if (now < service.npcap_next_probe) {
        return;
    }
    service.npcap_next_probe = now + std::chrono::seconds(1);
    if (app::capture_driver_installed()) {
        service.npcap_installed = true;
        service.npcap_watch_until.reset();
        app.ui_icons.reset();
        app.main_status = "Npcap is installed.";
    } else if (now >= *service.npcap_watch_until) {
        service.npcap_watch_until.reset();
    }
}

void pending_installer(app::DesktopApp& app, app::GuiContext& ctx) {
    std::filesystem::path installer = std::move(*app.service.installer_to_launch);
    app.service.installer_to_launch.reset();
    if (platform::Status launched = services::launch_update_installer(app, installer);
        launched.ok()) {
        app::request_exit(app, ctx);
    } else {
        app.service.update_status = launched.error();
    }
}

void close_request(app::DesktopApp& app, app::GuiContext& ctx) {
    app::ServiceState& service = app.service;
    if (service.tray_icon && !service.exiting) {
        ctx.cancel_close();
        if (!service.hidden_to_tray) {
            app::hide_to_tray(app, ctx);
        }
    } else if (app.run_active()) {
        app.closing_after_run = true;
        app.stop_flag->store(true);
        ctx.cancel_close();
    }
}

} // namespace

void update(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& shared_ctx) {
    app::GuiContext& ctx = *shared_ctx;
    app::ServiceState& service = app.service;

    if (app.exit_requested->exchange(false)) {
        app::request_exit(app, ctx);
    }
    if (service.restore_requested) {
        service.restore_requested = false;
        app::restore_window(app, ctx);
    }
    if (!service.first_frame_done) {
        first_frame(app, shared_ctx);
    }
    if (service.web_restart_deadline) {
        web_server_restart(app, shared_ctx);
    }
    if (service.tray_icon) {
        tray_action(app, ctx);
    }
    services::drain_desktop_requests(app, shared_ctx);
    if (std::optional<app::BackgroundResult> result = service.result_receiver.try_recv()) {
        services::apply_background_result(app, std::move(*result), shared_ctx);
    }
    if (service.npcap_watch_until) {
        capture_driver_watch(app);
    }
    if (!app.run_active() && service.installer_to_launch) {
        pending_installer(app, ctx);
    }
    if (service.hidden_to_tray || service.web_server || service.remote_session ||
        service.npcap_watch_until) {
        ctx.request_repaint_after(service_repaint);
    }
    if (ctx.close_requested()) {
        close_request(app, ctx);
    }
    app::drain_run_events(app, ctx);
    if (ctx.can_draw()) {
        draw_frame(app, shared_ctx);
    }
    if (app.run_active()) {
        ctx.request_repaint_after(run_repaint);
    }
}

void on_exit(app::DesktopApp& app, app::GuiContext& ctx) {
    app.service.tray_icon.reset();
    ctx.hide_window();
    app::save_app_settings(app);
    if (app.service.remote_session) {
        services::go_offline(app);
    }
}

} // namespace orlavin::shell

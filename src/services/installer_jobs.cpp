// The installers' jobs as the desktop starts them: each job thread hands its one result to the
// background-result channel and wakes the frame loop, which applies it.

#include "installers/installers.hpp"
#include "services/services.hpp"

namespace orlavin::services {

namespace {

// What a job thread keeps to reach the GUI thread.
struct Delivery {
    platform::Sender<app::BackgroundResult> sender;
    std::shared_ptr<app::GuiContext> ctx;

    void operator()(app::BackgroundResult result) {
        sender.send(std::move(result));
        ctx->request_repaint();
    }
};

// The installers' view of the desktop: the configured account service and the state's tools.
installers::Environment environment(const app::ServiceState& service) {
    installers::Environment env = installers::default_environment();
    env.tools = service.package_tools;
    return env;
}

} // namespace

void start_update_check(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    app::ServiceState& service = app.service;
    installers::start_update_check(
        {service.update_check_busy, service.update_status}, environment(service),
        [deliver = Delivery{service.result_sender, ctx}](auto result) mutable {
            deliver(app::results::UpdateCheck{std::move(result)});
        });
}

void start_installer_download(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx,
                              bool is_update) {
    app::ServiceState& service = app.service;
    installers::start_installer_download(
        {service.installer_download_busy, service.update_status}, is_update,
        service.available_update, installers::installers_folder(service.settings_folder),
        environment(service),
        [deliver = Delivery{service.result_sender, ctx}](auto result, bool update) mutable {
            deliver(app::results::InstallerDownload{std::move(result), update});
        });
}

void start_npcap_launch(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx,
                        const std::filesystem::path& installer) {
    installers::start_capture_tool_launch(
        installer, environment(app.service),
        [deliver = Delivery{app.service.result_sender, ctx}](platform::Status launched) mutable {
            deliver(app::results::NpcapLaunch{std::move(launched)});
        });
}

platform::Status launch_update_installer(app::DesktopApp& app,
                                         const std::filesystem::path& installer) {
    return installers::launch_installer(environment(app.service), installer, true);
}

} // namespace orlavin::services

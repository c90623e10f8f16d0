#include "remote/app_binding.hpp"

#include <utility>

namespace orlavin::remote {

namespace {

class AppDesktopLink final : public DesktopLink {
public:
    AppDesktopLink(platform::Sender<app::BackgroundResult> results,
                   std::shared_ptr<app::GuiContext> ctx, DesktopDispatch dispatch)
        : results_(std::move(results)), ctx_(std::move(ctx)), dispatch_(std::move(dispatch)) {}

    platform::Result<Json> dispatch(const std::string& action, const Json& params) override {
        if (!dispatch_) {
            return platform::fail("Desktop is busy.");
        }
        return dispatch_(action, params);
    }

    void request_repaint() override {
        if (ctx_) {
            ctx_->request_repaint();
        }
    }

    void send_device_key(platform::Result<Json> credentials, bool copy_key) override {
        // A closed channel means the program is ending; the outcome has no one to go to.
        (void)results_.send(app::results::DeviceKey{std::move(credentials), copy_key});
    }

    void set_clipboard_text(const std::string& text) override {
        if (ctx_) {
            ctx_->set_clipboard_text(text);
        }
    }

private:
    platform::Sender<app::BackgroundResult> results_;
    std::shared_ptr<app::GuiContext> ctx_;
    DesktopDispatch dispatch_;
};

} // namespace

std::shared_ptr<DesktopLink> app_desktop_link(const app::ServiceState& service,
                                              std::shared_ptr<app::GuiContext> ctx,
                                              DesktopDispatch dispatch) {
    return std::make_shared<AppDesktopLink>(service.result_sender, std::move(ctx),
                                            std::move(dispatch));
}

std::shared_ptr<DesktopLink> app_desktop_link(const app::ServiceState& service,
                                              std::shared_ptr<app::GuiContext> ctx) {
    DesktopDispatch dispatch = [requests = service.request_sender, ctx](const std::string& action,
                                                                        const Json& params) {
        return app::dispatch_to_desktop(requests, action, params, ctx);
    };
    return app_desktop_link(service, std::move(ctx), std::move(dispatch));
}

const RemoteEnvironment& remote_environment_of(const app::ServiceState& service) {
    return service.remote_environment ? *service.remote_environment : default_remote_environment();
}

RemoteAccess remote_access_of(app::DesktopApp& app, std::shared_ptr<DesktopLink> link) {
    return remote_access_of(app, std::move(link), remote_environment_of(app.service));
}

RemoteAccess remote_access_of(app::DesktopApp& app, std::shared_ptr<DesktopLink> link,
                              const RemoteEnvironment& env) {
    app::ServiceState& s = app.service;
    return RemoteAccess{env,
                        s.settings_folder,
                        s.device_credentials,
                        s.remote_error,
                        s.device_key_busy,
                        s.remote_session,
                        app.main_status,
                        std::move(link)};
}

} // namespace orlavin::remote

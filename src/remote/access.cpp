#include "remote/access.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os_error.hpp"
#include "remote/credentials.hpp"

namespace orlavin::remote {

namespace {

constexpr const char* invalid_registration = "Invalid registration response.";

bool has_string(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string();
}

// A thread that must start: without it the feature would silently do nothing.
template <typename Body>
void spawn_detached(Body body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

} // namespace

const RemoteEnvironment& default_remote_environment() {
    static const RemoteEnvironment env;
    return env;
}

Json load_device_credentials(const RemoteEnvironment& env,
                             const std::filesystem::path& settings_folder) {
    platform::Result<Json> loaded =
        load_credentials(settings_folder / credentials_file_name, env.keys);
    return loaded ? std::move(*loaded) : Json();
}

platform::Result<Json> register_device(const RemoteEnvironment& env, Json credentials,
                                       const std::filesystem::path& settings_folder,
                                       const std::string& device_name) {
    if (!has_string(credentials, "token")) {
        DeviceResult registered =
            device_api(env.service, "register", {{"name", device_name}}, std::nullopt);
        if (!registered.ok()) {
            return platform::fail(registered.failure().message);
        }
        if (!has_string(registered.value(), "token")) {
            return platform::fail(invalid_registration);
        }
        credentials = std::move(registered.value());
    }
    const std::string token = credentials["token"].get<std::string>();
    DeviceResult share = device_api(env.service, "share-key", Json::object(), token);
    if (!share.ok()) {
        return platform::fail(share.failure().message);
    }
    const Json& reply = share.value();
    credentials["share_key"] =
        reply.is_object() && reply.contains("share_key") ? reply["share_key"] : Json();
    if (!has_string(credentials, "token") || !has_string(credentials, "share_key")) {
        return platform::fail(invalid_registration);
    }
    if (platform::Status saved =
            save_credentials(settings_folder / credentials_file_name, credentials, env.keys);
        !saved) {
        return platform::fail(saved.error());
    }
    return credentials;
}

void start_device_registration(RemoteAccess& access, const std::string& device_name,
                               bool copy_key) {
    if (access.registration_busy) {
        return;
    }
    access.registration_busy = true;
    access.message = "Generating device key\u2026";
    spawn_detached([env = access.env, credentials = access.credentials,
                    folder = access.settings_folder, device_name, copy_key,
                    desktop = access.desktop]() mutable {
        platform::Result<Json> outcome =
            register_device(env, std::move(credentials), folder, device_name);
        desktop->send_device_key(std::move(outcome), copy_key);
        desktop->request_repaint();
    });
}

void apply_device_key(RemoteAccess& access, platform::Result<Json> credentials, bool copy_key) {
    access.registration_busy = false;
    if (!credentials) {
        access.message = credentials.error();
        if (copy_key) {
            access.main_status = "Could not enable Remote Access: " + credentials.error();
        }
        return;
    }
    access.credentials = std::move(*credentials);
    access.message.clear();
    if (!access.session || access.session->ended()) {
        start_remote_access(access);
    }
    if (copy_key && has_string(access.credentials, "share_key")) {
        access.desktop->set_clipboard_text(access.credentials["share_key"].get<std::string>());
        access.main_status = "Remote Access enabled. Device key copied.";
    }
}

platform::Status disable_remote_access(RemoteAccess& access) {
    if (access.registration_busy) {
        return platform::fail("Wait for device registration to finish.");
    }
    std::error_code ec;
    std::filesystem::remove(access.settings_folder / credentials_file_name, ec);
    if (ec) {
        return platform::fail(platform::os_error_text(ec.value()));
    }
    if (access.session) {
        access.session->stop();
        access.session.reset();
    }
    access.message = "Remote access disabled.";
    std::optional<std::string> old_token;
    if (has_string(access.credentials, "token")) {
        old_token = access.credentials["token"].get<std::string>();
    }
    access.credentials = nullptr;
    if (old_token) {
        unlink_device_thread(access.env.service, std::move(*old_token));
    }
    return {};
}

void unlink_device_thread(const AccountService& service, std::string token) {
    spawn_detached([service, token = std::move(token)] {
        (void)device_api(service, "unlink", Json::object(), token);
    });
}

void copy_device_key(RemoteAccess& access, const std::string& device_name) {
    if (has_string(access.credentials, "share_key")) {
        access.desktop->set_clipboard_text(access.credentials["share_key"].get<std::string>());
        access.main_status = "Device key copied.";
    } else if (!access.registration_busy) {
        start_device_registration(access, device_name, true);
        access.main_status = "Enabling Remote Access\u2026";
    }
}

void start_remote_access(RemoteAccess& access) {
    SessionOptions options{access.env.service, access.env.clock};
    auto started = start_remote_session(access.credentials, access.desktop, std::move(options));
    if (!started) {
        access.message = started.error();
        return;
    }
    access.session = std::move(*started); // the old session, if any, stops as it is dropped
}

RemoteStatusSnapshot remote_status_snapshot(const std::shared_ptr<RemoteSession>& session,
                                            const std::string& message,
                                            const std::string& service_host) {
    RemoteStatusSnapshot snapshot;
    if (!session) {
        snapshot.status = !message.empty() ? message : "Not connected to " + service_host;
        return snapshot;
    }
    RemoteStatus::View view = session->status().snapshot();
    snapshot.accounts = std::move(view.accounts);
    snapshot.connected = view.connected;
    snapshot.status = !message.empty() ? message : std::move(view.status);
    return snapshot;
}

RemoteStatusSnapshot remote_status_snapshot(const RemoteAccess& access) {
    return remote_status_snapshot(access.session, access.message, access.env.service.host);
}

} // namespace orlavin::remote

#pragma once
// The device side of Remote Access on the GUI thread: registration (a device token and the
// share key that links the PC to an account), unlinking, starting the session from stored
// credentials, applying a registration's outcome, and the status the GUI and browser show.
// Everything here acts on the service state through RemoteAccess, on the GUI thread only;
// the registration and unlink threads own copies of what they need.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/protected_data.hpp"
#include "platform/result.hpp"
#include "remote/device_api.hpp"
#include "remote/session.hpp"

namespace orlavin::remote {

using Json = nlohmann::json;

// Where Remote Access talks to and keeps its secrets; tests put their own in place.
struct RemoteEnvironment {
    AccountService service = configured_account_service();
    platform::ProtectionKeys keys = platform::default_protection_keys();
    std::shared_ptr<WorkerClock> clock = system_worker_clock();
};

// The program's environment, made on first use.
const RemoteEnvironment& default_remote_environment();

// The members of the application state that Remote Access reads and writes, and the desktop
// it reaches.
struct RemoteAccess {
    const RemoteEnvironment& env;
    const std::filesystem::path& settings_folder;
    Json& credentials;       // null when the PC is not registered
    std::string& message;    // the Remote Access message (registration failures and progress)
    bool& registration_busy; // the "device key" busy flag
    std::shared_ptr<RemoteSession>& session;
    std::string& main_status; // the main window's status line
    // Needed by everything that starts a thread or copies; remote_status_snapshot only reads.
    std::shared_ptr<DesktopLink> desktop;
};

// account.bin of the settings folder, read at start; JSON null when it cannot be had.
Json load_device_credentials(const RemoteEnvironment& env,
                             const std::filesystem::path& settings_folder);

// The registration job's work (its thread's body before sending the result): a "register"
// unless the credentials already hold a token, then a fresh "share-key", then account.bin.
platform::Result<Json> register_device(const RemoteEnvironment& env, Json credentials,
                                       const std::filesystem::path& settings_folder,
                                       const std::string& device_name);

// Starts the registration thread unless one runs; it ends by sending its outcome through
// DesktopLink::send_device_key.
void start_device_registration(RemoteAccess& access, const std::string& device_name, bool copy_key);

// Applies a registration's outcome on the GUI thread (the DeviceKey background result).
void apply_device_key(RemoteAccess& access, platform::Result<Json> credentials, bool copy_key);

// Deletes account.bin, ends the session and unlinks the device at the service (best effort).
platform::Status disable_remote_access(RemoteAccess& access);

// POSTs "unlink" with the old token on a thread of its own; the outcome is dropped.
void unlink_device_thread(const AccountService& service, std::string token);

// Copies the share key to the clipboard, or starts a registration that copies it.
void copy_device_key(RemoteAccess& access, const std::string& device_name);

// Starts a session from the stored credentials, replacing (and so stopping) the kept one.
void start_remote_access(RemoteAccess& access);

struct RemoteStatusSnapshot {
    std::vector<std::string> accounts;
    bool connected = false;
    std::string status;
};

// What the status bar, the settings window and the browser state show of Remote Access.
RemoteStatusSnapshot remote_status_snapshot(const RemoteAccess& access);
// The same from its parts, for readers that hold the application state read-only: the kept
// session (or none), the Remote Access message and the account service's host.
RemoteStatusSnapshot remote_status_snapshot(const std::shared_ptr<RemoteSession>& session,
                                            const std::string& message,
                                            const std::string& service_host);

} // namespace orlavin::remote

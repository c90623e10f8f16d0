#pragma once
// Updates and installers: the account service's update listing, verified downloads of the
// program's Debian package, the TCP traceroute tool from Debian's archive, and the detached
// install of either. The long steps run on short-lived job threads that own their inputs and
// hand one result back through a callback; nothing here touches the GUI state.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/service_state.hpp"
#include "diagnostics/tools.hpp"
#include "platform/result.hpp"
#include "platform/version.hpp"

namespace orlavin::installers {

using Version = std::array<std::uint32_t, 3>;

// The version of this build.
inline constexpr Version built_in_version{platform::version_major, platform::version_minor,
                                          platform::version_patch};

// Exactly three parts separated by ".", each an unsigned 32-bit decimal number.
std::optional<Version> parse_version(std::string_view text);
// "1.8.7"
std::string version_text(const Version& version);

// An available update: version, package file name and its SHA-256 in lower-case hex.
using UpdateInfo = app::UpdateInfo;

// The package file name of `version` for this platform: "orlavin_" + version + "_amd64.deb".
std::string package_file_name(const Version& version);

// Limits of the downloads.
inline constexpr std::size_t listing_limit = 16384;
inline constexpr std::uint64_t update_limit = 256ULL * 1024 * 1024;
inline constexpr std::uint64_t capture_tool_limit = 16ULL * 1024 * 1024;
inline constexpr std::size_t download_block = 64 * 1024;

// The Debian package of the TCP traceroute tool.
inline constexpr std::string_view capture_tool_package = "tcptraceroute";

// The texts of the failures, shown to the user as they are.
namespace texts {
inline constexpr std::string_view feed_unavailable = "Vesk update feed is unavailable.";
inline constexpr std::string_view listing_too_large = "Update listing is too large.";
inline constexpr std::string_view no_valid_installer =
    "No valid Vesk installer in the update listing.";
inline constexpr std::string_view listing_inconsistent =
    "The update checksum listing is inconsistent.";
inline constexpr std::string_view no_installer =
    "The official download did not return an installer.";
inline constexpr std::string_view over_limit = "Installer exceeds the download limit.";
inline constexpr std::string_view not_a_package = "The installer is not a Debian package.";
inline constexpr std::string_view checksum_failed = "Installer checksum verification failed.";
inline constexpr std::string_view no_install_folder = "Cannot determine the installation folder.";
inline constexpr std::string_view not_installed_from_package =
    "Install the Vesk preview with its setup program before applying an automatic update.";
inline constexpr std::string_view launch_failed = "Installer launch was cancelled or failed.";
} // namespace texts

// What the checks and installs reach outside the process; tests replace each part.
struct Environment {
    std::string account_origin; // the account service, "https://host[:port]"
    // Extra CAs for the HTTPS client; none means the configured bundle.
    std::optional<std::string> ca_bundle;
    diagnostics::PackageTools tools;  // dpkg-query, apt-get, apt-cache, pkexec
    std::filesystem::path executable; // the running program; empty when unknown
    std::chrono::milliseconds listing_time_limit{std::chrono::seconds(15)};
    std::chrono::milliseconds download_time_limit{std::chrono::seconds(300)};
};

// The environment of the running program: the configured account service and CA bundle, the
// system's package tools and this executable.
Environment default_environment();

// The folder that downloaded installers are kept in: "installers" in the settings folder.
std::filesystem::path installers_folder(const std::filesystem::path& settings_folder);

// Reads an update listing: an optional UTF-8 byte-order mark, lines split at "\n" with a
// trailing "\r" dropped; a line counts when it holds exactly a 64-digit hexadecimal digest and
// this platform's package name for a version. The newest version, when it is above `current`.
platform::Result<std::optional<UpdateInfo>> read_update_listing(std::string_view listing,
                                                                const Version& current);

// Fetches origin + "/downloads/SHA256.txt" and reads it against the built-in version.
platform::Result<std::optional<UpdateInfo>> check_for_update(const Environment& env);

// Whether `head` (the first bytes of a file) starts a Debian package: an ar archive whose first
// member is "debian-binary".
bool looks_like_debian_package(std::string_view head);

// Downloads `url` into a new file of `folder` in blocks of 64 KiB, hashing each as it comes;
// checks the limit, the package form and the digest, and only then names it `file_name` there
// (replacing an older one). Until then the file has no name (or a ".tmp" one where the file
// system cannot make unnamed files), and on every failure it is gone.
platform::Result<std::filesystem::path>
download_verified(const Environment& env, const std::string& url, const std::string& file_name,
                  std::uint64_t limit, std::string_view expected_sha256,
                  const std::filesystem::path& folder);

// The archive's SHA-256 of the package file `file_name` in `apt-cache show` output (the record
// whose Filename ends in it), lower-case; none when no record names it.
std::optional<std::string> archive_digest(std::string_view records, std::string_view file_name);

// Fetches the TCP traceroute tool's package from Debian's archive (apt-get download, into a
// ".tmp" folder of `folder`), checks its size, form and the archive's digest, and moves it
// into `folder`. On every failure nothing of it is left; what a killed fetch left is removed
// by the next one.
platform::Result<std::filesystem::path> fetch_capture_tool(const Environment& env,
                                                           const std::filesystem::path& folder);

// The update package (is_update with `update`) or the TCP traceroute tool's package, stored
// and verified in `folder`.
platform::Result<std::filesystem::path> download_installer(const Environment& env, bool is_update,
                                                           const std::optional<UpdateInfo>& update,
                                                           const std::filesystem::path& folder);

// Starts the install of a stored package: detached `pkexec apt-get install -y PATH`. An update
// is refused unless the running program belongs to the installed "orlavin" package.
platform::Status launch_installer(const Environment& env, const std::filesystem::path& package,
                                  bool is_update);

// Where a job thread hands its one result; called on that thread, which then ends.
using UpdateCheckDone = std::function<void(platform::Result<std::optional<UpdateInfo>>)>;
using DownloadDone = std::function<void(platform::Result<std::filesystem::path>, bool is_update)>;
using LaunchDone = std::function<void(platform::Status)>;

// The state a start touches, owned by the caller's thread.
struct JobState {
    bool& busy;
    std::string& update_status;
};

// Starts the update check on its own thread unless one runs: sets the busy flag and the status
// "Checking for updates…". False when it was already busy.
bool start_update_check(JobState state, Environment env, UpdateCheckDone done);

// Starts a download on its own thread unless one runs: sets the busy flag and the status
// "Downloading update…" or "Downloading verified Npcap installer…". False when busy.
bool start_installer_download(JobState state, bool is_update, std::optional<UpdateInfo> update,
                              std::filesystem::path folder, Environment env, DownloadDone done);

// Starts the TCP traceroute tool's install on its own thread.
void start_capture_tool_launch(std::filesystem::path package, Environment env, LaunchDone done);

} // namespace orlavin::installers

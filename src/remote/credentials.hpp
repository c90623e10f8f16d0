#pragma once
// The device credentials in account.bin: compact JSON with sorted keys, protected so that only
// this user on this computer can read it, replaced atomically. Any thread; the program reads
// the file once at start and only the registration thread writes it.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/protected_data.hpp"
#include "platform/result.hpp"

namespace orlavin::remote {

using Json = nlohmann::json;

inline constexpr const char* credentials_file_name = "account.bin";

// Protects (or, with `unprotect`, opens) bytes for this user and computer; 4 GiB or more is
// refused with "Device credentials too large.".
platform::Result<std::string> protect_transform(std::string_view bytes, bool unprotect,
                                                const platform::ProtectionKeys& keys);

// The credentials JSON of `path`, or why it cannot be had (missing, damaged, another user's).
platform::Result<Json> load_credentials(const std::filesystem::path& path,
                                        const platform::ProtectionKeys& keys);

// Writes `credentials` as `path` through a ".tmp" file and a rename; on any failure the old
// file stays as it was.
platform::Status save_credentials(const std::filesystem::path& path, const Json& credentials,
                                  const platform::ProtectionKeys& keys);

} // namespace orlavin::remote

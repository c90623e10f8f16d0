#include "remote/credentials.hpp"

#include <cstdint>

#include "platform/temp_files.hpp"
#include "remote/device_api.hpp"

namespace orlavin::remote {

namespace {

constexpr std::uint64_t max_protected_bytes = std::uint64_t{1} << 32;

} // namespace

platform::Result<std::string> protect_transform(std::string_view bytes, bool unprotect,
                                                const platform::ProtectionKeys& keys) {
    if (bytes.size() >= max_protected_bytes) {
        return platform::fail("Device credentials too large.");
    }
    return unprotect ? platform::unprotect_data(bytes, keys) : platform::protect_data(bytes, keys);
}

platform::Result<Json> load_credentials(const std::filesystem::path& path,
                                        const platform::ProtectionKeys& keys) {
    auto reader = platform::open_for_reading(path);
    if (!reader) {
        return platform::fail(reader.error());
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        auto n = reader->read(buffer, sizeof buffer);
        if (!n) {
            return platform::fail(n.error());
        }
        if (*n == 0) {
            break;
        }
        bytes.append(buffer, *n);
        if (bytes.size() >= max_protected_bytes) {
            break; // refused below without reading the rest
        }
    }
    auto plain = protect_transform(bytes, true, keys);
    if (!plain) {
        return platform::fail(plain.error());
    }
    ParsedJson parsed = parse_service_json(*plain);
    if (!parsed.value) {
        return platform::fail(parsed.error);
    }
    return std::move(*parsed.value);
}

platform::Status save_credentials(const std::filesystem::path& path, const Json& credentials,
                                  const platform::ProtectionKeys& keys) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty() || !path.has_filename()) {
        return platform::fail("Invalid credentials path.");
    }
    const std::string text = credentials.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto protected_bytes = protect_transform(text, false, keys);
    if (!protected_bytes) {
        return platform::fail(protected_bytes.error());
    }
    return platform::replace_file_atomically(folder, path.filename().string(), *protected_bytes,
                                             0600);
}

} // namespace orlavin::remote

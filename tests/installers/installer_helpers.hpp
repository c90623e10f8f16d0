#pragma once
// Helpers of the installer tests: fake package tools (small shell scripts written into the
// test's own folder, each recording its arguments, so a test sees exactly what would have been
// run), the environment that points at a test HTTPS service, and folder listings.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/tools.hpp"
#include "installers/installers.hpp"
#include "support/https_service.hpp"
#include "support/test_support.hpp"

namespace orlavin::test {

// Writes an executable shell script `name` with `body` into `folder`; its path.
inline std::filesystem::path write_script(const std::filesystem::path& folder,
                                          const std::string& name, const std::string& body) {
    const std::filesystem::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// The records of the fakes' calls: one line per call, the arguments joined by spaces.
inline std::string records(const std::filesystem::path& file) {
    return read_file(file);
}

// Tools that all fail loudly until a test puts a fake in place, so that nothing real runs.
inline diagnostics::PackageTools refusing_tools(const std::filesystem::path& folder) {
    const std::filesystem::path refuse =
        write_script(folder, "refuse", "echo \"unexpected call: $0 $*\" >&2\nexit 97\n");
    return {refuse.string(), refuse.string(), refuse.string(), refuse.string()};
}

// An environment whose account service is `service`, trusted through its own CA.
inline installers::Environment environment_for(const FakeHttpsService& service) {
    installers::Environment env;
    env.account_origin = service.origin();
    env.ca_bundle = service.ca_file().string();
    return env;
}

// The names in a folder, ".tmp" files included, sorted; empty when it does not exist.
inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace orlavin::test

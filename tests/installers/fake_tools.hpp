#pragma once
// Fake package tools for the installer tests: small shell scripts written into the test's own
// folder, each recording its arguments, so a test sees exactly what would have been run.

#include <filesystem>
#include <fstream>
#include <string>

#include "diagnostics/tools.hpp"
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

} // namespace orlavin::test

#pragma once
// Fakes of the package tools for the tests of the built package: what dpkg-query says once the
// package is installed, and a pkexec that only records what it was asked to run.

#include <filesystem>
#include <string>

#include "installer_helpers.hpp"

namespace orlavin::test {

// A dpkg-query in `folder` whose -S answers from the file list of `package`.
inline std::filesystem::path write_package_owner_query(const std::filesystem::path& folder,
                                                       const std::filesystem::path& package) {
    return write_script(folder, "dpkg-query",
                        "[ \"$1\" = -S ] || exit 2\n"
                        "if dpkg-deb --contents '" +
                            package.string() +
                            "' | grep -q \" \\.$2\\$\"; then echo \"orlavin: $2\"; exit 0; fi\n"
                            "echo \"dpkg-query: no path found matching pattern $2\" >&2\n"
                            "exit 1\n");
}

// A pkexec in `folder` that writes its arguments as one line to `record`, the file appearing
// whole, and runs nothing.
inline std::filesystem::path write_recording_pkexec(const std::filesystem::path& folder,
                                                    const std::filesystem::path& record) {
    return write_script(folder, "pkexec",
                        "echo \"$*\" > '" + record.string() + ".part'\nmv '" + record.string() +
                            ".part' '" + record.string() + "'\n");
}

} // namespace orlavin::test

#pragma once
// Bytes of small Debian packages for the installer tests: an ar archive with "debian-binary"
// first, as dpkg-deb writes it.

#include <string>
#include <string_view>

namespace orlavin::test {

// One ar member: its 60-byte header, the data and the padding to an even length.
inline std::string ar_member(std::string_view name, std::string_view data) {
    std::string header(60, ' ');
    header.replace(0, name.size(), name);
    header.replace(16, 1, "0");
    header.replace(40, 3, "644");
    const std::string size = std::to_string(data.size());
    header.replace(48, size.size(), size);
    header.replace(58, 2, "`\n");
    std::string member = header + std::string(data);
    if (data.size() % 2 != 0) {
        member += '\n';
    }
    return member;
}

// A package-shaped file of about `payload_size` bytes.
inline std::string debian_package_bytes(std::size_t payload_size = 100, char fill = 'x') {
    return "!<arch>\n" + ar_member("debian-binary", "2.0\n") +
           ar_member("control.tar.xz", std::string(payload_size, fill));
}

} // namespace orlavin::test

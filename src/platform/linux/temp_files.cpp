#include "platform/temp_files.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace orlavin::platform {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int name_attempts = 64;

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

std::string path_error(const std::string& error, const std::filesystem::path& path) {
    return error + " at path \"" + path.string() + "\"";
}

// Opens a new file named ".tmp" + six random characters in `folder`; -1 and errno on failure.
int create_named(const std::filesystem::path& folder, int flags, unsigned mode,
                 std::filesystem::path& path) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        path = folder / (".tmp" + random_alphanumeric(6));
        const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

} // namespace

std::string random_alphanumeric(std::size_t count) {
    std::string text;
    text.reserve(count);
    while (text.size() < count) {
        std::array<std::uint8_t, 32> bytes{};
        random_bytes(bytes);
        for (std::uint8_t b : bytes) {
            // 248 = 4 × 62: dropping the top values keeps every character equally likely.
            if (b < 248 && text.size() < count) {
                text += alphabet[b % alphabet.size()];
            }
        }
    }
    return text;
}

Status replace_file_atomically(const std::filesystem::path& folder, const std::string& name,
                               std::string_view bytes, unsigned mode) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return fail(os_error_text(ec.value()));
    }
    std::filesystem::path temp;
    int fd = create_named(folder, O_WRONLY, mode, temp);
    if (fd < 0) {
        return fail(last_os_error());
    }
    Status written = write_all(fd, bytes);
    if (written.ok() && ::fsync(fd) != 0) {
        written = fail(last_os_error());
    }
    if (::close(fd) != 0 && written.ok()) {
        written = fail(last_os_error());
    }
    if (!written.ok()) {
        ::unlink(temp.c_str());
        return written;
    }
    const std::filesystem::path target = folder / name;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const std::string error = last_os_error();
        ::unlink(temp.c_str());
        return fail("failed to persist temporary file: " + error);
    }
    // The rename is only durable once the folder entry is on disk too.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<std::size_t> FileReader::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return fail(last_os_error());
        }
    }
}

Result<FileReader> open_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(last_os_error());
    }
    return FileReader(fd);
}

Result<TempFile> TempFile::create() {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return fail(os_error_text(ec.value()));
    }
    std::filesystem::path path;
    const int fd = create_named(folder, O_RDWR | O_APPEND, 0600, path);
    if (fd < 0) {
        return fail(last_os_error());
    }
    return TempFile(fd, std::move(path));
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile() {
    release();
}

void TempFile::release() {
    if (fd_.valid()) {
        ::unlink(path_.c_str());
        fd_.reset();
    }
}

Status TempFile::append(std::string_view bytes) {
    Status done = write_all(fd_.get(), bytes);
    if (!done.ok()) {
        return fail(path_error(done.error(), path_));
    }
    return {};
}

Result<FileReader> TempFile::open_reader() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(path_error(last_os_error(), path_));
    }
    return FileReader(fd);
}

Result<AnonymousFile> AnonymousFile::create() {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return fail(os_error_text(ec.value()));
    }
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return AnonymousFile(fd);
    }
    // File systems without O_TMPFILE: a named file that loses its name at once.
    std::filesystem::path path;
    fd = create_named(folder, O_RDWR, 0600, path);
    if (fd < 0) {
        return fail(last_os_error());
    }
    ::unlink(path.c_str());
    return AnonymousFile(fd);
}

Status AnonymousFile::write_at(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote =
            ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
        offset += static_cast<std::uint64_t>(wrote);
    }
    return {};
}

Status AnonymousFile::read_exact_at(std::uint64_t offset, char* buffer, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd_.get(), buffer + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_os_error());
        }
        if (got == 0) {
            return fail("failed to fill whole buffer");
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

} // namespace orlavin::platform

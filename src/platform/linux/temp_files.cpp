#include "platform/temp_files.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <dirent.h>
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

std::string folder_error(const std::string& error, const std::filesystem::path& folder) {
    return error + " in a temporary file in \"" + folder.string() + "\"";
}

bool is_alphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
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

// The same, relative to an open folder; the name chosen is left in `name`.
int create_named_at(int dir, int flags, unsigned mode, std::string& name) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        name = ".tmp" + random_alphanumeric(6);
        const int fd = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// A file in `folder` that no name reaches: O_TMPFILE, else a named file unlinked at once (a
// file system without O_TMPFILE support). -1 and errno on failure.
int create_unnamed(const std::filesystem::path& folder, int flags) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | flags | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    std::filesystem::path path;
    const int named = create_named(folder, flags, 0600, path);
    if (named >= 0) {
        ::unlink(path.c_str());
    }
    return named;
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

bool is_temp_file_name(std::string_view name) {
    if (name.size() != 10 || !name.starts_with(".tmp")) {
        return false;
    }
    for (char c : name.substr(4)) {
        if (!is_alphanumeric(c)) {
            return false;
        }
    }
    return true;
}

void remove_stale_temp_files(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_file_name(entry->d_name)) {
            continue;
        }
        // Only regular files: a folder or link of that name is not one of ours.
        struct stat info {};
        if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            ::unlinkat(dir_fd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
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
        const ssize_t got = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset_));
        if (got >= 0) {
            offset_ += static_cast<std::uint64_t>(got);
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
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return fail(os_error_text(ec.value()));
    }
    const int fd = create_unnamed(folder, O_RDWR | O_APPEND);
    if (fd < 0) {
        return fail(folder_error(last_os_error(), folder));
    }
    return TempFile(fd, std::move(folder));
}

Status TempFile::append(std::string_view bytes) {
    Status done = write_all(fd_.get(), bytes);
    if (!done.ok()) {
        return fail(folder_error(done.error(), folder_));
    }
    return {};
}

Result<FileReader> TempFile::open_reader() const {
    // The reader reads at offsets of its own, so sharing the open file is enough.
    const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return fail(folder_error(last_os_error(), folder_));
    }
    return FileReader(fd);
}

Result<AnonymousFile> AnonymousFile::create() {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return fail(os_error_text(ec.value()));
    }
    const int fd = create_unnamed(folder, O_RDWR);
    if (fd < 0) {
        return fail(last_os_error());
    }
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

Result<NewFile> NewFile::create(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return fail(os_error_text(ec.value()));
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return fail(last_os_error());
    }
    // No O_EXCL: an unnamed file made with it could never be given a name.
    int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    std::string temp_name;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // This file system cannot make unnamed files.
        fd = create_named_at(dir, O_WRONLY, 0666, temp_name);
    }
    if (fd < 0) {
        const std::string error = last_os_error();
        ::close(dir);
        return fail(error);
    }
    return NewFile(dir, fd, std::move(temp_name));
}

NewFile::~NewFile() {
    if (!published_ && !temp_name_.empty() && dir_.valid()) {
        ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
    }
}

Status NewFile::write(std::string_view bytes) {
    return write_all(fd_.get(), bytes);
}

Status NewFile::sync() {
    if (::fsync(fd_.get()) != 0) {
        return fail(last_os_error());
    }
    return {};
}

Result<NewFile::Publish> NewFile::publish(const std::string& name) {
    int rc = 0;
    if (temp_name_.empty()) {
        // The documented way to give an O_TMPFILE file a name without privileges; linkat never
        // replaces an existing name.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        rc = ::linkat(AT_FDCWD, self.c_str(), dir_.get(), name.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        rc =
            ::renameat2(dir_.get(), temp_name_.c_str(), dir_.get(), name.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: a hard link refuses an existing name too.
            rc = ::linkat(dir_.get(), temp_name_.c_str(), dir_.get(), name.c_str(), 0);
            if (rc == 0) {
                ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
            }
        }
    }
    if (rc != 0) {
        if (errno == EEXIST) {
            return Publish::NameTaken;
        }
        return fail(last_os_error());
    }
    published_ = true;
    temp_name_.clear();
    // The new name is only durable once the folder entry is on disk too.
    ::fsync(dir_.get());
    return Publish::Done;
}

} // namespace orlavin::platform

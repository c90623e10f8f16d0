#pragma once
// Files the desktop keeps for itself: random names, atomic replacement of a settings file,
// named temporary files that vanish with their owner, and anonymous sample files.
// Every call is made on the thread that owns the object; none is shared between threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace orlavin::platform {

// `count` random characters from A-Z, a-z and 0-9, from the system's random source.
std::string random_alphanumeric(std::size_t count);

// Replaces `folder`/`name` with `bytes` so that a reader sees the old file or the new one,
// never a part: the folder is created with its parents, a ".tmp" + six characters file is
// written there (created with `mode`), flushed to disk, renamed over the target, and the
// folder is flushed. On failure the temporary file is removed and the old file stays.
// Errors are the system's text; a failed rename reads "failed to persist temporary file: ...".
Status replace_file_atomically(const std::filesystem::path& folder, const std::string& name,
                               std::string_view bytes, unsigned mode = 0600);

// A readable byte stream over an open file descriptor (owned, closed on drop).
class FileReader {
public:
    explicit FileReader(int fd) : fd_(fd) {}

    // Up to `size` bytes into `buffer`; 0 at the end of the file.
    Result<std::size_t> read(char* buffer, std::size_t size);

private:
    UniqueFd fd_;
};

// Opens an existing file for reading.
Result<FileReader> open_for_reading(const std::filesystem::path& path);

// A file under the system's temporary folder named ".tmp" + six random characters, open for
// reading and writing, deleted when the object is dropped.
class TempFile {
public:
    static Result<TempFile> create();

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }

    // Appends all of `bytes` (interrupted writes are retried). The error names the path.
    Status append(std::string_view bytes);

    // A fresh read handle that starts at the beginning, whatever was written since.
    Result<FileReader> open_reader() const;

private:
    TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void release();

    UniqueFd fd_;
    std::filesystem::path path_;
};

// A temporary file without a name (O_TMPFILE, or created and unlinked at once): the system
// frees it when the handle closes. Reads and writes are at explicit offsets.
class AnonymousFile {
public:
    static Result<AnonymousFile> create();

    // Writes all of `bytes` at `offset`.
    Status write_at(std::uint64_t offset, std::string_view bytes);
    // Reads exactly `size` bytes at `offset`; a short file is an error.
    Status read_exact_at(std::uint64_t offset, char* buffer, std::size_t size) const;

private:
    explicit AnonymousFile(int fd) : fd_(fd) {}

    UniqueFd fd_;
};

} // namespace orlavin::platform

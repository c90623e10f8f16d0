#pragma once
// Files the desktop keeps for itself: random names, atomic replacement of a settings file,
// removal of temporary files a killed save left behind, unnamed lane and sample files, and new
// files that get their name only once they are whole.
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

// Whether `name` is one of ours: ".tmp" and six characters from A-Z, a-z and 0-9.
bool is_temp_file_name(std::string_view name);

// Removes the regular files in `folder` named like our temporary files (nothing else): what a
// save killed between creating its temporary file and the rename left there. Missing folder or
// files that cannot be removed are left as they are.
void remove_stale_temp_files(const std::filesystem::path& folder);

// A readable byte stream over an open file descriptor (owned, closed on drop). Reads at its own
// offset, so readers sharing one open file do not disturb each other.
class FileReader {
public:
    explicit FileReader(int fd) : fd_(fd) {}

    // Up to `size` bytes into `buffer`; 0 at the end of the file.
    Result<std::size_t> read(char* buffer, std::size_t size);

private:
    UniqueFd fd_;
    std::uint64_t offset_ = 0;
};

// Opens an existing file for reading.
Result<FileReader> open_for_reading(const std::filesystem::path& path);

// A file in the system's temporary folder without a name there (O_TMPFILE, or a ".tmp" + six
// characters file unlinked at once), open for reading and writing: the system frees it when
// the object is dropped or the process dies, however it dies.
class TempFile {
public:
    static Result<TempFile> create();

    // The folder the file lives in, for messages.
    const std::filesystem::path& folder() const { return folder_; }

    // Appends all of `bytes` (interrupted writes are retried). The error names the folder.
    Status append(std::string_view bytes);

    // A fresh read handle that starts at the beginning, whatever was written since.
    Result<FileReader> open_reader() const;

private:
    TempFile(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}

    UniqueFd fd_;
    std::filesystem::path folder_;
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

// A new file written in `folder` that has no name there until publish() gives it one, so a
// failed write, a crash or a kill never leaves a partial file under a real name. Unnamed
// (O_TMPFILE) where the file system allows; elsewhere a ".tmp" + six characters file that the
// move to its name takes away. Dropped unpublished, the file is removed.
class NewFile {
public:
    // Creates `folder` with its parents; the file is made with mode 0666 less the umask.
    static Result<NewFile> create(const std::filesystem::path& folder);

    NewFile(NewFile&& other) noexcept = default;
    NewFile& operator=(NewFile&& other) noexcept = delete;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // Appends all of `bytes`; the system's error text on failure.
    Status write(std::string_view bytes);
    // Flushes the contents to disk, so the name never points at a file still being filled.
    Status sync();

    enum class Publish { Done, NameTaken };
    // Gives the file the name `name` in its folder unless a file of that name exists (then
    // NameTaken and nothing changes; another name may be tried). Any other failure is the
    // system's error text.
    Result<Publish> publish(const std::string& name);

private:
    NewFile(int dir, int fd, std::string temp_name)
        : dir_(dir), fd_(fd), temp_name_(std::move(temp_name)) {}

    UniqueFd dir_;
    UniqueFd fd_;
    std::string temp_name_; // empty for an unnamed file
    bool published_ = false;
};

} // namespace orlavin::platform

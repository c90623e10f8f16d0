/*
 * Finds, downloads, checks and launches Debian packages, both for updates of this program and for
 * a capture tool that comes through the system's package tools. For an update, check_for_update
 * turns a checksum listing into an UpdateInfo, download_installer passes its file name and digest
 * to download_verified, and launch_installer starts the installation. The capture tool takes the
 * path through fetch_capture_tool, which compares the fetched file with the package records.
 * Failures travel upwards as texts in Result or Status. The functions that start jobs run this
 * blocking work on detached threads and deliver the outcome through a done callback, so each job
 * owns its inputs.
 */
#include "installers/installers.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "diagnostics/runners.hpp"
#include "platform/config.hpp"
#include "platform/desktop_os.hpp"
#include "platform/http_client.hpp"
#include "platform/random.hpp"
#include "platform/temp_files.hpp"
#include "platform/utf8.hpp"

namespace orlavin::installers {

namespace {

using platform::fail;
using platform::Result;
using platform::Status;

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
constexpr std::string_view ar_magic = "!<arch>\n";
// Together with the 8 bytes of ar_magic this makes 68 bytes, the amount of file head that both
// readers below collect and that looks_like_debian_package needs.
constexpr std::size_t ar_header_size = 60;

// SHA-256 fed piece by piece.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
    }
    void update(std::string_view bytes) {
        EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
    }
    // The digest as 64 lower-case hexadecimal digits.
    std::string hex() {
        // Room for the largest digest OpenSSL knows; EVP_DigestFinal_ex sets size to the 32 bytes
        // SHA-256 really fills, and only those are printed.
        std::uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        // Finishes the context, so hex may be called once, after the last update.
        EVP_DigestFinal_ex(ctx_.get(), digest, &size);
        return platform::hex_lower(std::span<const std::uint8_t>(digest, size));
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// Compares ASCII characters directly, so the result depends neither on the locale nor on the sign
// of char for bytes above 0x7F.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Runs of white space count as one separator, and a blank line gives no fields. The views point
// into the caller's text, which has to outlive them.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) {
            ++i;
        }
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

// The lines of `text` split at "\n", each without a trailing "\r".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The <= lets the piece after the last line feed through even when it is empty: "a\n" gives
    // "a" and "", and an empty text gives one empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Accepts exactly 64 hexadecimal digits and lowers A to F, because digests are later compared as
// plain strings with the lower-case output of Sha256::hex.
std::optional<std::string> lower_hex_digest(std::string_view text) {
    if (text.size() != 64) {
        return std::nullopt;
    }
    std::string digest(text);
    for (char& c : digest) {
        if (platform::hex_digit_value(c) < 0) {
            return std::nullopt;
        }
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return digest;
}

// The version in a package name "orlavin_" + version + "_amd64.deb".
std::optional<Version> package_version(std::string_view name) {
    constexpr std::string_view prefix = "orlavin_";
    constexpr std::string_view suffix = "_amd64.deb";
    // The length test stops prefix and suffix from sharing characters. "orlavin_amd64.deb" has 17
    // characters and passes both other tests by using its one underscore twice; without the test,
    // 17 - 8 - 10 would wrap around.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return std::nullopt;
    }
    return parse_version(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// Meant for text that already failed is_valid_utf8: it steps over whole sequences until one has
// length 0, and i is then the byte offset of the first bad one.
std::string utf8_error(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t invalid = 0;
        const std::size_t length = platform::utf8_sequence_length(text, i, invalid);
        if (length == 0) {
            break;
        }
        i += length;
    }
    return "The update listing is not UTF-8 text (invalid byte at offset " + std::to_string(i) +
           ").";
}

// Lets callers append a path that starts with "/" without doubling the slash.
std::string trim_origin(std::string origin) {
    while (!origin.empty() && origin.back() == '/') {
        origin.pop_back();
    }
    return origin;
}

// A tool run to its end: whether it exited with 0, and everything it wrote with the runner's
// notes.
struct ToolRun {
    bool ok = false;
    std::string output;
};

ToolRun run_tool(const diagnostics::ToolCommand& command,
                 const std::filesystem::path& folder = {}) {
    // Stays false for the whole call, so a tool started here is not ended through the stop flag.
    const run::StopFlag never{false};
    ToolRun run;
    const diagnostics::CommandOutcome outcome = diagnostics::run_command(
        command.program, command.args, never, command.limit,
        [&](std::string piece) { run.output += piece; }, {}, folder);
    // Every other outcome becomes a plain false; the reason, if there is one, is found in the
    // collected output.
    run.ok = outcome == diagnostics::CommandOutcome::Succeeded;
    return run;
}

// The last line of a tool's output that says something, for a failure text; the runner's own
// bracketed notes only when the tool wrote nothing.
std::string last_line(std::string_view output) {
    std::string_view line;
    for (std::string_view candidate : lines_of(output)) {
        const bool note = candidate.starts_with('[');
        // A text line replaces whatever was kept, while a bracketed note replaces only nothing or
        // another note. "E: no network" followed by "[exit 100]" therefore yields "E: no network".
        if (!split_fields(candidate).empty() && (!note || line.empty() || line.starts_with('['))) {
            line = candidate;
        }
    }
    while (!line.empty() && is_space(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && is_space(line.back())) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// Follows symbolic links, so a link to a program counts. One execute bit of the three is enough;
// whether the current user may run the file is not asked.
bool is_executable_file(const std::filesystem::path& path) {
    using std::filesystem::perms;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::is_regular_file(status) &&
           (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
               perms::none;
}

// A folder named ".tmp" + six random characters, removed with its contents when dropped.
class TempFolder {
public:
    static Result<TempFolder> create_in(const std::filesystem::path& parent) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return fail(ec.message());
        }
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::filesystem::path path = parent / (".tmp" + platform::random_alphanumeric(6));
            // Returns false without an error when the folder already exists, which means the
            // random name is taken and another is tried. A real error ends the loop at once.
            if (std::filesystem::create_directory(path, ec)) {
                return TempFolder(std::move(path));
            }
            if (ec) {
                return fail(ec.message());
            }
        }
        return fail("No free name for a temporary folder in " + parent.string() + ".");
    }
    // The moved-from object is left with an empty path, which its destructor skips. Otherwise the
    // folder would be deleted while the new owner still uses it.
    TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder() {
        if (!path_.empty()) {
            // The error code form keeps remove_all from throwing out of the destructor; a failed
            // removal goes unreported.
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Reads the first bytes and the digest of a whole file, in blocks of 64 KiB.
struct FileFacts {
    std::string head;
    std::string sha256;
};

// Reads to the end in a fixed block, so memory use does not grow with the file. An empty file
// succeeds with an empty head, which the package test then refuses.
Result<FileFacts> read_file_facts(const std::filesystem::path& path) {
    Result<platform::FileReader> reader = platform::open_for_reading(path);
    if (!reader) {
        return fail(reader.error());
    }
    FileFacts facts;
    Sha256 hash;
    std::string block(download_block, '\0');
    for (;;) {
        Result<std::size_t> got = reader->read(block.data(), block.size());
        if (!got) {
            return fail(got.error());
        }
        if (*got == 0) {
            break;
        }
        const std::string_view piece(block.data(), *got);
        // A read may return less than asked for, so the head can take several: after a first read
        // of 40 bytes the next one adds 28 to reach 68.
        if (facts.head.size() < ar_magic.size() + ar_header_size) {
            facts.head.append(
                piece.substr(0, ar_magic.size() + ar_header_size - facts.head.size()));
        }
        hash.update(piece);
    }
    facts.sha256 = hash.hex();
    return facts;
}

// A download in progress: the body goes through a 64 KiB block that is hashed and written
// when full, so the digest is ready as soon as the last byte is in.
class Download {
public:
    Download(const std::filesystem::path& folder, std::uint64_t limit)
        : folder_(folder), limit_(limit) {
        block_.reserve(download_block);
    }

    // Returning false asks the client to end the transfer; failure_ is set first each time, so
    // finish can give the reason.
    bool piece(std::string_view bytes) {
        // The folder and the file are made once an answer is in: a refused request leaves
        // nothing behind.
        if (!file_) {
            Result<platform::NewFile> file = platform::NewFile::create(folder_);
            if (!file) {
                failure_ = file.error();
                return false;
            }
            file_.emplace(std::move(file).value());
        }
        received_ += bytes.size();
        // Tested before the bytes are stored. A body of exactly limit_ bytes passes, and one byte
        // more fails.
        if (received_ > limit_) {
            failure_ = std::string(texts::over_limit);
            return false;
        }
        while (!bytes.empty()) {
            // With 65000 bytes in the 65536-byte block, a piece of 1000 is cut: 536 bytes fill the
            // block, it is flushed, and the other 464 start the next one.
            const std::size_t take = std::min(bytes.size(), download_block - block_.size());
            block_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (block_.size() == download_block && !flush()) {
                return false;
            }
        }
        return true;
    }

    // After the transfer: the verified file renamed to `file_name`, or the failure.
    Result<std::filesystem::path> finish(const platform::HttpResponse& answer,
                                         std::string_view expected, const std::string& file_name) {
        // Comes first because a transfer that piece ended can also show up as a failed answer, and
        // the more exact reason would be lost.
        if (failure_) {
            return fail(*failure_);
        }
        if (!answer.ok() || answer.status != 200) {
            return fail(std::string(texts::no_installer));
        }
        // A 200 answer with an empty body never created a file. This test also guards the uses of
        // file_ below.
        if (!file_) {
            return fail(std::string(texts::not_a_package));
        }
        // Writes the last, partly filled block. It has to come before the two checks below: for a
        // body under 64 KiB, neither head_ nor hash_ has seen a byte until now.
        if (!flush()) {
            return fail(*failure_);
        }
        if (!looks_like_debian_package(head_)) {
            return fail(std::string(texts::not_a_package));
        }
        // Needs expected in lower case, the form lower_hex_digest produces.
        if (hash_.hex() != expected) {
            return fail(std::string(texts::checksum_failed));
        }
        // The content is synced before the file gets its final name, and that name is given only
        // after both checks have passed.
        if (Status synced = file_->sync(); !synced.ok()) {
            return fail(synced.error());
        }
        // An older download of the same name gives way to the verified one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // An outcome other than Done is taken to mean that the name is in use: the first round
            // removes the old file and the second tries again.
            Result<platform::NewFile::Publish> named = file_->publish(file_name);
            if (!named) {
                return fail(named.error());
            }
            if (*named == platform::NewFile::Publish::Done) {
                return folder_ / file_name;
            }
            // Not examined, since a file that could not be removed shows itself when the next
            // publish is not Done either.
            std::error_code ec;
            std::filesystem::remove(folder_ / file_name, ec);
        }
        return fail("The older download " + (folder_ / file_name).string() +
                    " could not be replaced.");
    }

private:
    // Needs file_ to be set unless the block is empty. On false, failure_ holds the reason, which
    // finish relies on when it dereferences it.
    bool flush() {
        if (block_.empty()) {
            return true;
        }
        if (head_.size() < ar_magic.size() + ar_header_size) {
            head_.append(std::string_view(block_).substr(0, ar_magic.size() + ar_header_size -
                                                                head_.size()));
        }
        hash_.update(block_);
        if (Status wrote = file_->write(block_); !wrote.ok()) {
            failure_ = wrote.error();
            return false;
        }
        block_.clear();
        return true;
    }

    std::filesystem::path folder_;
    std::uint64_t limit_;
    std::uint64_t received_ = 0;
    std::optional<platform::NewFile> file_; // dropped, and so gone, unless published
    // The first reason for giving up; once set, finish returns it and publishes nothing.
    std::optional<std::string> failure_;
    std::string block_;
    std::string head_;
    Sha256 hash_;
};

// Runs `job` on a detached thread; when no thread can be started, `failed` gets the reason on
// this thread, so the caller still receives its one result.
template <typename Job, typename Failed>
void start_job(Job job, Failed failed) {
    try {
        // Nobody waits for a detached thread, so the job has to own whatever it uses after this
        // call returns.
        std::thread(std::move(job)).detach();
    } catch (const std::system_error& error) {
        failed(error.what());
    }
}

} // namespace

std::optional<Version> parse_version(std::string_view text) {
    Version version{};
    std::size_t part = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view digits = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The first test catches a surplus part before it could be written past the end of
        // version; the second catches empty text, doubled dots and a trailing dot.
        if (part == version.size() || digits.empty()) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after each digit, so value is at most 4294967295 before the next
            // multiplication and the 64-bit arithmetic cannot overflow. 4294967296 is refused.
            if (value > 0xFFFFFFFFULL) {
                return std::nullopt;
            }
        }
        version[part++] = static_cast<std::uint32_t>(value);
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (part != version.size()) {
        return std::nullopt;
    }
    return version;
}

std::string version_text(const Version& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
           std::to_string(version[2]);
}

// Builds the same form that package_version takes apart; change the two together.
std::string package_file_name(const Version& version) {
    return "orlavin_" + version_text(version) + "_amd64.deb";
}

std::filesystem::path installers_folder(const std::filesystem::path& settings_folder) {
    return settings_folder / "installers";
}

// Has three outcomes: a failure for an unusable listing, an empty optional when nothing newer than
// current is offered, and otherwise the newest package.
Result<std::optional<UpdateInfo>> read_update_listing(std::string_view listing,
                                                      const Version& current) {
    if (!platform::is_valid_utf8(listing)) {
        return fail(utf8_error(listing));
    }
    // Without this step the mark would stick to the digest in the first line, and that line would
    // be skipped as malformed.
    if (listing.starts_with(utf8_bom)) {
        listing.remove_prefix(utf8_bom.size());
    }
    std::map<Version, UpdateInfo> offered;
    bool inconsistent = false;
    for (std::string_view line : lines_of(listing)) {
        const std::vector<std::string_view> fields = split_fields(line);
        // Lines that do not fit are passed over rather than refused, so the listing may also name
        // other files.
        if (fields.size() != 2) {
            continue;
        }
        std::optional<std::string> digest = lower_hex_digest(fields[0]);
        std::optional<Version> version = package_version(fields[1]);
        if (!digest || !version) {
            continue;
        }
        UpdateInfo info{*version, std::string(fields[1]), std::move(*digest)};
        // try_emplace keeps the first entry for a version. The same line twice does no harm, but a
        // second entry with another digest or file name, such as 1.02.3 beside 1.2.3, marks the
        // listing as inconsistent.
        auto [it, inserted] = offered.try_emplace(*version, info);
        if (!inserted && it->second != info) {
            inconsistent = true;
        }
    }
    if (offered.empty()) {
        return fail(std::string(texts::no_valid_installer));
    }
    // Two different packages for one version mean the listing cannot be trusted at all.
    if (inconsistent) {
        return fail(std::string(texts::listing_inconsistent));
    }
    // The map is sorted by version, so its last entry is the highest. Parts compare as numbers,
    // which puts 1.10.0 above 1.9.5.
    const UpdateInfo& newest = offered.rbegin()->second;
    if (newest.version > current) {
        return std::optional<UpdateInfo>(newest);
    }
    return std::optional<UpdateInfo>();
}

Result<std::optional<UpdateInfo>> check_for_update(const Environment& env) {
    platform::HttpRequest request;
    request.url = trim_origin(env.account_origin) + "/downloads/SHA256.txt";
    request.timeout = env.listing_time_limit;
    request.max_body_bytes = listing_limit;
    request.ca_bundle = env.ca_bundle;
    const platform::HttpResponse answer = platform::http_request(request);
    // A 200 answer that broke the size limit is let through here, so that the next test can report
    // it with its own text.
    if (answer.status != 200 ||
        (!answer.ok() && answer.failure != platform::HttpFailure::TooLarge)) {
        return fail(std::string(texts::feed_unavailable));
    }
    if (!answer.ok()) {
        return fail(std::string(texts::listing_too_large));
    }
    return read_update_listing(answer.body, built_in_version);
}

bool looks_like_debian_package(std::string_view head) {
    // An ar archive's members start with a 60-byte header whose first 16 bytes are the name.
    if (!head.starts_with(ar_magic) || head.size() < ar_magic.size() + ar_header_size) {
        return false;
    }
    // The name field is padded with spaces to 16 bytes: "debian-binary" plus three spaces, or
    // "debian-binary/" plus two in the GNU form. Both come down to the same name.
    std::string_view name = head.substr(ar_magic.size(), 16);
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    // GNU ar ends member names with '/'.
    if (name.ends_with('/')) {
        name.remove_suffix(1);
    }
    // A Debian package has this member first. The two closing bytes sit at offset 58 of the
    // header, bytes 66 and 67 of the file, which the length test above has made sure exist.
    return name == "debian-binary" && head.substr(ar_magic.size() + 58, 2) == "`\n";
}

Result<std::filesystem::path> download_verified(const Environment& env, const std::string& url,
                                                const std::string& file_name, std::uint64_t limit,
                                                std::string_view expected_sha256,
                                                const std::filesystem::path& folder) {
    Download download(folder, limit);
    platform::HttpRequest request;
    request.url = url;
    request.timeout = env.download_time_limit;
    // The limit is the download's own, with its own text; the client only must not stop first.
    request.max_body_bytes = static_cast<std::size_t>(limit) + 1;
    request.ca_bundle = env.ca_bundle;
    // Blocks until the transfer is over, so the callback may refer to the local download object.
    const platform::HttpResponse answer = platform::http_request_streaming(
        request, [&](std::string_view piece) { return download.piece(piece); });
    return download.finish(answer, expected_sha256, file_name);
}

// Returns the digest of the first record whose file name matches and whose digest is well formed.
// A matching record with a malformed digest does not end the search.
std::optional<std::string> archive_digest(std::string_view records, std::string_view file_name) {
    // Records are blocks of "Key: value" lines separated by blank lines.
    std::string_view filename;
    std::string_view sha256;
    std::optional<std::string> found;
    auto end_record = [&] {
        if (!found && !sha256.empty()) {
            // Records give a path inside the archive, while file_name is a bare name, so only the
            // part after the last slash is compared.
            const std::size_t slash = filename.rfind('/');
            const std::string_view base =
                slash == std::string_view::npos ? filename : filename.substr(slash + 1);
            if (base == file_name) {
                found = lower_hex_digest(sha256);
            }
        }
        // Cleared at each record's end, so that a digest can never be paired with the file name of
        // another record.
        filename = {};
        sha256 = {};
    };
    for (std::string_view line : lines_of(records)) {
        const std::vector<std::string_view> fields = split_fields(line);
        if (fields.empty()) {
            end_record();
            continue;
        }
        if (fields.size() == 2 && fields[0] == "Filename:") {
            filename = fields[1];
        } else if (fields.size() == 2 && fields[0] == "SHA256:") {
            sha256 = fields[1];
        }
    }
    // The last record may end without a blank line. If one did follow, both fields are already
    // empty and this call does nothing.
    end_record();
    return found;
}

Result<std::filesystem::path> fetch_capture_tool(const Environment& env,
                                                 const std::filesystem::path& folder) {
    // What a fetch that was killed half-way left behind; only one fetch runs at a time.
    std::error_code ec;
    // When the folder does not exist yet, the error code form yields an empty range and the fetch
    // goes on.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // is_directory follows symbolic links, so links are excluded by a test of their own and
        // only real folders are swept away.
        if (platform::is_temp_file_name(entry.path().filename().string()) &&
            entry.is_directory(ec) && !entry.is_symlink(ec)) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
    // Placed inside folder so that the rename at the end stays within one directory tree. Every
    // early return below drops temp and the fetched files with it.
    Result<TempFolder> temp = TempFolder::create_in(folder);
    if (!temp) {
        return fail(temp.error());
    }
    // apt-get checks what it fetches against the archive's signed index; the checks below
    // make sure that what is handed to the installer is that file.
    const ToolRun fetched = run_tool(
        diagnostics::package_download_command(env.tools, capture_tool_package), temp->path());
    if (!fetched.ok) {
        const std::string detail = last_line(fetched.output);
        return fail("The TCP traceroute package could not be downloaded" +
                    (detail.empty() ? std::string(".") : ": " + detail));
    }
    std::vector<std::filesystem::path> packages;
    for (const auto& entry : std::filesystem::directory_iterator(temp->path(), ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ".deb") {
            packages.push_back(entry.path());
        }
    }
    // With no package there is nothing to install, and with several it would be unclear which one
    // was asked for.
    if (packages.size() != 1) {
        return fail(std::string(texts::no_installer));
    }
    const std::filesystem::path& package = packages.front();
    const std::uintmax_t size = std::filesystem::file_size(package, ec);
    if (ec) {
        return fail(ec.message());
    }
    // Tested before the file is read, so an oversized one is not hashed first.
    if (size > capture_tool_limit) {
        return fail(std::string(texts::over_limit));
    }
    Result<FileFacts> facts = read_file_facts(package);
    if (!facts) {
        return fail(facts.error());
    }
    if (!looks_like_debian_package(facts->head)) {
        return fail(std::string(texts::not_a_package));
    }
    const ToolRun records =
        run_tool(diagnostics::package_records_command(env.tools, capture_tool_package));
    const std::string file_name = package.filename().string();
    // A failed records query is treated like a missing digest: without something to compare with,
    // the package is refused.
    const std::optional<std::string> expected =
        records.ok ? archive_digest(records.output, file_name) : std::nullopt;
    if (!expected || *expected != facts->sha256) {
        return fail(std::string(texts::checksum_failed));
    }
    const std::filesystem::path target = folder / file_name;
    // On Linux this replaces an older file of the same name in one step. The package leaves the
    // temporary folder here and so survives its removal.
    std::filesystem::rename(package, target, ec);
    if (ec) {
        return fail("failed to persist temporary file: " + ec.message());
    }
    return target;
}

// Without is_update, the update argument is ignored and the capture tool is fetched.
Result<std::filesystem::path> download_installer(const Environment& env, bool is_update,
                                                 const std::optional<UpdateInfo>& update,
                                                 const std::filesystem::path& folder) {
    if (!is_update) {
        return fetch_capture_tool(env, folder);
    }
    if (!update) {
        return fail(std::string(texts::no_installer));
    }
    return download_verified(env,
                             trim_origin(env.account_origin) + "/downloads/" + update->file_name,
                             update->file_name, update_limit, update->sha256, folder);
}

Status launch_installer(const Environment& env, const std::filesystem::path& package,
                        bool is_update) {
    if (is_update) {
        if (env.executable.empty()) {
            return fail(std::string(texts::no_install_folder));
        }
        // Only a program that the package manager installed can be replaced by its package;
        // dpkg-query answers "orlavin: /usr/bin/orlavin" for it.
        const ToolRun owner =
            run_tool(diagnostics::package_owner_command(env.tools, env.executable));
        // Compared with whole output lines, so a longer path that merely starts with this one does
        // not match, and other lines in the output do no harm.
        const std::string expected = "orlavin: " + env.executable.string();
        const std::vector<std::string_view> lines = lines_of(owner.output);
        if (!owner.ok || std::find(lines.begin(), lines.end(), expected) == lines.end()) {
            return fail(std::string(texts::not_installed_from_package));
        }
    }
    // pkexec runs under setsid, which starts whatever it is given: a missing pkexec has to be
    // told here.
    if (!is_executable_file(env.tools.pkexec)) {
        return fail(std::string(texts::launch_failed));
    }
    const diagnostics::ToolCommand install =
        diagnostics::package_install_command(env.tools, package);
    // Success means that the installer was started; how the installation ends is not known here.
    if (!platform::spawn_detached(install.program, install.args).ok()) {
        return fail(std::string(texts::launch_failed));
    }
    return {};
}

// Returns false without calling done when a job is already under way. After true, done receives
// the result, normally on the job's thread; when no thread could be started, it has already run on
// the caller's thread before this function returns.
bool start_update_check(JobState state, Environment env, UpdateCheckDone done) {
    if (state.busy) {
        return false;
    }
    // Set before the job starts, because done may run before start_job returns. The functions here
    // only set this flag and never clear it.
    state.busy = true;
    state.update_status = "Checking for updates\xE2\x80\xA6";
    // The job takes a copy of done rather than moving it, so the failure handler below can still
    // call the original. That handler may capture by reference, since it runs only inside
    // start_job.
    start_job([env = std::move(env), done] { done(check_for_update(env)); },
              [&](std::string error) { done(fail(std::move(error))); });
    return true;
}

// Follows the same rules as start_update_check, and passes is_update on to done so that the
// receiver knows which kind of download ended.
bool start_installer_download(JobState state, bool is_update, std::optional<UpdateInfo> update,
                              std::filesystem::path folder, Environment env, DownloadDone done) {
    if (state.busy) {
        return false;
    }
    state.busy = true;
    state.update_status = is_update ? "Downloading update\xE2\x80\xA6"
                                    : "Downloading verified Npcap installer\xE2\x80\xA6";
    start_job([is_update, update = std::move(update), folder = std::move(folder),
               env = std::move(env),
               done] { done(download_installer(env, is_update, update, folder), is_update); },
              [&](std::string error) { done(fail(std::move(error)), is_update); });
    return true;
}

// Does not look at the busy flag or set it. Passing false skips the package owner test, which
// concerns only updates of this program.
void start_capture_tool_launch(std::filesystem::path package, Environment env, LaunchDone done) {
    start_job([package = std::move(package), env = std::move(env),
               done] { done(launch_installer(env, package, false)); },
              [&](std::string error) { done(fail(std::move(error))); });
}

Environment default_environment() {
    Environment env;
    env.account_origin = platform::config().account_origin;
    Result<std::filesystem::path> exe = platform::executable_path();
    // If the path cannot be found, executable stays empty, and launch_installer refuses updates
    // for that reason; the capture tool can still be installed.
    if (exe) {
        env.executable = *exe;
    }
    return env;
}

} // namespace orlavin::installers

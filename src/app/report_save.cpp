/*
 * Drains the combined report stream either into memory, up to a limit, or into a file in the
 * output folder. Both ways begin with open_report_reader and pass its error on, for instance when
 * no run has been made. Reading into memory leaves the app untouched, while saving records its
 * outcome in report_save_failed and main_status.
 */
#include <array>

#include "app/desktop_app.hpp"
#include "app/report_files.hpp"
#include "diagnostics/report_file.hpp"
#include "platform/utf8.hpp"

namespace orlavin::app {

namespace {

void report_save_failure(DesktopApp& app, const std::string& error) {
    app.report_save_failed = true;
    app.main_status = "Could not save report: " + error +
                      ". Choose a writable folder in Settings \xE2\x86\x92 Output.";
}

} // namespace

platform::Result<std::string> read_report_text(const DesktopApp& app, std::string_view too_large) {
    platform::Result<std::unique_ptr<ReportStream>> reader = open_report_reader(app);
    if (!reader) {
        return platform::fail(reader.error());
    }
    std::istream& in = **reader;
    std::string bytes;
    std::array<char, 64 * 1024> chunk{};
    // Ends at the end of the report, on a read error or one byte past the limit, whichever comes
    // first.
    while (bytes.size() <= report_memory_limit && in) {
        const std::size_t wanted = std::min(chunk.size(), report_memory_limit + 1 - bytes.size());
        in.read(chunk.data(), static_cast<std::streamsize>(wanted));
        // A short last read puts the stream in a failed state but still delivers bytes; gcount
        // tells how many, so they are kept.
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Only badbit marks a read error. Testing for failure in general would also reject the normal
    // end of the stream.
    if (in.bad()) {
        const std::string& error = (*reader)->error();
        return platform::fail(error.empty() ? "The report could not be read." : error);
    }
    if (bytes.size() > report_memory_limit) {
        return platform::fail(std::string(too_large));
    }
    // The limit counts the raw bytes; replacing invalid sequences afterwards can make the text
    // longer.
    return platform::to_valid_utf8(bytes);
}

platform::Result<std::string> report_for_browser(const DesktopApp& app) {
    return read_report_text(app, "Report exceeds 16 MiB.");
}

bool save_report(DesktopApp& app) {
    platform::Result<std::unique_ptr<ReportStream>> reader = open_report_reader(app);
    if (!reader) {
        report_save_failure(app, reader.error());
        return false;
    }
    platform::Result<std::filesystem::path> written =
        diagnostics::write_report_file(app.output_folder, app.public_ip, app.run_label, **reader);
    if (!written) {
        report_save_failure(app, written.error());
        return false;
    }
    app.report_save_failed = false;
    const std::string path = written->string();
    if (app.last_operation == run::Operation::Trace) {
        // The flag belongs to the last run and is replaced only by the next start_run, so saving
        // again later still tells a stopped run from a finished one.
        app.main_status = std::string(app.stop_flag->load() ? "Stopped" : "Finished") + " (" +
                          std::to_string(app.command_failures) +
                          " command errors/skips). Saved: " + path;
    } else {
        app.main_status = "Saved: " + path;
    }
    return true;
}

} // namespace orlavin::app

#include "app/desktop_app.hpp"
#include "app/report_files.hpp"
#include "diagnostics/report_file.hpp"

namespace orlavin::app {

namespace {

void report_save_failure(DesktopApp& app, const std::string& error) {
    app.report_save_failed = true;
    app.main_status = "Could not save report: " + error +
                      ". Choose a writable folder in Settings \xE2\x86\x92 Output.";
}

} // namespace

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
        app.main_status = std::string(app.stop_flag->load() ? "Stopped" : "Finished") + " (" +
                          std::to_string(app.command_failures) +
                          " command errors/skips). Saved: " + path;
    } else {
        app.main_status = "Saved: " + path;
    }
    return true;
}

} // namespace orlavin::app

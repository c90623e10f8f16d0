/*
 * Brings a saved report back into the form. import_report_file cleans the path and reads a bounded
 * number of bytes; import_report_text checks the size, decodes and parses. The form is written
 * only after all of that has succeeded, so a failed import leaves it as it was.
 */
#include "diagnostics/report_import.hpp"

#include <algorithm>
#include <vector>

#include "app/desktop_app.hpp"
#include "app/report_files.hpp"
#include "platform/temp_files.hpp"
#include "targets/targets.hpp"

namespace orlavin::app {

namespace {

// Strips whole runs of quotes at each end, matched or not; a text of nothing but quotes becomes
// empty.
std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

platform::Status import_report_file(DesktopApp& app, const std::string& path) {
    const std::string name(trim_quotes(targets::trim_white_space(path)));
    platform::Result<platform::FileReader> reader = platform::open_for_reading(name);
    if (!reader) {
        return platform::fail(reader.error());
    }
    // One byte past the limit is enough to tell that the file is too large.
    std::string bytes;
    std::vector<char> chunk(64 * 1024);
    while (bytes.size() <= report_import_limit) {
        // The request shrinks near the limit: with 8,388,600 bytes held it asks for 9, so the
        // total stops at 8,388,609, one past the limit. It stays at least 1 while the loop runs,
        // so a read of zero means the end of the file.
        const std::size_t want = std::min(chunk.size(), report_import_limit + 1 - bytes.size());
        platform::Result<std::size_t> got = reader->read(chunk.data(), want);
        if (!got) {
            return platform::fail(got.error());
        }
        if (*got == 0) {
            break;
        }
        bytes.append(chunk.data(), *got);
    }
    return import_report_text(app, bytes);
}

platform::Status import_report_text(DesktopApp& app, std::string_view bytes) {
    // Tested here as well as bounded in the file loop, because bytes can also arrive without a
    // file.
    if (bytes.size() > report_import_limit) {
        return platform::fail("Report exceeds 8 MiB.");
    }
    platform::Result<diagnostics::ReportImport> imported =
        diagnostics::parse_report_import(decode_report_bytes(bytes));
    if (!imported) {
        return platform::fail(imported.error());
    }
    app.destinations_text = imported->destinations;
    app.tcp_ports_text = imported->tcp_ports;
    app.include_nslookup = imported->include_nslookup;
    app.trace_all_ips = imported->trace_all_ips;
    app.enable_tracert = imported->enable_tracert;
    app.enable_tracetcp = imported->enable_tracetcp;
    return {};
}

} // namespace orlavin::app

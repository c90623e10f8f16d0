/*
 * Imports a one-line trace report into a form that already has other values, first from memory and
 * then from files. A successful import must replace the fields the report speaks for, and a failed
 * one must leave the checked fields untouched.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "app/desktop_app.hpp"
#include "app/report_files.hpp"
#include "support/test_support.hpp"

using namespace orlavin;
using namespace orlavin::app;

namespace {

// The command names no port, so a successful import is expected to set the port text to 443.
const std::string trace_line = "> tracert -w 1000 -d 192.0.2.7\n";

// Valid for ASCII only, since the high byte of each unit is always written as zero. With little
// endian, "> " becomes FF FE 3E 00 20 00.
std::string utf16(const std::string& ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        // The braces matter: they list two characters, whereas parentheses would select the
        // constructor taking a count and a fill character.
        out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

// `text` padded with line feeds to exactly `size` bytes.
std::string padded(const std::string& text, std::size_t size) {
    // `size` must not be below the length of `text`, because the unsigned subtraction would wrap
    // around.
    return text + std::string(size - text.size(), '\n');
}

// The ports and both switches hold the opposite of what the report yields, so a field the import
// missed would show.
DesktopApp form() {
    DesktopApp app;
    app.destinations_text = "old.example";
    app.tcp_ports_text = "22";
    app.enable_tracert = false;
    app.include_nslookup = true;
    app.public_info = false;
    app.include_local_info = false;
    app.output_folder = "/srv/reports";
    return app;
}

} // namespace

TEST(ReportImport, EncodingsAndTheSizeLimit) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string error; // empty: imported
    };
    // The limit is inclusive: 8 × 1024 × 1024 = 8,388,608 bytes pass and one more is refused. A
    // lone BOM is not an encoding error but a report without destinations.
    const std::vector<Case> cases = {
        {"UTF-8", trace_line, ""},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + trace_line, ""},
        {"UTF-16 LE", utf16(trace_line, false), ""},
        {"UTF-16 BE", utf16(trace_line, true), ""},
        {"exactly 8 MiB", padded(trace_line, 8'388'608), ""},
        {"one byte more", padded(trace_line, 8'388'609), "Report exceeds 8 MiB."},
        {"the BOM alone", "\xFF\xFE", "No destinations were found in this report."},
    };
    for (const Case& c : cases) {
        DesktopApp app = form();
        platform::Status imported = import_report_text(app, c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(imported.ok()) << c.name << ": " << imported.error();
            EXPECT_EQ(app.destinations_text, "192.0.2.7") << c.name;
            EXPECT_EQ(app.tcp_ports_text, "443") << c.name;
            EXPECT_TRUE(app.enable_tracert) << c.name;
            EXPECT_FALSE(app.include_nslookup) << c.name;
        } else {
            ASSERT_FALSE(imported.ok()) << c.name;
            EXPECT_EQ(imported.error(), c.error) << c.name;
            EXPECT_EQ(app.destinations_text, "old.example") << c.name;
            EXPECT_EQ(app.tcp_ports_text, "22") << c.name;
            EXPECT_FALSE(app.enable_tracert) << c.name;
        }
        // Options a report does not carry stay as they were.
        EXPECT_FALSE(app.public_info || app.include_local_info) << c.name;
        EXPECT_EQ(app.output_folder, "/srv/reports") << c.name;
    }
}

TEST(ReportImport, AFileNamedBetweenBlanksAndQuotes) {
    test::TempDir dir;
    const auto path = dir.path() / "old report.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the import reads it.
    std::ofstream(path, std::ios::binary) << utf16(trace_line, false);
    DesktopApp app = form();
    // Blanks and the tab outside the quotes are dropped along with the quotes, while the space
    // inside the file name must survive.
    ASSERT_TRUE(import_report_file(app, "  \"" + path.string() + "\"\t").ok());
    EXPECT_EQ(app.destinations_text, "192.0.2.7");

    const auto large = dir.path() / "large.txt";
    std::ofstream(large, std::ios::binary) << padded(trace_line, 8'388'609);
    platform::Status too_large = import_report_file(app, large.string());
    ASSERT_FALSE(too_large.ok());
    EXPECT_EQ(too_large.error(), "Report exceeds 8 MiB.");

    // The missing file and the folder report the system's own error text and number, here those of
    // Linux.
    platform::Status missing = import_report_file(app, (dir.path() / "gone.txt").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    platform::Status folder = import_report_file(app, dir.path().string());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

/*
 * Checks how a report gets its file name and how it is written to disk, using temporary folders
 * and the real file system. The name tests feed addresses and labels through the naming functions
 * and compare the exact bytes. The write tests pass a stream to write_report_file and then look at
 * the returned path or error and at what is left in the folder, including after a read that fails
 * halfway.
 */
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "diagnostics/report_file.hpp"
#include "support/test_support.hpp"

using namespace orlavin::diagnostics;
using orlavin::platform::parse_ip_address;
using orlavin::test::read_file;
using orlavin::test::TempDir;

TEST(ReportFileName, Table) {
    // One character in two UTF-8 bytes, which tells a limit in characters from one in bytes.
    const std::string e_acute = "\xC3\xA9";
    std::string many_e;
    for (int i = 0; i < 200; ++i) {
        many_e += e_acute;
    }
    std::string first_180_e;
    for (int i = 0; i < 180; ++i) {
        first_180_e += e_acute;
    }
    // Forbidden and control characters each become one underscore, also when they take two bytes
    // like \xC2\x85, and so does a byte that is not valid UTF-8; the no-break space stays. An
    // empty label leaves no space behind. In the last row 15 + 179 characters and the dot make
    // 195, so the cut leaves a trailing dot: trimming has to come after cutting.
    struct Case {
        std::string ip; // empty: none
        std::string label;
        std::string name;
    } cases[] = {
        {"", "NAT TEST", "unknown-source NAT TEST.txt"},
        {"203.0.113.7", "example.com", "203.0.113.7 example.com.txt"},
        {"2001:db8::1", "example.com", "2001_db8__1 example.com.txt"},
        {"::ffff:192.0.2.1", "x", "__ffff_192.0.2.1 x.txt"},
        {"203.0.113.7", "host. .. ", "203.0.113.7 host.txt"},
        {"", "", "unknown-source.txt"},
        {"", "a<b>c:d\"e/f\\g|h?i*j\tk\x7fl\xC2\x85m\xC2\xA0n" + e_acute,
         "unknown-source a_b_c_d_e_f_g_h_i_j_k_l_m\xC2\xA0n" + e_acute + ".txt"},
        {"",
         "bad\xFF"
         "byte",
         "unknown-source bad_byte.txt"},
        // 195 characters, counted as characters: "unknown-source " is 15 of them.
        {"", many_e, "unknown-source " + first_180_e + ".txt"},
        {"", std::string(179, 'x') + ". tail", "unknown-source " + std::string(179, 'x') + ".txt"},
    };
    for (const auto& c : cases) {
        // An empty text stands for no known source address, which the name shows as
        // "unknown-source".
        const auto ip = c.ip.empty() ? std::nullopt : parse_ip_address(c.ip);
        EXPECT_EQ(report_file_name(ip, c.label), c.name) << c.label;
    }
}

TEST(SanitizeFileName, KeepsAtMostTheLimit) {
    EXPECT_EQ(sanitize_file_name("abcdef", 3), "abc");
    // The euro sign takes three bytes, so a limit of 2 keeps six bytes and never splits a
    // character.
    EXPECT_EQ(sanitize_file_name("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2),
              "\xE2\x82\xAC\xE2\x82\xAC");
    // A limit of zero yields an empty name, not a substitute.
    EXPECT_EQ(sanitize_file_name("a/b", 0), "");
}

TEST(WriteReportFile, NeverOverwrites) {
    TempDir dir;
    const auto folder = dir.path() / "Orlavin" / "reports"; // missing parents are created
    const auto ip = parse_ip_address("203.0.113.7");
    std::vector<std::string> names;
    for (int i = 1; i <= 3; ++i) {
        std::istringstream report("report " + std::to_string(i) + "\n");
        auto written = write_report_file(folder, ip, "example.com", report);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(written->parent_path(), folder);
        EXPECT_EQ(read_file(*written), "report " + std::to_string(i) + "\n");
        names.push_back(written->filename().string());
    }
    // The first report has no number, and counting starts at 2, placed before the extension.
    EXPECT_EQ(names, (std::vector<std::string>{"203.0.113.7 example.com.txt",
                                               "203.0.113.7 example.com (2).txt",
                                               "203.0.113.7 example.com (3).txt"}));
    // Read again after the later writes, to show that they left the first report untouched.
    EXPECT_EQ(read_file(folder / "203.0.113.7 example.com.txt"), "report 1\n");

    // The counter takes the first free name, so a removed report frees its name again.
    std::filesystem::remove(folder / "203.0.113.7 example.com (2).txt");
    std::istringstream again("again");
    auto written = write_report_file(folder, ip, "example.com", again);
    ASSERT_TRUE(written.ok());
    // Number 3 still exists, so the gap at 2 is filled rather than the count going on to 4.
    EXPECT_EQ(written->filename(), "203.0.113.7 example.com (2).txt");
}

TEST(WriteReportFile, Ipv6AndTrailingDots) {
    TempDir dir;
    std::istringstream report("text");
    auto written =
        write_report_file(dir.path(), parse_ip_address("2001:db8::7"), "host.example. .", report);
    ASSERT_TRUE(written.ok()) << written.error();
    // Dots and spaces at the end are trimmed in any mixture: ". ." goes completely, and the
    // extension is added after that.
    EXPECT_EQ(written->filename(), "2001_db8__7 host.example.txt");
    EXPECT_EQ(read_file(*written), "text");
}

TEST(WriteReportFile, FolderThatCannotBeCreated) {
    TempDir dir;
    // A regular file where a parent folder is needed makes creating the folder fail with ENOTDIR,
    // error 20 on Linux.
    std::ofstream(dir.path() / "in-the-way") << "a file";
    const auto folder = dir.path() / "in-the-way" / "reports";
    std::istringstream report("text");
    auto written = write_report_file(folder, std::nullopt, "NAT TEST", report);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(),
              "Unable to create the folder " + folder.string() + ": Not a directory (os error 20)");
    EXPECT_EQ(read_file(dir.path() / "in-the-way"), "a file");
    // Counts the entries: the file in the way is still the only one, so the failed attempt left
    // nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

namespace {
// Gives some bytes, then fails as a report storage read would: by throwing from its buffer.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::function<void()> fail) : fail_(std::move(fail)) {}

protected:
    // The first call hands out the four bytes of "part". The next one comes when they are used up
    // and calls fail_, which must throw; so the failure strikes after some data has already been
    // read.
    int_type underflow() override {
        if (served_) {
            fail_();
        }
        served_ = true;
        setg(data_, data_, data_ + 4);
        return traits_type::to_int_type(data_[0]);
    }

private:
    std::function<void()> fail_;
    char data_[4] = {'p', 'a', 'r', 't'};
    bool served_ = false;
};
} // namespace

TEST(WriteReportFile, AFailedReadKeepsItsReasonAndLeavesNoPartialReport) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string reason;
    };
    // An ios_base::failure may append the text of its error code to what(), yet the expected
    // reason is the bare message. The thrown int has no message at all and gets a fixed sentence.
    const Case cases[] = {
        // What the report storage throws: the system's text of the failed lane-file read.
        {"stream failure", [] { throw std::ios_base::failure("Input/output error (os error 5)"); },
         "Input/output error (os error 5)"},
        {"other exception", [] { throw std::runtime_error("storage read failed"); },
         "storage read failed"},
        {"nothing to tell", [] { throw 7; }, "The report could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FailingBuffer buffer(c.fail);
        // By default an istream catches what its buffer throws and merely sets badbit, so a plain
        // copy would lose the reason that this test expects in the error.
        std::istream report(&buffer);
        auto written = write_report_file(dir.path(), std::nullopt, "NAT TEST", report);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error(), "Unable to write " +
                                       (dir.path() / "unknown-source NAT TEST.txt").string() +
                                       ": " + c.reason);
        // Four bytes were delivered before the failure, so a file already begun must be gone
        // again, under its final name or any other.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        EXPECT_TRUE(report.bad());
        EXPECT_EQ(report.exceptions(), std::ios::goodbit); // the caller's stream as it was
    }
}

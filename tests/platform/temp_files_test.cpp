#include <csignal>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/temp_files.hpp"
#include "support/test_support.hpp"

using namespace orlavin;
using namespace orlavin::platform;

TEST(RandomAlphanumeric, UsesOnlyLettersAndDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string text = random_alphanumeric(6);
        ASSERT_EQ(text.size(), 6u);
        for (char c : text) {
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << text;
        }
        seen.insert(text);
    }
    EXPECT_GT(seen.size(), 190u);
}

TEST(ReplaceFileAtomically, CreatesParentsAndWritesWithTheGivenMode) {
    test::TempDir dir;
    const auto folder = dir.path() / "a" / "b";
    ASSERT_TRUE(replace_file_atomically(folder, "x.desktop", "one", 0644).ok());
    ASSERT_TRUE(replace_file_atomically(folder, "x.desktop", "two", 0644).ok());
    EXPECT_EQ(test::read_file(folder / "x.desktop"), "two");
    struct stat info {};
    ASSERT_EQ(stat((folder / "x.desktop").c_str(), &info), 0);
    EXPECT_EQ(
        info.st_mode & 0777, 0644u & ~[] {
            const mode_t m = umask(0);
            umask(m);
            return m;
        }());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(TempFile, HasNoNameReadsFromTheStartAndIsFreedWhenDropped) {
    const auto folder = std::filesystem::temp_directory_path();
    const std::size_t open_before = test::open_files_in(folder).size();
    {
        Result<TempFile> file = TempFile::create();
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(file->folder(), folder);
        ASSERT_TRUE(file->append("hello ").ok());
        Result<FileReader> reader = file->open_reader();
        ASSERT_TRUE(reader.ok());
        ASSERT_TRUE(file->append("world").ok());
        // Two readers of one file each start at the beginning.
        Result<FileReader> second = file->open_reader();
        ASSERT_TRUE(second.ok());
        char buffer[32];
        Result<std::size_t> got = reader->read(buffer, 5);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(std::string(buffer, *got), "hello");
        got = second->read(buffer, sizeof buffer);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(std::string(buffer, *got), "hello world");
        got = reader->read(buffer, sizeof buffer);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(std::string(buffer, *got), " world");
        TempFile moved = std::move(file).value();
        // Other processes may add names to the shared folder, but none of ours is there: the
        // open file has no name, so a kill cannot leave it behind.
        for (const auto& path : test::open_files_in(folder)) {
            EXPECT_NE(std::filesystem::read_symlink(path).string().find("(deleted)"),
                      std::string::npos);
        }
        EXPECT_GT(test::open_files_in(folder).size(), open_before);
    }
    EXPECT_EQ(test::open_files_in(folder).size(), open_before) << "every handle is closed";
}

TEST(StaleTempFiles, OnlyOurRegularTemporaryFilesAreRemoved) {
    test::TempDir dir;
    struct Case {
        std::string name;
        bool ours;
    };
    const Case cases[] = {
        {".tmpAb3xY9", true},     {".tmp000000", true},  {".tmpAb3xY", false},
        {".tmpAb3xY90", false},   {".tmpAb-xY9", false}, {"tmpAb3xY9", false},
        {"settings.json", false}, {".TMPAb3xY9", false}, {".tmpAb3x\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_temp_file_name(c.name), c.ours) << c.name;
        std::ofstream(dir.path() / c.name) << "x";
    }
    // A folder and a link of the pattern are not files a save leaves.
    std::filesystem::create_directory(dir.path() / ".tmpFOLDER");
    std::filesystem::create_directory_symlink(dir.path(), dir.path() / ".tmpLINK00");
    remove_stale_temp_files(dir.path());
    for (const auto& c : cases) {
        EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), !c.ours) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".tmpFOLDER"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / ".tmpLINK00"));
    remove_stale_temp_files(dir.path() / "missing"); // no folder: nothing to do
}

TEST(AnonymousFile, HasNoNameAndReadsAtOffsets) {
    // Only descriptors opened by this test count: the test runner may hand down its own.
    std::set<std::string> inherited;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        inherited.insert(entry.path().filename().string());
    }
    Result<AnonymousFile> file = AnonymousFile::create();
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(file->write_at(8, "abcdefgh").ok());
    char buffer[8];
    ASSERT_TRUE(file->read_exact_at(8, buffer, 8).ok());
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
    ASSERT_TRUE(file->read_exact_at(0, buffer, 8).ok()) << "the hole reads as zeros";
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    EXPECT_FALSE(file->read_exact_at(12, buffer, 8).ok()) << "a short file is an error";

    // No file of this process is left in the temporary folder under a name.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        if (inherited.contains(entry.path().filename().string())) {
            continue;
        }
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.starts_with(std::filesystem::temp_directory_path().string())) {
            EXPECT_NE(target.find("(deleted)"), std::string::npos) << target;
        }
    }
}

TEST(NewFile, IsNamedOnlyWhenPublishedAndNeverReplacesAName) {
    test::TempDir dir;
    const auto folder = dir.path() / "reports";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "taken.txt") << "older";
    Result<NewFile> file = NewFile::create(folder);
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(file->write("new ").ok());
    ASSERT_TRUE(file->write("report").ok());
    ASSERT_TRUE(file->sync().ok());
    EXPECT_TRUE(test::names_in(folder) == std::vector<std::string>{"taken.txt"})
        << "nothing is visible before the name is given";

    Result<NewFile::Publish> taken = file->publish("taken.txt");
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(*taken, NewFile::Publish::NameTaken);
    EXPECT_EQ(test::read_file(folder / "taken.txt"), "older");

    Result<NewFile::Publish> done = file->publish("free.txt");
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(*done, NewFile::Publish::Done);
    NewFile moved = std::move(file).value();
    EXPECT_EQ(test::read_file(folder / "free.txt"), "new report");
    EXPECT_EQ(test::names_in(folder).size(), 2u);
}

TEST(NewFile, DroppedOrKilledBeforeItsNameItLeavesNothing) {
    test::TempDir dir;
    {
        Result<NewFile> file = NewFile::create(dir.path() / "a" / "b");
        ASSERT_TRUE(file.ok()) << file.error();
        ASSERT_TRUE(file->write("partial").ok());
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "a" / "b"));

    // A process killed between the flushed write and the naming.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Result<NewFile> file = NewFile::create(dir.path() / "killed");
        if (!file.ok() || !file->write(std::string(1 << 20, 'r')).ok() || !file->sync().ok()) {
            _exit(1);
        }
        raise(SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed before the kill";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "killed"));
}

TEST(NewFile, AFolderThatCannotBeMadeGivesTheSystemText) {
    test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    Result<NewFile> file = NewFile::create(dir.path() / "file" / "reports");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "Not a directory (os error 20)");
}

#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>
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

TEST(TempFile, AppendsReadsFromTheStartAndVanishesWhenDropped) {
    std::filesystem::path path;
    {
        Result<TempFile> file = TempFile::create();
        ASSERT_TRUE(file.ok()) << file.error();
        path = file->path();
        EXPECT_EQ(path.parent_path(), std::filesystem::temp_directory_path());
        ASSERT_TRUE(file->append("hello ").ok());
        Result<FileReader> reader = file->open_reader();
        ASSERT_TRUE(reader.ok());
        ASSERT_TRUE(file->append("world").ok());
        char buffer[32];
        Result<std::size_t> got = reader->read(buffer, sizeof buffer);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(std::string(buffer, *got), "hello world");
        TempFile moved = std::move(file).value();
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempFile, InAFolderIsKeptOnlyByPersist) {
    orlavin::test::TempDir dir;
    const std::filesystem::path folder = dir.path() / "a" / "b";
    std::filesystem::path dropped;
    {
        Result<TempFile> file = TempFile::create_in(folder);
        ASSERT_TRUE(file.ok()) << file.error();
        dropped = file->path();
        EXPECT_EQ(dropped.parent_path(), folder);
        EXPECT_EQ(dropped.filename().string().substr(0, 4), ".tmp");
        EXPECT_EQ(dropped.filename().string().size(), 10u);
    }
    EXPECT_FALSE(std::filesystem::exists(dropped));

    Result<TempFile> file = TempFile::create_in(folder);
    ASSERT_TRUE(file.ok());
    const std::filesystem::path temp = file->path();
    ASSERT_TRUE(file->append("new").ok());
    // A target in a folder that does not exist: the rename fails and the file stays owned.
    Status failed = file->persist(folder / "missing" / "kept.bin");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("failed to persist temporary file: ", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(temp));

    std::ofstream(folder / "kept.bin") << "old";
    ASSERT_TRUE(file->persist(folder / "kept.bin").ok());
    EXPECT_FALSE(std::filesystem::exists(temp));
    { TempFile gone = std::move(file).value(); }
    EXPECT_EQ(orlavin::test::read_file(folder / "kept.bin"), "new");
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

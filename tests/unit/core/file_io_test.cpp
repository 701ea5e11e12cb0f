#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "temp_dir.h"

namespace tovi {
namespace {

using test::TempDir;

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

int entriesIn(const std::filesystem::path& folder) {
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) ++entries, (void)e;
    return entries;
}

TEST(WriteFileAtomic, ReplacesWholeKeepsThePermissionBitsAndLeavesNoTemporary) {
    TempDir dir;
    const auto file = dir / "AppConfig.json";
    const mode_t old = ::umask(0077);  // a new file is 0644 whatever the umask
    ASSERT_TRUE(writeFileAtomic(file, "new").ok());
    ::umask(old);
    EXPECT_EQ(modeOf(file), 0644u);
    for (const mode_t mode : {0600u, 0640u, 0666u}) {
        test::writeText(file, std::string(1000, 'x'));
        ::chmod(file.c_str(), mode);
        ASSERT_TRUE(writeFileAtomic(file, "{}").ok());
        EXPECT_EQ(test::readText(file), "{}");
        EXPECT_EQ(modeOf(file), mode);
        EXPECT_EQ(entriesIn(dir.path()), 1);
    }
}

TEST(WriteFileAtomic, RefusesReadOnlyFileAndKeepsIt) {
    TempDir dir;
    const auto file = dir / "AppConfig.json";
    test::writeText(file, "old");
    ::chmod(file.c_str(), 0444);
    const Status st = writeFileAtomic(file, "new");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find("Permission denied"), std::string::npos) << st.message();
    EXPECT_EQ(test::readText(file), "old");
}

TEST(WriteFileAtomic, MissingFolderFails) {
    TempDir dir;
    EXPECT_FALSE(writeFileAtomic(dir / "no" / "file", "x").ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(ReadFile, LimitsAndErrors) {
    TempDir dir;
    test::writeText(dir / "f", "12345");
    EXPECT_EQ(readFile(dir / "f").value(), "12345");
    EXPECT_EQ(readFile(dir / "f", 5).value(), "12345");
    EXPECT_FALSE(readFile(dir / "f", 4).ok());
    EXPECT_FALSE(readFile(dir / "missing").ok());
    EXPECT_FALSE(readFile(dir.path()).ok());  // a folder
}

TEST(CreateFolders, CreatesParentsWith0755) {
    TempDir dir;
    const auto deep = dir / "a" / "b" / "c";
    const mode_t old = ::umask(0);
    const Status st = createFolders(deep);
    ::umask(old);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(modeOf(dir / "a"), 0755u);
    EXPECT_EQ(modeOf(deep), 0755u);
    EXPECT_TRUE(createFolders(deep).ok());  // already there
    test::writeText(dir / "file", "x");
    EXPECT_FALSE(createFolders(dir / "file" / "sub").ok());
}

TEST(IsPlainPathComponent, Names) {
    for (const char* good : {"Sorvanta Tovi R Software", "a", "...", "a.b", "ÿ名"})
        EXPECT_TRUE(isPlainPathComponent(good)) << good;
    for (const auto& bad : {std::string(), std::string("."), std::string(".."),
                                  std::string("a/b"), std::string("a\\b"), std::string("/"),
                                  std::string("a\nb"), std::string("a\x7f"), std::string("a\0b", 3)})
        EXPECT_FALSE(isPlainPathComponent(bad)) << testing::PrintToString(bad);
}

}  // namespace
}  // namespace tovi

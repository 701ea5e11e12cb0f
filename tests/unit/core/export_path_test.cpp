#include <gtest/gtest.h>

#include <filesystem>

#include "core/export_path.h"
#include "tests/unit/core/temp_dir.h"

namespace tovi::test {
namespace {

namespace fs = std::filesystem;

TEST(ExportTarget, ANameWithoutExtensionGetsTheFileTypes) {
    TempDir dir;
    struct Case {
        const char* chosen;  // below the folder, or as it is when it starts with "/" or is empty
        const char* path;
    } const cases[] = {
        {"mine", "mine.kmf"},
        {"mine.kmf", "mine.kmf"},
        {"mine.txt", "mine.txt"},   // an extension the user typed is theirs
        {"mine.", "mine."},         // so is a trailing dot
        {"my.macros/fire", "my.macros/fire.kmf"},
        {".hidden", ".hidden.kmf"},
        {"folder/", "folder/"},     // no file name: left to the write, which refuses it
    };
    for (const Case& c : cases) {
        const core::ExportTarget t = core::exportTarget((dir / c.chosen).string(), "kmf");
        EXPECT_EQ(t.path, dir / c.path) << c.chosen;
        EXPECT_FALSE(t.taken) << c.chosen;
    }
    const core::ExportTarget none = core::exportTarget("", "kmf");
    EXPECT_EQ(none.path, fs::path());
    EXPECT_FALSE(none.taken);
}

TEST(ExportTarget, AnythingAtTheFullerNameIsTakenButTheNameAsTypedIsTheUsers) {
    TempDir dir;
    writeText(dir / "file.kpf", "kept");
    fs::create_directory(dir / "folder.kpf");
    fs::create_symlink(dir / "nowhere", dir / "link.kpf");
    for (const char* name : {"file", "folder", "link"}) {
        const core::ExportTarget t = core::exportTarget((dir / name).string(), "kpf");
        EXPECT_EQ(t.path, dir / (std::string(name) + ".kpf")) << name;
        EXPECT_TRUE(t.taken) << name;
    }
    // The dialog asked about a name typed in full.
    const core::ExportTarget typed = core::exportTarget((dir / "file.kpf").string(), "kpf");
    EXPECT_EQ(typed.path, dir / "file.kpf");
    EXPECT_FALSE(typed.taken);
}

}  // namespace
}  // namespace tovi::test

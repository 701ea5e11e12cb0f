// Saves and exports where FAT's rules hold (a USB stick), and names made new where neither links
// nor rename flags exist (a network share through FUSE). These tests run with fat_rules.cpp
// preloaded, which gives those rules to the test's scratch folder.
#include <cerrno>
#include <chrono>
#include <future>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/file_io.h"
#include "common/json.h"
#include "common/temporary_file.h"
#include "core/macros.h"
#include "core/profiles.h"
#include "core/settings.h"
#include "tests/unit/storage/storage_fixture.h"

namespace tovi::core::testing {
namespace {

using driver::MacroContent;
using driver::Macrofile;
using driver::Profile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// "\xE2\x82\xAC" (the euro sign) is one character of three bytes: a temporary's name cut at a byte
// count splits one.
std::string euros(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "\xE2\x82\xAC";
    return out;
}

// Every entry below the folder: its path from there.
std::vector<std::string> entriesBelow(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) found.push_back(fs::relative(e.path(), folder));
    return found;
}

class FatFolderTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        root = fs::canonical(root);
        data = root / "data";
        ctx = StoreContext{data, "en"};
        spit(data / "resources/app/res/lang/ovixui_en.ovixl", "mm_model_amn_exists = Macro taken\nexport_file_exists = File taken\n");
        ASSERT_EQ(::setenv("FAT_RULES_BELOW", root.c_str(), 1), 0);
        // The rules hold here (fat_rules.cpp is preloaded, as ctest does): nothing passes by
        // running on the file system of the scratch folder.
        spit(root / "a", "");
        ASSERT_NE(::linkat(AT_FDCWD, (root / "a").c_str(), AT_FDCWD, (root / "b").c_str(), 0), 0)
            << "run with LD_PRELOAD=" << kPreload;
        ASSERT_EQ(errno, EPERM);
        ASSERT_LT(::openat(AT_FDCWD, (root / "c\x01").c_str(), O_WRONLY | O_CREAT, 0644), 0);
        ASSERT_EQ(errno, EINVAL);
        ASSERT_LT(::openat(AT_FDCWD, root.c_str(), O_TMPFILE | O_WRONLY, 0644), 0);
        ASSERT_EQ(errno, EOPNOTSUPP);
        ASSERT_NE(::renameat2(AT_FDCWD, (root / "a").c_str(), AT_FDCWD, (root / "b").c_str(), RENAME_NOREPLACE), 0);
        ASSERT_EQ(errno, EINVAL);
        fs::remove(root / "a");
    }
    void TearDown() override {
        ::unsetenv("FAT_RULES_BELOW");
        StoreTest::TearDown();
    }

    static constexpr const char* kPreload = TOVI_FAT_RULES_PRELOAD;
};

// The data folder and the exports on a stick: every save, rename and export works, and leaves
// nothing but its file. A name at the file system's limit, of characters of three bytes, makes
// the longest temporary's name.
TEST_F(FatFolderTest, SavesRenamesAndExportsWork) {
    const std::string longName = euros(85);  // 255 bytes
    Macrofile macro;
    macro.Content = std::vector<MacroContent>{{"KeyDown", "A", "0x2004", ""}};
    Profile profile;
    profile.Name = "p";

    Settings settings;
    EXPECT_TRUE(settings.saveAppConfig(data, AppConfig{}).ok());
    EXPECT_TRUE(saveProfile(ctx, kModel, "profile.kpf", profile));
    EXPECT_TRUE(saveProfile(ctx, kModel, "profile.kpf", profile));  // in place of the first
    EXPECT_TRUE(setSelectProfile(ctx, kModel, "profile.kpf"));
    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    for (const std::string& name : {std::string("m"), longName}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(addMacro(ctx, "C", name).message(), "");
        EXPECT_EQ(saveMacro(ctx, "C", name, macro).message(), "");
    }
    EXPECT_EQ(renameMacro(ctx, "C", "m", "n").message(), "");
    EXPECT_EQ(renameMacro(ctx, "C", "n", longName).message(), "Macro taken");
    EXPECT_EQ(renameProfile(ctx, kModel, "profile.kpf", "q").message(), "");
    EXPECT_THAT(getMacros(ctx, "C"), ElementsAre("n", longName));
    EXPECT_THAT(getProfiles(ctx, kModel), ElementsAre("q"));
    EXPECT_EQ(decodeFile<Macrofile>(library() / "C" / longName).Content->size(), 1u);

    const fs::path out = root / "stick";
    fs::create_directories(out);
    const std::string longExport = euros(83) + ".kmf";  // 253 bytes
    EXPECT_EQ(exportMacro(ctx, "x", macro, (out / "macro-a.kmf").string(), ExistingFile::Keep).message(), "");
    EXPECT_EQ(exportMacro(ctx, "x", macro, (out / "macro-a.kmf").string(), ExistingFile::Keep).message(), "File taken");
    EXPECT_EQ(exportMacro(ctx, "y", macro, (out / "macro-a.kmf").string(), ExistingFile::Replace).message(), "");
    EXPECT_EQ(exportMacro(ctx, "x", macro, (out / longExport).string(), ExistingFile::Replace).message(), "");
    EXPECT_TRUE(exportProfile(ctx, kModel, "", profile, (out / "keys.kpf").string(), ExistingFile::Keep));
    EXPECT_TRUE(exportProfile(ctx, kModel, "", profile, (out / "keys.kpf").string(), ExistingFile::Replace));
    EXPECT_EQ(decodeFile<Macrofile>(out / "macro-a.kmf").Name, "y");

    EXPECT_THAT(entriesBelow(out), ::testing::UnorderedElementsAre("macro-a.kmf", longExport, "keys.kpf"));
    for (const auto& entry : entriesBelow(data)) {
        EXPECT_FALSE(isTemporaryName(fs::path(entry).filename().string())) << entry;
    }
}

// Where the file system has neither a rename that never replaces nor links, a name is still made
// new only once: the program's writers take turns at the check and the rename.
TEST_F(FatFolderTest, ANameIsMadeNewOnlyOnceWithoutLinksOrRenameFlags) {
    const fs::path file = root / "share" / "keys.kpf";
    fs::create_directories(file.parent_path());
    auto first = createFileNew(file, "first");
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(*first);
    auto again = createFileNew(file, "again");
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
    EXPECT_EQ(slurp(file), "first");

    constexpr int kWriters = 8;
    for (int round = 0; round < 20; ++round) {
        const fs::path target = root / "share" / ("r" + std::to_string(round));
        std::vector<int> made(kWriters, -1);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                auto r = createFileNew(target, "writer " + std::to_string(w));
                made[w] = r ? static_cast<int>(*r) : -1;
            });
        }
        for (auto& t : writers) t.join();
        int winners = 0;
        for (int w = 0; w < kWriters; ++w) {
            ASSERT_NE(made[w], -1) << "writer " << w;
            if (made[w] == 1) {
                ++winners;
                EXPECT_EQ(slurp(target), "writer " + std::to_string(w));
            }
        }
        EXPECT_EQ(winners, 1) << "round " << round;
    }
    for (const auto& entry : entriesBelow(root / "share")) {
        EXPECT_FALSE(isTemporaryName(entry)) << entry;
    }
}

// Another process opens each temporary by its name as it appears and locks it before the writer
// does (any account that may read the folder can): a save never waits for that lock. It ends
// with an error, the file keeps what it had, and no temporary is left under a name.
TEST_F(FatFolderTest, ATemporaryAnotherHolderLockedFirstIsNeverWaitedFor) {
    Settings settings;
    AppConfig before;
    before.Version = "before";
    ASSERT_TRUE(settings.saveAppConfig(data, before).ok());
    const auto release = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "fat_rules_release_locks"));
    ASSERT_NE(release, nullptr);

    ASSERT_EQ(::setenv("FAT_RULES_LOCK_NEW_FILES", "1", 1), 0);
    std::promise<Status> saved;
    auto result = saved.get_future();
    std::thread saver([&] {
        AppConfig after;
        after.Version = "after";
        saved.set_value(settings.saveAppConfig(data, after));
    });
    // Generous: only a save that waits for the lock reaches it; that one is let go after.
    const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::unsetenv("FAT_RULES_LOCK_NEW_FILES");
    release();
    saver.join();
    ASSERT_TRUE(ended) << "the save waited for the lock another holder took";
    const Status st = result.get();
    EXPECT_THAT(st.message(), HasSubstr("Resource temporarily unavailable"));
    EXPECT_EQ(decodeFile<AppConfig>(data / "AppConfig.json").Version, "before");
    for (const auto& entry : entriesBelow(data)) {
        EXPECT_FALSE(isTemporaryName(fs::path(entry).filename().string())) << entry;
    }
}

}  // namespace
}  // namespace tovi::core::testing

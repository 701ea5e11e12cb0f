// Profiles and macros are replaced whole: what the listings show while and after a save, what a
// save keeps of the user's own set-up, and what an export refuses to overwrite.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/temporary_file.h"
#include "core/macros.h"
#include "core/profiles.h"
#include "storage_fixture.h"
#include "tests/unit/support/unnamed_files.h"

namespace tovi::core::testing {
namespace {

using driver::Macrofile;
using driver::Profile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Profile namedProfile(std::string name) {
    Profile p;
    p.Name = std::move(name);
    return p;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The writer makes named temporaries (as where the file system has no unnamed files), so the
// folders hold one for most of every save: the listings must leave them out.
TEST_F(StoreTest, ListingsNeverShowAFileThatIsBeingSaved) {
    ASSERT_TRUE(saveProfile(ctx, kModel, "profile.kpf", namedProfile("p")));
    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    ASSERT_TRUE(addMacro(ctx, "C", "m").ok());
    std::atomic<bool> done{false};
    std::atomic<bool> named{false};
    std::thread writer([&] {
        named = test::refuseUnnamedFilesOnThisThread();
        Macrofile macro;
        macro.Content = std::vector<driver::MacroContent>(50, {"KeyDown", "A", "0x2004", ""});
        for (int i = 0; named && i < 300; ++i) {
            EXPECT_TRUE(saveProfile(ctx, kModel, "profile.kpf", namedProfile(std::string(2000, 'x'))));
            EXPECT_TRUE(saveMacro(ctx, "C", "m", macro).ok());
        }
        done = true;
    });
    int phantoms = 0;
    int lists = 0;
    int temporariesOnDisk = 0;
    const auto countTemporaries = [&](const fs::path& folder) {
        for (const auto& name : entriesOf(folder)) temporariesOnDisk += isTemporaryName(name);
    };
    while (!done) {
        for (const auto& name : getProfiles(ctx, kModel)) phantoms += name != "profile.kpf";
        for (const auto& name : getMacros(ctx, "C")) phantoms += name != "m";
        countTemporaries(devices() / kModel);
        countTemporaries(library() / "C");
        ++lists;
    }
    writer.join();
    ASSERT_TRUE(named) << "the writer's thread could not be kept from unnamed files";
    EXPECT_GT(temporariesOnDisk, 0) << "no save was ever seen in the middle, in " << lists << " listings";
    EXPECT_EQ(phantoms, 0) << "in " << lists << " listings";
    EXPECT_THAT(entriesOf(devices() / kModel), ElementsAre("profile.kpf"));
    EXPECT_THAT(entriesOf(library() / "C"), ElementsAre("m"));
}

// A save that dies in the middle of writing (here: the file-size limit kills the process at
// its first write past 1000 bytes) leaves the old file and nothing else.
TEST_F(StoreTest, ASaveKilledMidWriteLeavesTheOldFileAndNoOtherName) {
    ASSERT_TRUE(saveProfile(ctx, kModel, "profile.kpf", namedProfile("old")));
    const std::string before = slurp(devices() / kModel / "profile.kpf");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)saveProfile(ctx, kModel, "profile.kpf", namedProfile(std::string(100000, 'n')));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    EXPECT_THAT(getProfiles(ctx, kModel), ElementsAre("profile.kpf"));
    EXPECT_THAT(entriesOf(devices() / kModel), ElementsAre("profile.kpf"));
    EXPECT_EQ(slurp(devices() / kModel / "profile.kpf"), before);
}

// What a writer that died between naming its temporary and renaming it leaves is removed by the
// next listing; a temporary that a live writer holds is not listed but stays. Temporaries are
// named ".<name>~tovi-tmp-XXXXXX": the pages refuse names of that shape, so nothing else is ever
// taken for one. Those of earlier versions (".<name>\x01tmp-XXXXXX") go the same way.
TEST_F(StoreTest, LeftoverTemporariesAreRemovedAndLiveOnesLeftAlone) {
    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    ASSERT_TRUE(addMacro(ctx, "C", "m").ok());
    spit(library() / "C" / ".m~tovi-tmp-Ab3xYz", R"({"Version":1,"Name":"m")");  // cut short
    spit(library() / "C" / ".gone~tovi-tmp-000000", "");
    spit(library() / "C" / ".m\x01tmp-Ab3xYz", "");
    spit(library() / "C" / ".m~tovi-tmp-Live01", "");
    const int live = ::open((library() / "C" / ".m~tovi-tmp-Live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    spit(library() / "C" / ".m.tmp-Ab3xYz", "{}");  // the shape of earlier versions: a user's name

    EXPECT_THAT(getMacros(ctx, "C"), ElementsAre(".m.tmp-Ab3xYz", "m"));
    EXPECT_THAT(entriesOf(library() / "C"), ElementsAre(".m.tmp-Ab3xYz", ".m~tovi-tmp-Live01", "m"));
    ::close(live);
    EXPECT_THAT(getMacros(ctx, "C"), ElementsAre(".m.tmp-Ab3xYz", "m"));
    EXPECT_THAT(entriesOf(library() / "C"), ElementsAre(".m.tmp-Ab3xYz", "m"));

    // A save of a file clears its own leftovers too (the settings file is never listed).
    spit(devices() / kModel / ".profile.kpf~tovi-tmp-Qq0000", "{");
    spit(devices() / kModel / ".profile.kpf\x01tmp-Qq0001", "{");
    ASSERT_TRUE(saveProfile(ctx, kModel, "profile.kpf", namedProfile("p")));
    EXPECT_THAT(entriesOf(devices() / kModel), ElementsAre("profile.kpf"));

    // An export goes to a folder of the user's: nothing there but the file itself is touched.
    spit(root / "out" / ".x.kmf~tovi-tmp-Zz0000", "not ours to judge");
    ASSERT_TRUE(exportMacro(ctx, "x", Macrofile{}, (root / "out" / "x.kmf").string()).ok());
    EXPECT_THAT(entriesOf(root / "out"), ElementsAre(".x.kmf~tovi-tmp-Zz0000", "x.kmf"));
}

// A profile, macro or export that is a symbolic link is written through it: the file it leads
// to gets the content, keeps its mode, and the link stays.
TEST_F(StoreTest, SavesGoThroughSymbolicLinksAndKeepTheFilesMode) {
    const fs::path elsewhere = root / "synced";
    spit(elsewhere / "profile.kpf", "{}");
    ::chmod((elsewhere / "profile.kpf").c_str(), 0600);
    fs::create_directories(devices() / kModel);
    fs::create_symlink("../../../../../synced/profile.kpf", devices() / kModel / "profile.kpf");
    ASSERT_TRUE(saveProfile(ctx, kModel, "profile.kpf", namedProfile("through")));
    EXPECT_TRUE(fs::is_symlink(devices() / kModel / "profile.kpf"));
    EXPECT_EQ(readProfile(ctx, kModel, "profile.kpf")->Name, "through");
    EXPECT_EQ(modeOf(elsewhere / "profile.kpf"), 0600u);
    EXPECT_THAT(entriesOf(elsewhere), ElementsAre("profile.kpf"));

    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    spit(elsewhere / "m", "{}");
    fs::create_symlink(elsewhere / "m", library() / "C" / "m");
    ASSERT_TRUE(saveMacro(ctx, "C", "m", Macrofile{}).ok());
    EXPECT_TRUE(fs::is_symlink(library() / "C" / "m"));
    EXPECT_THAT(slurp(elsewhere / "m"), HasSubstr(R"("Name":"m")"));

    fs::create_symlink(elsewhere / "export.kmf", root / "link.kmf");  // leads nowhere yet
    ASSERT_TRUE(exportMacro(ctx, "x", Macrofile{}, (root / "link.kmf").string()).ok());
    EXPECT_TRUE(fs::is_symlink(root / "link.kmf"));
    EXPECT_EQ(modeOf(elsewhere / "export.kmf"), 0644u);
}

// An export onto something that is not a file (a device, a pipe, a folder; a link to one) is
// refused and leaves it as it was.
TEST_F(StoreTest, ExportsOntoWhatIsNotARegularFileAreRefused) {
    std::vector<fs::path> targets;
    fs::create_symlink("/dev/null", root / "null-link");
    targets.push_back(root / "null-link");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    targets.push_back(root / "pipe");
    fs::create_directories(root / "folder");
    targets.push_back(root / "folder");
    if (::geteuid() == 0) {  // root may make a device node of its own: /dev/full's
        ASSERT_EQ(::mknod((root / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        targets.push_back(root / "full");
    }
    const auto before = entriesOf(root);
    for (const auto& target : targets) {
        SCOPED_TRACE(target.string());
        EXPECT_FALSE(exportProfile(ctx, kModel, "", Profile{}, target.string()));
        const Status st = exportMacro(ctx, "m", Macrofile{}, target.string());
        EXPECT_FALSE(st.ok());
        struct stat now {};
        ASSERT_EQ(::lstat(target.c_str(), &now), 0);
        EXPECT_FALSE(S_ISREG(now.st_mode));
    }
    struct stat full {};
    if (::geteuid() == 0) {
        ASSERT_EQ(::stat((root / "full").c_str(), &full), 0);
        EXPECT_TRUE(S_ISCHR(full.st_mode));
    }
    EXPECT_EQ(entriesOf(root), before);  // no temporary left behind either
}

// One character that JSON can escape but not carry (a lone UTF-16 surrogate) costs that
// character, not the whole macro.
TEST_F(StoreTest, AMacroWithALoneSurrogateReadsWithTheRestKept) {
    spit(library() / "C" / "m",
         R"({"Version":1,"Name":"m\ud800","Type":"0","Cycles":"3",)"
         R"("Content":[{"Type":"KeyDown","Name":"A","Code":"0x2004","Lang":""}]})");
    const auto macro = readMacro(ctx, "C", "m");
    ASSERT_TRUE(macro);
    EXPECT_EQ(macro->Name, "m\xEF\xBF\xBD");
    EXPECT_EQ(macro->Cycles, "3");
    ASSERT_TRUE(macro->Content);
    EXPECT_EQ(macro->Content->at(0).Code, "0x2004");
}

}  // namespace
}  // namespace tovi::core::testing

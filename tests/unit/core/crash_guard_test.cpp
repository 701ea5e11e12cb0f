#include <csignal>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/crash_guard.h"
#include "core/notifier.h"
#include "core/upgrade_key.h"
#include "temp_dir.h"

// Not static and not inlined, so that its name shows in the stack trace.
[[gnu::noinline]] void toviTestThrowingWork() { throw std::runtime_error("lost in a thread"); }
[[gnu::noinline]] void toviTestFaultingWork() {
    // A signal rather than a null write, which sanitizer builds would catch first.
    std::raise(SIGSEGV);
    static volatile int after = 0;  // keeps this frame on the stack (no tail call)
    after = after + 1;
}

namespace tovi {
namespace {

using test::TempDir;

// Whether the frame that threw is still on the stack when the guard writes the trace. g++ ends
// the program at a noexcept boundary before anything unwinds; clang's boundary is a handler that
// unwinds the frames below it first, and g++'s ThreadSanitizer gives every frame a clean-up,
// which unwinds them too.
#if defined(__clang__) || defined(__SANITIZE_THREAD__)
constexpr bool kThrowingFrameKept = false;
#else
constexpr bool kThrowingFrameKept = true;
#endif

struct CrashGuardDeathTest : testing::Test {
    // The child must see this fixture's folder, so it is forked, not started anew.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    TempDir dir;
    std::filesystem::path folder = dir / "appdata" / "Sorvanta Tovi R Software";
};

TEST_F(CrashGuardDeathTest, ExceptionEscapingAThreadWritesItsStackAndExits1) {
    EXPECT_EXIT(
        {
            crash::install();
            crash::setDumpFolder(folder.string());
            std::thread([] { crash::guarded(toviTestThrowingWork); }).join();
        },
        testing::ExitedWithCode(1), "");
    const std::string dump = test::readText(folder / "Debug");
    EXPECT_EQ(dump.rfind("thread ", 0), 0u) << dump;
    if (kThrowingFrameKept) {
        EXPECT_NE(dump.find("toviTestThrowingWork"), std::string::npos) << dump;
    }
    EXPECT_EQ(dump.find("lost in a thread"), std::string::npos);  // the message is not written
    EXPECT_FALSE(std::filesystem::exists(folder / "Debug.tmp"));
}

TEST_F(CrashGuardDeathTest, ExceptionLeavingAPlainThreadIsCaughtToo) {
    EXPECT_EXIT(
        {
            crash::install();
            crash::setDumpFolder(folder.string());
            std::thread(toviTestThrowingWork).join();
        },
        testing::ExitedWithCode(1), "");
#ifndef __SANITIZE_THREAD__
    EXPECT_NE(test::readText(folder / "Debug").find("toviTestThrowingWork"), std::string::npos);
#else
    EXPECT_TRUE(std::filesystem::exists(folder / "Debug"));
#endif
}

// The dump is the program's own file: links where it and its temporary go are replaced, and
// the files they lead to stay as they were.
TEST_F(CrashGuardDeathTest, TheDumpIsNeverWrittenThroughALink) {
    test::writeText(dir / "elsewhere" / "a", "the user's own");
    test::writeText(dir / "elsewhere" / "b", "the user's own");
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(dir / "elsewhere" / "a", folder / "Debug.tmp");
    std::filesystem::create_symlink(dir / "elsewhere" / "b", folder / "Debug");
    EXPECT_EXIT(
        {
            crash::install();
            crash::setDumpFolder(folder.string());
            std::thread([] { crash::guarded(toviTestThrowingWork); }).join();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(test::readText(dir / "elsewhere" / "a"), "the user's own");
    EXPECT_EQ(test::readText(dir / "elsewhere" / "b"), "the user's own");
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "Debug"));
    EXPECT_EQ(test::readText(folder / "Debug").rfind("thread ", 0), 0u);
}

TEST_F(CrashGuardDeathTest, FatalSignalWritesTheFaultingThreadsStack) {
    test::writeText(folder / "Debug", "an earlier crash, much longer than the new trace ......");
    EXPECT_EXIT(
        {
            crash::install();
            crash::setDumpFolder(folder.string());
            std::thread(toviTestFaultingWork).join();
        },
        testing::ExitedWithCode(1), "");
    const std::string dump = test::readText(folder / "Debug");
    EXPECT_NE(dump.find("toviTestFaultingWork"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("earlier crash"), std::string::npos);  // overwritten whole
}

TEST_F(CrashGuardDeathTest, EmptyFolderWritesNothingAndStillExits1) {
    EXPECT_EXIT(
        {
            crash::install();
            crash::setDumpFolder("");
            std::thread(toviTestThrowingWork).join();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "appdata"));
}

TEST_F(CrashGuardDeathTest, PanicOfTheNotifiersDumps) {
    EXPECT_EXIT(
        {
            crash::install();
            crash::setDumpFolder(folder.string());
            core::UpgradeKey upgrade;
            core::DriverNotifier notifier({}, upgrade);
            std::thread([&] { notifier.Panic(); }).join();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_TRUE(std::filesystem::exists(folder / "Debug"));
    EXPECT_EXIT(
        {
            crash::install();
            crash::setDumpFolder((dir / "other").string());
            core::AMNotifier().Panic();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "other" / "Debug"));
}

TEST_F(CrashGuardDeathTest, SecondFaultWaitsForTheFirst) {
    EXPECT_EXIT(
        {
            crash::install();
            crash::setDumpFolder(folder.string());
            std::thread a(toviTestFaultingWork);
            std::thread b(toviTestThrowingWork);
            a.join();
            b.join();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_TRUE(std::filesystem::exists(folder / "Debug"));
}

}  // namespace
}  // namespace tovi

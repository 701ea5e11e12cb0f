// The desktop's mouse settings, played by scripts on a temporary PATH that record how they were
// started.
#include <cerrno>
#include <csignal>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

#include "core/mouse_properties.h"
#include "fixtures.h"
#include "platform/mouse_panel.h"

namespace tovi::core {
namespace {

namespace fs = std::filesystem;

class MouseProperties : public ::testing::Test {
protected:
    // A stand-in that writes its name and arguments, takes a moment, then says it has ended.
    void install(const std::string& program) {
        const fs::path log = tmp / (program + ".log");
        test::writeFile(tmp / "bin" / program,
                        "#!/bin/sh\necho \"$0|$*\" > '" + log.string() +
                            "'\n/bin/sleep 0.2\necho ended >> '" + log.string() + "'\n",
                        true);
    }
    std::string log(const std::string& program) { return test::readFile(tmp / (program + ".log")); }

    platform::Environment env(const std::string& desktop = {}) {
        platform::Environment e{{"PATH", (tmp / "bin").string()}};
        if (!desktop.empty()) e["XDG_CURRENT_DESKTOP"] = desktop;
        return e;
    }

    test::TempDir tmp;
};

TEST_F(MouseProperties, StartsTheFirstFoundWithItsArgumentsAndWaits) {
    install("xfce4-mouse-settings");
    install("gnome-control-center");
    openMouseProperties(env());
    // Returned only after the program ended: its last line is there.
    EXPECT_EQ(log("gnome-control-center"),
              (tmp / "bin" / "gnome-control-center").string() + "|mouse\nended\n");
    EXPECT_EQ(log("xfce4-mouse-settings"), "");
}

TEST_F(MouseProperties, TheCurrentDesktopsOwnComesFirst) {
    install("gnome-control-center");
    install("kcmshell5");
    install("xfce4-mouse-settings");
    openMouseProperties(env("XFCE"));
    EXPECT_EQ(log("xfce4-mouse-settings"), (tmp / "bin" / "xfce4-mouse-settings").string() + "|\nended\n");
    openMouseProperties(env("ubuntu:kde"));
    EXPECT_EQ(log("kcmshell5"), (tmp / "bin" / "kcmshell5").string() + "|kcm_mouse\nended\n");
    EXPECT_EQ(log("gnome-control-center"), "");
}

TEST_F(MouseProperties, TheProgramGetsDefaultSignals) {
    const fs::path out = tmp / "signals";
    test::writeFile(tmp / "bin" / "lxinput",
                    "#!/bin/sh\nexec grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + out.string() + "'\n",
                    true);
    // The script reads its own state by exec, not its shell's: a shell blocks signals of its own
    // while it waits for a child.
    // What a program like ours may do on the calling thread: block some signals, ignore SIGPIPE.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    openMouseProperties(env());
    std::signal(SIGPIPE, oldPipe);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    const std::string status = test::readFile(out);
    EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
    const auto ign = status.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << status;
    const auto mask = std::stoull(status.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << status;
}

// A quit while the settings are open: they are closed and the request returns; a program that
// will not end on the request (it ignores SIGTERM) is ended all the same.
TEST_F(MouseProperties, AQuitClosesTheOpenSettingsAndReturns) {
    for (const char* ignoring : {"", "trap '' TERM\n"}) {
        SCOPED_TRACE(ignoring);
        const fs::path pidFile = tmp / "pid";
        fs::remove(pidFile);
        test::writeFile(tmp / "bin" / "gnome-control-center",
                        std::string("#!/bin/sh\n") + ignoring + "echo $$ > '" + pidFile.string() +
                            ".new'\nmv '" + pidFile.string() + ".new' '" + pidFile.string() +
                            "'\nexec /bin/sleep 600\n",
                        true);
        std::stop_source quit;
        std::thread quitter([&] {
            EXPECT_TRUE(test::eventually([&] { return fs::exists(pidFile); }));
            quit.request_stop();
        });
        openMouseProperties(env(), quit.get_token());
        quitter.join();
        const pid_t pid = std::stoi(test::readFile(pidFile));
        EXPECT_EQ(::kill(pid, 0), -1);  // ended and reaped
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST_F(MouseProperties, NothingToStart) {
    fs::create_directories(tmp / "bin");
    // Not executable: not a candidate.
    test::writeFile(tmp / "bin" / "gnome-control-center", "#!/bin/sh\n");
    EXPECT_EQ(platform::runMouseSettings(env()).message(), "no mouse settings program found");
    openMouseProperties(env());  // returns; nothing to see
}

}  // namespace
}  // namespace tovi::core

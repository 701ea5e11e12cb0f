#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "shell/browser_profile_lock.h"
#include "shell_test_support.h"
#include "tests/unit/support/eventually.h"

namespace fs = std::filesystem;
using namespace tovi::shell;

namespace {

std::string hostName() {
    std::array<char, 256> host{};
    ::gethostname(host.data(), host.size() - 1);
    return host.data();
}

// A process that runs, with the profile folder on its command line as a browser has it, until
// its standard input closes.
struct ProfileUser {
    pid_t pid = -1;
    int input = -1;

    explicit ProfileUser(const std::string& argument) : argument_(argument) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[1]);
            ::execl("/bin/sh", "sh", "-c", "read line", "sh", argument.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[0]);
        input = fds[1];
    }
    ~ProfileUser() { end(); }
    // Once the child runs the shell, with the argument on its command line.
    bool started() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return line.find(argument_) != std::string::npos;
    }
    void end() {
        if (input >= 0) ::close(input);
        input = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    std::string argument_;
};

}  // namespace

// Only a running browser of this profile on this machine holds it. The profile is the program's
// own: a lock of another host is removed with the browser's other singleton files, unless its
// process runs here on this profile (the host renamed under a running browser).
TEST(BrowserProfileLock, OnlyARunningBrowserOfThisProfileOnThisMachineHoldsIt) {
    test::TempDir d;
    const std::string profile = (d.path / "browser").string();
    fs::create_directories(profile);
    ProfileUser browser("--user-data-dir=" + profile);
    ProfileUser other("--user-data-dir=" + profile + "-other");
    ASSERT_GT(browser.pid, 0);
    ASSERT_GT(other.pid, 0);
    ASSERT_TRUE(tovi::test::eventually([&] { return browser.started() && other.started(); }));

    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);

    struct Case {
        std::string what, target;
        bool held;
        bool removed;  // as another host's
    } cases[] = {
        {"this profile's browser", hostName() + "-" + std::to_string(browser.pid), true, false},
        {"a browser of another profile", hostName() + "-" + std::to_string(other.pid), false, false},
        {"a process that ended", hostName() + "-" + std::to_string(ended), false, false},
        {"another machine, a process here on the profile", "elsewhere." + hostName() + "-" + std::to_string(browser.pid),
         false, false},
        {"another machine", "another-computer.example-" + std::to_string(ended), false, true},
        {"another machine, not a process id", "another-computer.example-x", false, true},
        {"not a process id", hostName() + "-12x", false, false},
        {"no host", std::to_string(browser.pid), false, false},
    };
    const fs::path lock = fs::path(profile) / "SingletonLock";
    const fs::path socket = fs::path(profile) / "SingletonSocket";
    const fs::path cookie = fs::path(profile) / "SingletonCookie";
    for (const auto& c : cases) {
        for (const auto& f : {lock, socket, cookie}) fs::remove(f);
        ASSERT_EQ(::symlink(c.target.c_str(), lock.c_str()), 0);
        ASSERT_EQ(::symlink("/tmp/.org.chromium.Chromium.elsewhere/SingletonSocket", socket.c_str()), 0);
        ASSERT_EQ(::symlink("4242", cookie.c_str()), 0);
        EXPECT_EQ(profileHolder(profile).has_value(), c.held) << c.what;
        EXPECT_EQ(waitForFreeProfile(profile, std::chrono::milliseconds(0), {}), !c.held) << c.what;
        EXPECT_EQ(removeLockOfAnotherHost(profile).value_or(""), c.removed ? c.target : "") << c.what;
        for (const auto& f : {lock, socket, cookie}) {
            EXPECT_EQ(fs::is_symlink(f), !c.removed) << c.what << ": " << f.filename();
        }
    }
    for (const auto& f : {lock, socket, cookie}) fs::remove(f);
    EXPECT_FALSE(profileHolder(profile).has_value()) << "no lock";
    EXPECT_FALSE(removeLockOfAnotherHost(profile).has_value()) << "no lock";
}

TEST(BrowserProfileLock, AStartWaitsUntilTheBrowserHoldingTheProfileHasEnded) {
    test::TempDir d;
    const std::string profile = (d.path / "browser").string();
    fs::create_directories(profile);
    ProfileUser browser("--user-data-dir=" + profile);
    ASSERT_GT(browser.pid, 0);
    ASSERT_TRUE(tovi::test::eventually([&] { return browser.started(); }));
    ASSERT_EQ(::symlink((hostName() + "-" + std::to_string(browser.pid)).c_str(), (fs::path(profile) / "SingletonLock").c_str()), 0);
    ASSERT_TRUE(profileHolder(profile).has_value());

    std::stop_source stop;
    EXPECT_FALSE(waitForFreeProfile(profile, std::chrono::minutes(1), [&] {
        stop.request_stop();
        return stop.get_token();
    }())) << "a stop ends the wait";
    browser.end();
    EXPECT_TRUE(waitForFreeProfile(profile, std::chrono::minutes(1), {}));
}


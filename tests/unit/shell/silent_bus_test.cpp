// A session bus that takes connections and never answers (its daemon stopped, or hung): what the
// program asks of it ends all the same. The tray's start and a notification end within their
// own bounds (the program comes up without a tray), a file dialog as soon as the program stops.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/desktop.h"
#include "shell_test_support.h"
#include "tests/unit/support/eventually.h"

namespace tovi::shell {
namespace {

// Sets an environment variable (none: removes it) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The session bus's socket, listening but never accepting: a connection waits in its queue for
// good, as with a bus daemon that is stopped. Closing the socket resets every connection waiting.
class SilentBus {
public:
    SilentBus() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const std::string path = (dir_.path / "bus").string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::listen(fd_, 16) == 0;
        address_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
    }
    ~SilentBus() { release(); }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    bool listening() const { return listening_; }
    // A connection waits for the bus to take it.
    bool reached() const {
        pollfd p{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&p, 1, 0) == 1;
    }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    test::TempDir dir_{"tovi-silent-bus"};
    int fd_;
    bool listening_ = false;
    std::optional<ScopedEnv> address_;
};

// Runs `call` while the bus stays silent; once it waits on the bus, `onceWaiting` runs. True when
// the call then ends by itself within a generous deadline; one still waiting after it is let go
// (the bus goes away), so that a failing test ends too.
bool endsWhileTheBusIsSilent(SilentBus& bus, const std::function<void()>& call,
                             const std::function<void()>& onceWaiting = {}) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
        call();
        done.set_value();
    });
    const auto over = [&] { return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    EXPECT_TRUE(tovi::test::eventually([&] { return bus.reached() || over(); })) << "the call never reached the bus";
    EXPECT_TRUE(bus.reached()) << "the call ended before it reached the bus";
    if (onceWaiting) onceWaiting();
    const bool ended = tovi::test::eventually(over);
    bus.release();
    worker.join();
    return ended;
}

class SilentSessionBus : public testing::Test {
protected:
    void SetUp() override {
#ifdef __SANITIZE_THREAD__
        GTEST_SKIP() << "GLib's own threads are not instrumented and read as races";
#endif
        ASSERT_TRUE(bus_.listening());
    }

    SilentBus bus_;
};

TEST_F(SilentSessionBus, TheTrayStartsWithoutATrayAndSaysWhy) {
    std::mutex mutex;
    std::vector<std::string> logs;
    std::shared_ptr<StatusTray> tray;
    EXPECT_TRUE(endsWhileTheBusIsSilent(bus_, [&] {
        tray = makeStatusNotifierTray("Tovi", {"icon.ico", "Tovi"}, "/x/icon.ico", [&](const std::string& line) {
            std::lock_guard lock(mutex);
            logs.push_back(line);
        });
    }));
    ASSERT_TRUE(tray);
    EXPECT_FALSE(tray->shown());
    EXPECT_TRUE(tray->destroy().ok());
    std::lock_guard lock(mutex);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "running without a tray: no session bus: the session bus did not answer within 3 s");
}

TEST_F(SilentSessionBus, ANotificationIsDropped) {
    EXPECT_TRUE(endsWhileTheBusIsSilent(bus_, [] { sendNotification("Tovi", "title", "body", "/x/icon.ico"); }));
}

TEST_F(SilentSessionBus, AFileDialogEndsCancelledWhenTheProgramStops) {
    const test::TempDir bin("tovi-silent-bin");
    const ScopedEnv path("PATH", bin.path.string());   // and no zenity either
    const ScopedEnv noScript("TOVI_TEST_DIALOG_ANSWER", std::nullopt);
    std::stop_source quit;
    nlohmann::json answer;
    EXPECT_TRUE(endsWhileTheBusIsSilent(
        bus_, [&] { answer = runFileDialog("open", {{"title", "Open"}}, nullptr, quit.get_token()); },
        [&] { quit.request_stop(); }));
    EXPECT_EQ(answer, (nlohmann::json{{"canceled", true}, {"filePaths", nlohmann::json::array()}})) << answer.dump();
}

}  // namespace
}  // namespace tovi::shell

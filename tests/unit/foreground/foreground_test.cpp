// The foreground as X11 gives it, under a private Xvfb, and the watcher on top of it.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include "core/app_manager.h"
#include "core/profiles.h"
#include "fixtures.h"
#include "xvfb.h"

namespace tovi::core {
namespace {

namespace fs = std::filesystem;
using test::RecordingNotifier;

// Plays the window manager: creates windows and sets the properties an EWMH manager keeps.
class Desktop {
public:
    // On a connection error it returns early, leaving root and atoms at zero; ok() reports the
    // failure, and the test checks it before use.
    explicit Desktop(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_)) return;
        // The root of the first screen, which holds _NET_ACTIVE_WINDOW.
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        active_ = intern("_NET_ACTIVE_WINDOW");
        pid_ = intern("_NET_WM_PID");
    }
    ~Desktop() { xcb_disconnect(conn_); }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ok() const { return !xcb_connection_has_error(conn_); }

    // A window whose _NET_WM_PID is pid (0: not set).
    xcb_window_t window(std::uint32_t pid) {
        const xcb_window_t w = xcb_generate_id(conn_);
        // A 10x10 child of the root that is never mapped: only its id and properties matter to the
        // foreground lookup.
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // With pid 0 the property is left unset, which gives a window that names no process.
        if (pid)
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, pid_, XCB_ATOM_CARDINAL, 32, 1,
                                &pid);
        sync();
        return w;
    }

    // Sets _NET_ACTIVE_WINDOW on the root; passing 0 leaves the desktop with no active window.
    void activate(xcb_window_t w) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, active_, XCB_ATOM_WINDOW, 32, 1,
                            &w);
        sync();
    }

private:
    xcb_atom_t intern(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        // A failed intern gives atom 0.
        const xcb_atom_t atom = reply ? reply->atom : 0;
        // XCB replies are malloc'd and freed by the caller; free of a null reply does nothing.
        std::free(reply);
        return atom;
    }
    // A round trip, so the server has applied every request before the test goes on.
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t active_ = 0;
    xcb_atom_t pid_ = 0;
};

// A process running from an executable of the test's own, so its /proc/<pid>/exe is known.
class LinkedApp {
public:
    // Copies /bin/sleep under the test's folder, so /proc/<pid>/exe resolves to a path only this
    // test knows, including the space in "Games Dir".
    explicit LinkedApp(const fs::path& exe) : exe_(exe) {
        fs::create_directories(exe.parent_path());
        fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
        // owner_all sets rwx for the owner only, replacing whatever bits the copy carried, so the
        // spawn can execute it.
        fs::permissions(exe, fs::perms::owner_all);
        std::string name = exe.filename().string(), seconds = "60";
        // argv[0] is the file's name and the one argument is 60, so the process outlives any test
        // here unless killed.
        char* argv[] = {name.data(), seconds.data(), nullptr};
        // pid_ becomes 0 when the spawn fails; SetUp asserts a nonzero pid.
        if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    }
    ~LinkedApp() {
        // Kill and then waitpid, so the child is reaped and leaves no zombie behind.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    LinkedApp(const LinkedApp&) = delete;
    LinkedApp& operator=(const LinkedApp&) = delete;
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    fs::path exe_;
    pid_t pid_ = 0;
};

// Counts the looks of the real foreground, so a test knows when a tick has passed.
class CountingForeground : public platform::Foreground {
public:
    // Wraps a real foreground and counts each lookup, so a test can wait for a given number of
    // watcher ticks.
    CountingForeground(std::unique_ptr<platform::Foreground> real, std::atomic<int>& looks)
        : real_(std::move(real)), looks_(looks) {}
    Result<std::string> processPath() override {
        auto r = real_->processPath();
        // Counted after the real lookup returns, so a count of n means n lookups have finished,
        // not just begun.
        ++looks_;
        return r;
    }

private:
    std::unique_ptr<platform::Foreground> real_;
    std::atomic<int>& looks_;
};

class X11Foreground : public ::testing::Test {
protected:
    // Order matters: the X server must run before Desktop connects to it, and the linked process
    // is started last because it needs only the temp folder.
    void SetUp() override {
        if (!test::Xvfb::installed()) GTEST_SKIP() << test::kXvfb << " is not installed";
        xvfb = std::make_unique<test::Xvfb>();
        ASSERT_FALSE(xvfb->display().empty()) << "Xvfb did not start";
        desktop = std::make_unique<Desktop>(xvfb->display());
        ASSERT_TRUE(desktop->ok());
        app = std::make_unique<LinkedApp>(exe);
        ASSERT_NE(app->pid(), 0u);
    }

    test::TempDir tmp;
    // tmp is declared first, so it is constructed before this path is built from it.
    const fs::path exe = tmp / "Games Dir" / "Racer";
    std::unique_ptr<test::Xvfb> xvfb;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<LinkedApp> app;
};

TEST_F(X11Foreground, FollowsTheActiveWindowToItsExecutable) {
    auto fg = platform::openForeground(xvfb->display());
    // _NET_ACTIVE_WINDOW has not been set on the fresh server yet.
    EXPECT_FALSE(fg->processPath().ok()) << "no active window yet";

    desktop->activate(desktop->window(app->pid()));
    auto path = fg->processPath();
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, exe.string());

    desktop->activate(desktop->window(0));
    EXPECT_FALSE(fg->processPath().ok()) << "a window that names no process";

    desktop->activate(desktop->window(static_cast<std::uint32_t>(::getpid())));
    path = fg->processPath();
    ASSERT_TRUE(path.ok()) << path.error();
    // The window names the test process itself, whose executable is compared in canonical form.
    EXPECT_EQ(fs::path(*path), fs::canonical("/proc/self/exe"));

    // Window 0: nothing is active.
    desktop->activate(0);
    EXPECT_FALSE(fg->processPath().ok());
}

TEST(X11ForegroundNoDisplay, HasNoForegroundApplication) {
    // Display numbers this high are never served here.
    auto fg = platform::openForeground(":65011");
    EXPECT_FALSE(fg->processPath().ok());
    EXPECT_FALSE(fg->processPath().ok());
}

TEST_F(X11Foreground, WatcherAnnouncesTheLinkedProfile) {
    // The link as a user may write it: other letter case, doubled separator, "." element.
    std::string link = exe.parent_path().string();
    std::transform(link.begin(), link.end(), link.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    link += "//./RACER";

    const fs::path data = tmp / "data";
    driver::Profile profile;
    profile.LinkApps = std::vector<std::string>{link};
    // Saved under the same model id the mouse below reports, so the watcher finds this profile for
    // /dev/hidraw7.
    ASSERT_TRUE(saveProfile(StoreContext{data}, "0x0000A001", "profile.kpf", profile));

    auto mouse = std::make_shared<driver::DeviceData>();
    mouse->Model = std::make_shared<driver::Model>(driver::Model{"0x0000A001", "M", "Mouse", 1, 1});
    const driver::DeviceMap devices{{"/dev/hidraw7", mouse}};

    auto window = std::make_shared<test::RecordingWindow>();
    RecordingNotifier notifier;
    std::atomic<int> looks{0};
    AppManagerContext ctx;
    // These lambdas capture locals by reference; am is declared after them, so it is destroyed
    // first, and Stop runs before the test ends.
    ctx.deviceList = [&] { return std::optional<driver::DeviceMap>(devices); };
    ctx.dataFolder = [&] { return std::optional<fs::path>(data); };
    ctx.window = [&] { return std::shared_ptr<shell::Window>(window); };
    ctx.foreground = std::make_unique<CountingForeground>(
        platform::openForeground(xvfb->display()), looks);
    // A short tick, so the eventually waits below finish quickly.
    ctx.tick = std::chrono::milliseconds(5);
    AppManager am(&notifier, std::move(ctx));
    // Waits for three more finished lookups, so the watcher has seen the current active window
    // more than once; any message it was going to send would have been sent by then.
    const auto settle = [&] {
        const int from = looks;
        ASSERT_TRUE(test::eventually([&] { return looks >= from + 3; }));
    };

    const auto linked = desktop->window(app->pid());
    const auto other = desktop->window(static_cast<std::uint32_t>(::getpid()));
    const auto nameless = desktop->window(0);
    // Active before Start, so the first looks find an unlinked program and nothing may be sent.
    desktop->activate(other);
    ASSERT_TRUE(am.Start().ok());
    settle();
    EXPECT_EQ(window->count(), 0u);

    desktop->activate(linked);
    ASSERT_TRUE(test::eventually([&] { return window->count() == 1; }));
    desktop->activate(other);
    ASSERT_TRUE(test::eventually([&] { return window->count() == 2; }));
    // From an unlinked to a nameless window no link begins or ends; a message sent here would push
    // the later counts out of step.
    desktop->activate(nameless);
    settle();
    desktop->activate(linked);
    ASSERT_TRUE(test::eventually([&] { return window->count() == 3; }));
    desktop->activate(nameless);  // cannot be resolved: the link ends
    ASSERT_TRUE(test::eventually([&] { return window->count() == 4; }));
    // Any extra message after the fourth would be caught by the size check below.
    settle();
    am.Stop();

    const auto sent = window->sent();
    ASSERT_EQ(sent.size(), 4u);
    // Each message alternates link start and link end, in the order the windows were activated
    // above.
    const bool active[] = {true, false, true, false};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].name, "ProfileApp");
        // The payload carries the link exactly as the user wrote it, upper case and "//./"
        // included.
        ProfileApp want{"/dev/hidraw7", "profile.kpf", link, active[i]};
        EXPECT_EQ(*sent[i].payload, nlohmann::json::parse(json::encode(want))) << i;
    }
    // The watcher must not have reported a panic along the way.
    EXPECT_EQ(notifier.panics, 0);
}

}  // namespace
}  // namespace tovi::core

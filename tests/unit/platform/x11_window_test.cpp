// The X11 side of the window against a private X server (Xvfb): the event loop shared with other
// threads, the screen a display name asks for, and a press on the drag area.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "platform/desktop_window.h"
#include "platform/linux/xcb_event_loop.h"
#include "platform/linux/xcb_util.h"
#include "tests/unit/foreground/xvfb.h"
#include "tests/unit/support/eventually.h"

namespace tovi::platform {
namespace {

using namespace std::chrono_literals;

// A client of the test's own on the display.
struct Client {
    xcb_connection_t* conn;
    xcb_window_t root = 0;
    explicit Client(const std::string& display) : conn(xcb_connect(display.c_str(), nullptr)) {
        if (!xcb_connection_has_error(conn)) root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    }
    ~Client() { xcb_disconnect(conn); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool ok() const { return root != 0; }

    xcb_window_t window(std::uint32_t eventMask = 0) {
        const xcb_window_t w = xcb_generate_id(conn);
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, root, 10, 20, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, eventMask ? XCB_CW_EVENT_MASK : 0, eventMask ? &eventMask : nullptr);
        sync();
        return w;
    }
    // Once it returns, the server has handled everything sent before.
    void sync() { std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }
};

// Sets DISPLAY for one test.
class DisplayVariable {
public:
    explicit DisplayVariable(const std::string& value) {
        if (const char* d = std::getenv("DISPLAY")) old_ = d;
        ::setenv("DISPLAY", value.c_str(), 1);
    }
    ~DisplayVariable() {
        if (old_) ::setenv("DISPLAY", old_->c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    DisplayVariable(const DisplayVariable&) = delete;
    DisplayVariable& operator=(const DisplayVariable&) = delete;

private:
    std::optional<std::string> old_;
};

class X11 : public testing::Test {
protected:
    void SetUp() override {
        if (!test::Xvfb::installed()) GTEST_SKIP() << "no Xvfb";
        if (x_.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    }
    test::Xvfb x_;
};

// The loop waits in poll() for the socket; here, right before it does, an event for it arrives
// and another thread's reply wait reads it into xcb's queue, leaving the socket empty. The loop
// must still handle it at once, not when some later event comes.
TEST_F(X11, AnEventReadWithAnotherThreadsReplyIsHandledAtOnce) {
    Client mine(x_.display());
    Client other(x_.display());
    ASSERT_TRUE(mine.ok() && other.ok());
    const xcb_window_t window = mine.window(XCB_EVENT_MASK_PROPERTY_CHANGE);
    const xcb_atom_t atom = xcb::intern(other.conn, "TOVI_TEST_PROPERTY");
    const xcb_atom_t turn = xcb::intern(other.conn, "TOVI_TEST_TURN");

    std::mutex m;
    std::condition_variable cv;
    int notices = 0;
    std::atomic<bool> armed{false};
    std::optional<XcbEventLoop> loop;
    const auto beforeWait = [&] {
        if (!armed.exchange(false)) return;
        // Another client changes the property: the server sends us its notice.
        xcb_change_property(other.conn, XCB_PROP_MODE_REPLACE, window, atom, XCB_ATOM_STRING, 8, 1, "x");
        other.sync();
        // Another thread of ours waits for a reply; the notice, sent before it, is read with it.
        std::thread([&] {
            loop->call([&] { std::free(xcb_get_geometry_reply(mine.conn, xcb_get_geometry(mine.conn, window), nullptr)); });
        }).join();
    };
    loop.emplace(mine.conn, [&](const xcb_generic_event_t& e) {
        const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
        if ((e.response_type & 0x7F) == XCB_PROPERTY_NOTIFY && p.atom == atom) {
            std::lock_guard lock(m);
            ++notices;
            cv.notify_all();
        }
    }, beforeWait);
    for (int round = 1; round <= 20; ++round) {
        armed = true;
        // A turn of the loop, woken by an event of its own: it then runs the hook.
        xcb_change_property(other.conn, XCB_PROP_MODE_REPLACE, window, turn, XCB_ATOM_STRING, 8, 1, "t");
        xcb_flush(other.conn);
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return notices == round; })) << "round " << round;
    }
    loop.reset();
}

// A display name may name a screen the server does not have (":0.5"): nothing reads past the
// server's list of screens.
TEST_F(X11, OnlyAScreenTheServerHasIsUsed) {
    Client c(x_.display());
    ASSERT_TRUE(c.ok());
    const xcb_screen_t* first = xcb::screen(c.conn, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->root, c.root);
    for (const int missing : {1, 5, -1}) EXPECT_EQ(xcb::screen(c.conn, missing), nullptr) << missing;

    DisplayVariable set(x_.display() + ".5");
    auto found = findProcessWindow(::getpid(), 100);
    ASSERT_FALSE(found.ok());
    EXPECT_FALSE(checkDisplay().ok());
}

// Plays the window manager (none runs): takes the root's redirect, so it gets the requests a
// window manager would.
TEST_F(X11, OnlyAPressThatTravelsOnTheDragAreaAsksForTheWindowManagersMove) {
    Client wm(x_.display());
    ASSERT_TRUE(wm.ok());
    const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    ASSERT_EQ(xcb_request_check(wm.conn, xcb_change_window_attributes_checked(wm.conn, wm.root, XCB_CW_EVENT_MASK, &redirect)),
              nullptr);
    const xcb_window_t browser = wm.window();
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(wm.conn, XCB_PROP_MODE_REPLACE, browser, xcb::intern(wm.conn, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    xcb_map_window(wm.conn, browser);   // a map request to ourselves: carried out as a manager would
    wm.sync();
    while (xcb_generic_event_t* e = xcb_poll_for_event(wm.conn)) {
        if ((e->response_type & 0x7F) == XCB_MAP_REQUEST) {
            xcb_map_window(wm.conn, reinterpret_cast<xcb_map_request_event_t*>(e)->window);
        }
        std::free(e);
    }
    wm.sync();

    DisplayVariable set(x_.display());
    auto found = findProcessWindow(::getpid(), 5000);
    ASSERT_TRUE(found.ok()) << found.error();
    auto& desktop = *found.value();
    EXPECT_EQ(desktop.geometry().value(), (WindowRect{10, 20, 300, 200}));
    EXPECT_FALSE(desktop.managed());
    desktop.setDragArea({{0, 0, 300, 40}});

    // The press reaches our input-only window over the header, as the server would send it.
    xcb_window_t input = 0;
    test::eventually([&] {
        xcb::Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(wm.conn, xcb_query_tree(wm.conn, browser), nullptr)};
        if (tree && xcb_query_tree_children_length(tree.p) > 0) input = xcb_query_tree_children(tree.p)[0];
        return input != 0;
    });
    ASSERT_NE(input, 0u);
    // Pointer events on it as the server would send them: a tap first, then a press that travels.
    const auto send = [&](std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y, std::uint32_t mask) {
        xcb_button_press_event_t e{};   // press, release and motion share this layout
        e.response_type = type;
        e.detail = detail;
        e.root = wm.root;
        e.event = input;
        e.root_x = x;
        e.root_y = y;
        e.state = type == XCB_MOTION_NOTIFY ? XCB_BUTTON_MASK_1 : 0;
        xcb_send_event(wm.conn, 0, input, mask, reinterpret_cast<const char*>(&e));
    };
    send(XCB_BUTTON_PRESS, 1, 50, 25, XCB_EVENT_MASK_BUTTON_PRESS);
    send(XCB_BUTTON_RELEASE, 1, 50, 25, XCB_EVENT_MASK_BUTTON_RELEASE);
    send(XCB_BUTTON_PRESS, 1, 110, 30, XCB_EVENT_MASK_BUTTON_PRESS);
    send(XCB_MOTION_NOTIFY, 0, 111, 32, XCB_EVENT_MASK_BUTTON_1_MOTION);   // within the threshold
    send(XCB_MOTION_NOTIFY, 0, 130, 50, XCB_EVENT_MASK_BUTTON_1_MOTION);
    xcb_flush(wm.conn);

    // What the window manager is asked, in order: the tap asked nothing, the drag a move from its
    // press; the real pointer's button is up (these events are sent, not made), so the move is
    // called off at once, as after a release that came before the window manager took the move.
    const xcb_atom_t moveResize = xcb::intern(wm.conn, "_NET_WM_MOVERESIZE");
    std::vector<std::array<std::uint32_t, 3>> asked;
    EXPECT_TRUE(test::eventually([&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(wm.conn)) {
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto* msg = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (msg->type == moveResize && msg->window == browser) {
                    asked.push_back({msg->data.data32[0], msg->data.data32[1], msg->data.data32[2]});
                }
            }
            std::free(e);
        }
        return asked.size() >= 2;
    }));
    const std::vector<std::array<std::uint32_t, 3>> want = {{110, 30, 8}, {0, 0, 11}};   // move, cancel
    EXPECT_EQ(asked, want);
}

}  // namespace
}  // namespace tovi::platform

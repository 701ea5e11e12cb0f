// The events of one X connection, handled on a thread of the loop's own.
//
// xcb lets other threads use the connection too, but a reply that one of them waits for (or a
// flush that finds the socket full) reads whatever the server sent before it off the socket,
// events included, into xcb's queue, where the loop's poll() does not see them: an event could
// sit there until the next one arrives. So every use of the connection from another thread goes
// through call(), which wakes the loop once it is done, and the loop then takes the queued
// events.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include <xcb/xcb.h>

namespace tovi::platform {

class XcbEventLoop {
public:
    using Handler = std::function<void(const xcb_generic_event_t& event)>;

    // Starts handling the connection's events at once. `beforeWait` (for tests) runs on the
    // loop's thread each time it has taken every event and is about to wait for more.
    XcbEventLoop(xcb_connection_t* conn, Handler handler, std::function<void()> beforeWait = {});
    XcbEventLoop(const XcbEventLoop&) = delete;
    XcbEventLoop& operator=(const XcbEventLoop&) = delete;
    ~XcbEventLoop();   // the thread is gone when it returns; the connection stays open

    // Runs `use` (which may wait for replies or flush) on the calling thread, then wakes the loop.
    template <class F>
    decltype(auto) call(F&& use) {
        const WakeAfter wake{*this};
        return std::forward<F>(use)();
    }

private:
    struct WakeAfter {
        XcbEventLoop& loop;
        ~WakeAfter() { loop.wake(); }
    };
    void wake();
    void run();

    xcb_connection_t* conn_;
    Handler handler_;
    std::function<void()> beforeWait_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;   // last: starts once the rest is ready
};

}  // namespace tovi::platform

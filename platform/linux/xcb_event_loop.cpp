#include "platform/linux/xcb_event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tovi::platform {

namespace {
constexpr char kWake = 'w';
}

XcbEventLoop::XcbEventLoop(xcb_connection_t* conn, Handler handler, std::function<void()> beforeWait)
    : conn_(conn), handler_(std::move(handler)), beforeWait_(std::move(beforeWait)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0) thread_ = std::thread([this] { run(); });
}

XcbEventLoop::~XcbEventLoop() {
    if (thread_.joinable()) {
        stopping_ = true;
        wake();
        thread_.join();
    }
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

void XcbEventLoop::wake() {
    if (wake_[1] >= 0) (void)!::write(wake_[1], &kWake, 1);
}

void XcbEventLoop::run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
            handler_(*event);
            std::free(event);
        }
        if (xcb_connection_has_error(conn_)) return;
        if (beforeWait_) beforeWait_();
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        char bytes[64];
        while (fds[1].revents != 0 && ::read(wake_[0], bytes, sizeof bytes) > 0) {
        }
        if (stopping_) return;
    }
}

}  // namespace tovi::platform

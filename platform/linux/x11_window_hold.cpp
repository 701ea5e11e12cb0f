// The browser's new windows held back from the window manager. A window manager takes a window
// onto the screen as its client maps it, wherever the client put it, and the browser maps its
// window as soon as it has made it, long before the page is drawn. An override-redirect window
// is left alone by every window manager: set between the window's creation and its map (the
// browser spends a good tenth of a second between the two), it keeps the window where the
// browser maps it, off the screen, until the shell gives it to the window manager.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/desktop_window.h"
#include "platform/linux/x11_desktop_window.h"
#include "platform/linux/xcb_event_loop.h"
#include "platform/linux/xcb_util.h"

namespace tovi::platform {

namespace {

class X11WindowHold final : public WindowHold {
public:
    X11WindowHold(X11Display display, pid_t group)
        : conn_(display.conn), root_(display.root), group_(group), atoms_(X11Atoms::of(conn_)) {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        // Those made before the watch began; the loop below sees every one made since.
        xcb::Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr)};
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.p);
            for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) watch(children[i]);
        }
        xcb_flush(conn_);
        events_.emplace(conn_, [this](const xcb_generic_event_t& event) { handle(event); });
    }

    ~X11WindowHold() override {
        events_.reset();
        // Given to the window manager as they would have been.
        for (const Held& h : held_) {
            if (h.mapped) xcb_unmap_window(conn_, h.window);
            const std::uint32_t managed = 0;
            xcb_change_window_attributes(conn_, h.window, XCB_CW_OVERRIDE_REDIRECT, &managed);
            if (h.mapped) xcb_map_window(conn_, h.window);
        }
        xcb_flush(conn_);
        xcb_disconnect(conn_);
    }

    X11WindowHold(const X11WindowHold&) = delete;
    X11WindowHold& operator=(const X11WindowHold&) = delete;

    Result<std::unique_ptr<DesktopWindow>> take(int timeoutMs, std::stop_token stop) override {
        auto display = connectDisplay();
        if (!display) return Error{display.error()};
        std::unique_lock lock(mutex_);
        const auto mapped = [this] { return std::find_if(held_.begin(), held_.end(), [](const Held& h) { return h.mapped; }); };
        cv_.wait_for(lock, stop, std::chrono::milliseconds(timeoutMs), [&] { return mapped() != held_.end(); });
        auto it = mapped();
        // A map that reached the window manager just before the window was held is lost: the
        // window is still there to be released, and then shown.
        if (it == held_.end() && !stop.stop_requested()) it = held_.begin();
        if (it == held_.end()) {
            lock.unlock();
            xcb_disconnect(display->conn);
            return Error{"the browser's window did not appear on the display"};
        }
        const xcb_window_t window = it->window;
        held_.erase(it);
        lock.unlock();
        return makeX11DesktopWindow(display.value(), window, true);
    }

private:
    struct Held {
        xcb_window_t window;
        bool mapped;   // by its process, while held
    };

    // On the loop's thread.
    void handle(const xcb_generic_event_t& event) {
        std::lock_guard lock(mutex_);
        switch (event.response_type & 0x7F) {
            case XCB_CREATE_NOTIFY: {
                const auto& c = reinterpret_cast<const xcb_create_notify_event_t&>(event);
                if (c.parent == root_ && !c.override_redirect) watch(c.window);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
                if ((p.atom == atoms_.wmPid || p.atom == atoms_.wmProtocols) &&
                    std::find(pending_.begin(), pending_.end(), p.window) != pending_.end()) {
                    consider(p.window);
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto& m = reinterpret_cast<const xcb_map_notify_event_t&>(event);
                for (Held& h : held_) {
                    if (m.event == root_ && h.window == m.window) h.mapped = true;
                }
                cv_.notify_all();
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                const auto& u = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
                for (Held& h : held_) {
                    if (u.event == root_ && h.window == u.window) h.mapped = false;
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto& d = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
                if (d.event != root_) break;
                std::erase(pending_, d.window);
                std::erase_if(held_, [&](const Held& h) { return h.window == d.window; });
                break;
            }
            default:
                break;
        }
        xcb_flush(conn_);
    }

    // A new top-level window: held once it is known to be one of the group's (its process id and
    // protocols are among the first things a client sets, well before its map). Under mutex_ on
    // the loop's thread, or in the constructor before the loop runs.
    void watch(xcb_window_t window) {
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
        pending_.push_back(window);
        consider(window);
    }

    void consider(xcb_window_t window) {
        // Both asked after the watch began: set later, each one's notice comes.
        if (!ownedBy(conn_, window, atoms_.wmPid, group_)) return;
        if (xcb::words(conn_, window, atoms_.wmProtocols, XCB_ATOM_ATOM).empty()) return;   // not a window for a manager
        std::erase(pending_, window);
        // Looked at and held in one step: a window already on its way to the screen is left to
        // the window manager.
        xcb_grab_server(conn_);
        xcb::Reply<xcb_get_window_attributes_reply_t> a{
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr)};
        if (a && a->map_state == XCB_MAP_STATE_UNMAPPED && !a->override_redirect) {
            const std::uint32_t unmanaged = 1;
            xcb_change_window_attributes(conn_, window, XCB_CW_OVERRIDE_REDIRECT, &unmanaged);
            held_.push_back({window, false});
        }
        xcb_ungrab_server(conn_);
        xcb_flush(conn_);
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    pid_t group_;
    X11Atoms atoms_;
    std::mutex mutex_;
    std::condition_variable_any cv_;
    std::vector<xcb_window_t> pending_;   // made by someone not known yet
    std::vector<Held> held_;
    std::optional<XcbEventLoop> events_;   // last: its thread uses everything above
};

}  // namespace

Result<std::unique_ptr<WindowHold>> holdProcessWindows(pid_t pid) {
    auto display = connectDisplay();
    if (!display) return Error{display.error()};
    return std::unique_ptr<WindowHold>(std::make_unique<X11WindowHold>(display.value(), pid));
}

}  // namespace tovi::platform

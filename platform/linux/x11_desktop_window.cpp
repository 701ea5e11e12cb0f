// The browser's window on X11 (XWayland on Wayland desktops), through the window manager's own
// conventions: Motif hints for the frame, ICCCM size hints for the fixed size, _NET_WM_STATE for
// the task bar, and _NET_WM_MOVERESIZE for moves started from the page's header.
//
// The page's drag area is an input-only child window of ours laid over the browser's window
// and shaped to that area: a press there reaches this process, not the browser, so this process
// holds the pointer grab that it must give up for the window manager to move the window (a
// press inside the browser would leave the grab with the browser, and the move would not start).
// The press alone moves nothing: the move starts once the pointer goes a few pixels with the
// button held (header_drag.h), so a click stays a click.
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "platform/desktop_window.h"
#include "platform/linux/header_drag.h"
#include "platform/linux/wm_hints.h"
#include "platform/linux/x11_desktop_window.h"
#include "platform/linux/xcb_event_loop.h"
#include "platform/linux/xcb_util.h"

namespace tovi::platform {

namespace {

using xcb::Reply;

constexpr std::uint32_t kMoveResizeMove = 8;      // _NET_WM_MOVERESIZE_MOVE
constexpr std::uint32_t kMoveResizeCancel = 11;   // _NET_WM_MOVERESIZE_CANCEL
constexpr std::uint32_t kLeftButton = 1;
constexpr std::uint32_t kSourceApplication = 1;   // a request of a normal application
constexpr std::uint32_t kStateRemove = 0, kStateAdd = 1;
constexpr std::uint16_t kLeftPointerGlyph = 68;   // "left_ptr" of the cursor font

constexpr std::uint32_t kStateHint = 1u << 1;   // WM_HINTS: initial_state is set
constexpr std::uint32_t kNormalState = 1, kIconicState = 3;
constexpr std::size_t kWmHintsWords = 9, kInitialState = 2;
constexpr int kReleaseWaitMs = 2000;

std::string displayName() {
    const char* d = std::getenv("DISPLAY");
    return d != nullptr ? d : "";
}

// Once it returns, the server has handled every request sent before.
void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

bool viewable(xcb_connection_t* c, xcb_window_t w) {
    xcb::Reply<xcb_get_window_attributes_reply_t> a{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr)};
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect;
}

// The root window's message for the window manager (EWMH client messages).
void sendToWindowManager(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                         std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = type;
    for (std::size_t i = 0; i < data.size(); ++i) e.data.data32[i] = data[i];
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
}

class X11DesktopWindow final : public DesktopWindow {
public:
    X11DesktopWindow(X11Display display, xcb_window_t window, bool held)
        : conn_(display.conn), root_(display.root), window_(window), atoms_(X11Atoms::of(conn_)), held_(held) {
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, window_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
        events_.emplace(conn_, [this](const xcb_generic_event_t& event) { handle(event); });
    }

    ~X11DesktopWindow() override {
        events_.reset();
        if (input_ != 0) xcb_destroy_window(conn_, input_);
        xcb_flush(conn_);
        xcb_disconnect(conn_);
    }

    X11DesktopWindow(const X11DesktopWindow&) = delete;
    X11DesktopWindow& operator=(const X11DesktopWindow&) = delete;

    // Each of these runs on the caller's thread, through the event loop's call().

    Status makeFrameless() override {
        return events_->call([this] {
            auto size = geometryNow();
            if (!size) return size.status();
            std::lock_guard lock(mutex_);
            frameless_ = true;
            width_ = size->width;
            height_ = size->height;
            applyHints();
            xcb_flush(conn_);
            return Status::Ok();
        });
    }

    void setDragArea(std::vector<WindowRect> area) override {
        events_->call([&] {
            std::lock_guard lock(mutex_);
            if (area == area_) return;
            area_ = std::move(area);
            if (input_ == 0 && area_.empty()) return;
            if (input_ == 0) createInputWindow();
            std::vector<xcb_rectangle_t> rects;
            rects.reserve(area_.size());
            for (const auto& r : area_) {
                if (r.width <= 0 || r.height <= 0) continue;
                rects.push_back({static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                                 static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)});
            }
            xcb_shape_rectangles(conn_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, input_, 0, 0,
                                 static_cast<std::uint32_t>(rects.size()), rects.data());
            xcb_flush(conn_);
        });
    }

    void setInTaskbar(bool listed) override {
        listed_ = listed;
        if (held_) return;   // the window manager learns it with the window
        events_->call([&] {
            sendToWindowManager(conn_, root_, window_, atoms_.netWmState,
                                {listed ? kStateRemove : kStateAdd, atoms_.skipTaskbar, atoms_.skipPager,
                                 kSourceApplication, 0});
            xcb_flush(conn_);
        });
    }

    Result<WindowRect> geometry() override {
        return events_->call([this] { return geometryNow(); });
    }

    bool managed() override {
        return events_->call([this] { return held_ ? windowManagerRunning(conn_, root_) : takenByWindowManager(); });
    }

    bool held() override { return held_; }

    void withdraw() override {
        if (!held_) return;
        events_->call([this] {
            xcb_unmap_window(conn_, window_);
            sync(conn_);
        });
    }

    Status release(bool minimized) override {
        if (!held_) return Status::Ok();
        const bool manager = events_->call([&] {
            const bool running = windowManagerRunning(conn_, root_);
            // Read by the window manager as it takes the window, as a client sets them before its map.
            std::vector<std::uint32_t> state;
            if (!listed_) state = {atoms_.skipTaskbar, atoms_.skipPager};
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, atoms_.netWmState, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(state.size()), state.data());
            setInitialState(minimized ? kIconicState : kNormalState);
            // The map of a window held while mapped would not reach the window manager.
            xcb_unmap_window(conn_, window_);
            const std::uint32_t managedWindow = 0;
            xcb_change_window_attributes(conn_, window_, XCB_CW_OVERRIDE_REDIRECT, &managedWindow);
            xcb_map_window(conn_, window_);
            xcb_flush(conn_);
            return running;
        });
        held_ = false;
        for (int waited = 0; waited < kReleaseWaitMs; waited += 10) {
            const bool taken = events_->call([&] {
                // Shown: on the screen (a window manager maps it once it has taken it).
                if (!(manager && minimized ? takenByWindowManager() : viewable(conn_, window_))) return false;
                // A later map of its own (after a withdrawal) shows the window again.
                if (minimized) setInitialState(kNormalState);
                xcb_flush(conn_);
                return true;
            });
            if (taken) return Status::Ok();
            ::usleep(10 * 1000);
        }
        return Status::Fail("the window manager did not take the window in time");
    }

private:
    bool takenByWindowManager() {
        const auto state = xcb::words(conn_, window_, atoms_.wmState, atoms_.wmState, 2);
        return !state.empty() && state[0] != 0;   // 0: withdrawn
    }

    void setInitialState(std::uint32_t state) {
        auto hints = xcb::words(conn_, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, kWmHintsWords);
        hints.resize(kWmHintsWords, 0);
        hints[0] |= kStateHint;
        hints[kInitialState] = state;
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                            static_cast<std::uint32_t>(hints.size()), hints.data());
    }

    Result<WindowRect> geometryNow() {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window_), &error)};
        std::free(error);
        if (!g) return Error{"the browser's window is gone"};
        Reply<xcb_translate_coordinates_reply_t> at{xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, window_, root_, 0, 0), nullptr)};
        return WindowRect{at ? at->dst_x : 0, at ? at->dst_y : 0, g->width, g->height};
    }

    // Under mutex_. Writes the hints only where the window's own differ, so that our writes
    // and the property notices they cause do not go round in circles.
    void applyHints() {
        if (!frameless_) return;
        const auto motif = framelessMotifHints();
        const auto currentMotif = xcb::words(conn_, window_, atoms_.motifHints, atoms_.motifHints);
        if (currentMotif != std::vector<std::uint32_t>(motif.begin(), motif.end())) {
            // The type must be _MOTIF_WM_HINTS itself: window managers ignore the property otherwise.
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, atoms_.motifHints, atoms_.motifHints, 32,
                                motif.size(), motif.data());
        }
        const auto size = xcb::words(conn_, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
        if (!holdsFixedSize(size, width_, height_)) {
            const auto fixed = fixedSizeHints(size, width_, height_);
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                                XCB_ATOM_WM_SIZE_HINTS, 32, static_cast<std::uint32_t>(fixed.size()), fixed.data());
        }
    }

    // Under mutex_: an input-only window over the whole browser window, with a plain arrow.
    void createInputWindow() {
        auto size = geometryNow();
        const std::uint16_t w = size ? static_cast<std::uint16_t>(size->width) : 1;
        const std::uint16_t h = size ? static_cast<std::uint16_t>(size->height) : 1;
        const xcb_font_t font = xcb_generate_id(conn_);
        xcb_open_font(conn_, font, 6, "cursor");
        const xcb_cursor_t cursor = xcb_generate_id(conn_);
        xcb_create_glyph_cursor(conn_, cursor, font, font, kLeftPointerGlyph, kLeftPointerGlyph + 1, 0, 0, 0, 0xFFFF,
                                0xFFFF, 0xFFFF);
        xcb_close_font(conn_, font);
        input_ = xcb_generate_id(conn_);
        const std::uint32_t values[] = {
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_1_MOTION, cursor};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, input_, window_, 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK | XCB_CW_CURSOR, values);
        xcb_free_cursor(conn_, cursor);
        xcb_map_window(conn_, input_);
        raiseInputWindow();
    }

    void raiseInputWindow() {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(conn_, input_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }

    // On the event loop's thread.
    void handle(const xcb_generic_event_t& event) {
        std::lock_guard lock(mutex_);
        switch (event.response_type & 0x7F) {
            case XCB_BUTTON_PRESS: {
                const auto& press = reinterpret_cast<const xcb_button_press_event_t&>(event);
                if (press.event == input_) drag_.press(press.detail, press.root_x, press.root_y);
                break;
            }
            case XCB_MOTION_NOTIFY: {
                const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
                if (motion.event == input_ && drag_.motion(motion.root_x, motion.root_y) == HeaderDrag::Action::StartMove) {
                    startMove(motion.time);
                }
                break;
            }
            case XCB_BUTTON_RELEASE: {
                const auto& release = reinterpret_cast<const xcb_button_release_event_t&>(event);
                if (release.event == input_ && drag_.release(release.detail) == HeaderDrag::Action::CancelMove) {
                    cancelMove();
                }
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
                if (p.window == window_ && (p.atom == atoms_.motifHints || p.atom == XCB_ATOM_WM_NORMAL_HINTS)) {
                    applyHints();
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto& c = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
                if (c.window == window_ && input_ != 0) {
                    const std::uint32_t size[] = {c.width, c.height};
                    xcb_configure_window(conn_, input_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                // A window the browser adds for its drawing must not cover the drag area.
                const auto& m = reinterpret_cast<const xcb_map_notify_event_t&>(event);
                if (m.event == window_ && m.window != window_ && m.window != input_ && input_ != 0) raiseInputWindow();
                break;
            }
            default:
                break;
        }
        xcb_flush(conn_);
    }

    // The press gave this process the pointer; the window manager can take it only once we let go.
    // It moves the window from the press, so the window keeps its place under the pointer.
    void startMove(xcb_timestamp_t time) {
        xcb_ungrab_pointer(conn_, time);
        sendToWindowManager(conn_, root_, window_, atoms_.moveResize,
                            {static_cast<std::uint32_t>(drag_.moveFromX()), static_cast<std::uint32_t>(drag_.moveFromY()),
                             kMoveResizeMove, kLeftButton, kSourceApplication});
        // A button already up by now would leave the window manager's move waiting for the next
        // click; the server answers after the request above, so a release it saw is in the mask.
        Reply<xcb_query_pointer_reply_t> pointer{xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr)};
        if (pointer && (pointer->mask & XCB_BUTTON_MASK_1) == 0) {
            drag_.release(kLeftButton);
            cancelMove();
        }
    }

    void cancelMove() {
        sendToWindowManager(conn_, root_, window_, atoms_.moveResize, {0, 0, kMoveResizeCancel, 0, kSourceApplication});
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    xcb_window_t window_;
    X11Atoms atoms_;
    std::atomic<bool> held_;
    std::atomic<bool> listed_{true};
    std::mutex mutex_;
    bool frameless_ = false;
    int width_ = 0;
    int height_ = 0;
    std::vector<WindowRect> area_;
    xcb_window_t input_ = 0;
    HeaderDrag drag_;   // on the event loop's thread
    std::optional<XcbEventLoop> events_;   // last: its thread uses everything above
};

// Top-level client windows: the window manager's list when it keeps one, else the root's
// children and their children (a reparenting window manager puts clients one level down).
std::vector<xcb_window_t> clientWindows(xcb_connection_t* c, xcb_window_t root, const X11Atoms& atoms) {
    const auto listed = xcb::words(c, root, atoms.clientList, XCB_ATOM_WINDOW, 4096);
    if (!listed.empty()) return {listed.begin(), listed.end()};
    std::vector<xcb_window_t> out;
    Reply<xcb_query_tree_reply_t> top{xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)};
    if (!top) return out;
    const xcb_window_t* children = xcb_query_tree_children(top.p);
    for (int i = 0; i < xcb_query_tree_children_length(top.p); ++i) {
        out.push_back(children[i]);
        Reply<xcb_query_tree_reply_t> sub{xcb_query_tree_reply(c, xcb_query_tree(c, children[i]), nullptr)};
        if (!sub) continue;
        const xcb_window_t* inner = xcb_query_tree_children(sub.p);
        out.insert(out.end(), inner, inner + xcb_query_tree_children_length(sub.p));
    }
    return out;
}

}  // namespace

Status checkDisplay() {
    const std::string name = displayName();
    if (name.empty()) return Status::Fail("no display: set DISPLAY or start Tovi from a desktop session");
    int screenNumber = 0;   // asked for, so that a screen the server lacks fails here too
    xcb_connection_t* c = xcb::connect(name.c_str(), &screenNumber);
    const bool reached = xcb_connection_has_error(c) == 0 && xcb::screen(c, screenNumber) != nullptr;
    xcb_disconnect(c);
    if (!reached) return Status::Fail("no display: cannot open the display \"" + name + "\"; start Tovi from a desktop session");
    return Status::Ok();
}

X11Atoms X11Atoms::of(xcb_connection_t* c) {
    return {xcb::intern(c, "_NET_WM_PID"),
            xcb::intern(c, "_MOTIF_WM_HINTS"),
            xcb::intern(c, "_NET_WM_STATE"),
            xcb::intern(c, "_NET_WM_STATE_SKIP_TASKBAR"),
            xcb::intern(c, "_NET_WM_STATE_SKIP_PAGER"),
            xcb::intern(c, "_NET_WM_MOVERESIZE"),
            xcb::intern(c, "_NET_CLIENT_LIST"),
            xcb::intern(c, "WM_STATE"),
            xcb::intern(c, "WM_PROTOCOLS")};
}

Result<X11Display> connectDisplay() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb::connect(displayName().c_str(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return Error{"no X display"};
    }
    const xcb_screen_t* screen = xcb::screen(c, screenNumber);
    if (screen == nullptr) {
        xcb_disconnect(c);
        return Error{"the display \"" + displayName() + "\" has no screen " + std::to_string(screenNumber)};
    }
    return X11Display{c, screen->root};
}

bool ownedBy(xcb_connection_t* c, xcb_window_t w, xcb_atom_t wmPid, pid_t group) {
    const auto pid = xcb::words(c, w, wmPid, XCB_ATOM_CARDINAL, 1);
    if (pid.empty() || pid[0] == 0) return false;
    const auto owner = static_cast<pid_t>(pid[0]);
    return owner == group || ::getpgid(owner) == group;
}

bool windowManagerRunning(xcb_connection_t* c, xcb_window_t root) {
    xcb::Reply<xcb_get_window_attributes_reply_t> a{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr)};
    return a && (a->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

std::unique_ptr<DesktopWindow> makeX11DesktopWindow(X11Display display, xcb_window_t window, bool held) {
    return std::make_unique<X11DesktopWindow>(display, window, held);
}

Result<std::unique_ptr<DesktopWindow>> findProcessWindow(pid_t pid, int timeoutMs, std::stop_token stop) {
    auto display = connectDisplay();
    if (!display) return Error{display.error()};
    xcb_connection_t* c = display->conn;
    const X11Atoms atoms = X11Atoms::of(c);
    for (int waited = 0;; waited += 50) {
        for (xcb_window_t w : clientWindows(c, display->root, atoms)) {
            if (ownedBy(c, w, atoms.wmPid, pid) && viewable(c, w)) return makeX11DesktopWindow(display.value(), w, false);
        }
        if (waited >= timeoutMs || stop.stop_requested()) break;
        ::usleep(50 * 1000);
    }
    xcb_disconnect(c);
    return Error{"the browser's window did not appear on the display"};
}

}  // namespace tovi::platform

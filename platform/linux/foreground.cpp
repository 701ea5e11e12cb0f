#include "platform/foreground.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <glib.h>
#include <limits.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform/linux/xcb_util.h"

namespace tovi::platform {

namespace {

using xcb::Reply;

class X11Foreground final : public Foreground {
public:
    explicit X11Foreground(std::string display) : display_(std::move(display)) {}
    ~X11Foreground() override { disconnect(); }
    X11Foreground(const X11Foreground&) = delete;
    X11Foreground& operator=(const X11Foreground&) = delete;

    Result<std::string> processPath() override {
        std::lock_guard lock(mutex_);
        if (!connect()) return Error{"no X display"};
        auto window = windowProperty(root_, activeWindow_, XCB_ATOM_WINDOW);
        if (!window) return Error{window.error()};
        if (*window == 0) return Error{"no foreground window"};
        auto pid = windowProperty(*window, wmPid_, XCB_ATOM_CARDINAL);
        if (!pid) return Error{pid.error()};
        if (*pid == 0) return Error{"the foreground window names no process"};
        return executableOf(*pid);
    }

private:
    bool connect() {
        if (conn_) {
            if (!xcb_connection_has_error(conn_)) return true;
            disconnect();
        }
        int screenNumber = 0;
        conn_ = xcb::connect(display_.empty() ? nullptr : display_.c_str(), &screenNumber);
        if (xcb_connection_has_error(conn_)) {
            disconnect();
            return false;
        }
        const xcb_screen_t* screen = xcb::screen(conn_, screenNumber);
        if (screen == nullptr) {
            disconnect();
            return false;
        }
        root_ = screen->root;
        activeWindow_ = intern("_NET_ACTIVE_WINDOW");
        wmPid_ = intern("_NET_WM_PID");
        if (activeWindow_ == XCB_ATOM_NONE || wmPid_ == XCB_ATOM_NONE) {
            disconnect();
            return false;
        }
        return true;
    }

    void disconnect() {
        if (conn_) xcb_disconnect(conn_);
        conn_ = nullptr;
    }

    xcb_atom_t intern(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr)};
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // One 32-bit value of a window property; 0 when the property is not set.
    Result<std::uint32_t> windowProperty(xcb_window_t window, xcb_atom_t property,
                                         xcb_atom_t type) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, property, type, 0, 1), &error)};
        if (error) {
            // A window that went away between the two queries: BadWindow.
            std::free(error);
            return Error{"the foreground window cannot be read"};
        }
        if (!reply) return Error{"X display lost"};
        if (reply->format != 32 || xcb_get_property_value_length(reply.p) < 4) return 0u;
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_property_value(reply.p), sizeof value);
        return value;
    }

    static Result<std::string> executableOf(std::uint32_t pid) {
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0) return Error{"readlink " + link + ": " + std::strerror(errno)};
        return std::string(buf.data(), static_cast<std::size_t>(n));
    }

    std::mutex mutex_;  // one look at a time on the connection
    std::string display_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
    xcb_atom_t wmPid_ = XCB_ATOM_NONE;
};

// Lexical clean of a POSIX path: repeated separators, "." and ".." resolved, no trailing "/".
std::string cleanPosix(std::string_view path) {
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    if (out.empty()) out = ".";
    return out;
}

std::string lowerCase(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
        std::string out(lower);
        g_free(lower);
        return out;
    }
    // Not UTF-8 (Linux file names are bytes): only ASCII letters change.
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::unique_ptr<Foreground> openForeground(std::string display) {
    return std::make_unique<X11Foreground>(std::move(display));
}

std::string normalizeExecutablePath(std::string_view path) {
    if (path.empty()) return {};
    return lowerCase(cleanPosix(path));
}

}  // namespace tovi::platform

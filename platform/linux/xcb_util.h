// Small helpers over xcb shared by the X11 code of the platform layer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <xcb/xcb.h>

namespace tovi::platform::xcb {

// Frees an xcb reply however the function that got it ends.
template <class T>
struct Reply {
    T* p = nullptr;
    Reply() = default;
    explicit Reply(T* reply) : p(reply) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// xcb_connect reads the X authority file through libXau, which keeps a static buffer: two
// threads connecting at once (the foreground watcher and the window) would share it. So every
// connection of the process is made through here, one at a time.
inline xcb_connection_t* connect(const char* display, int* screen) {
    static std::mutex oneAtATime;
    std::lock_guard lock(oneAtATime);
    return xcb_connect(display, screen);
}

// The connection's screen of that number, or none: a display name may name a screen
// (":0.3") that the server does not have.
inline const xcb_screen_t* screen(xcb_connection_t* conn, int number) {
    if (number < 0) return nullptr;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < number && it.rem > 0; ++i) xcb_screen_next(&it);
    return it.rem > 0 ? it.data : nullptr;
}

inline xcb_atom_t intern(xcb_connection_t* conn, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)};
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit words of a window property of that type (XCB_ATOM_ANY: any type); empty when it
// is not set, has another format, or the window is gone.
inline std::vector<std::uint32_t> words(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property,
                                        xcb_atom_t type, std::uint32_t maxWords = 64) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, property, type, 0, maxWords), &error)};
    std::free(error);
    if (!reply || reply->format != 32) return {};
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.p)) / 4;
    std::vector<std::uint32_t> out(count);
    if (count) std::memcpy(out.data(), xcb_get_property_value(reply.p), count * 4);
    return out;
}

}  // namespace tovi::platform::xcb

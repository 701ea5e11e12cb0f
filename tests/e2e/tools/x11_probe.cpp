// Looks at the X display from outside the program, for the window tests ($DISPLAY):
//   x11_probe windows <pid>    JSON: the top-level windows of that process group, with the
//                              properties the window manager reads (WM_CLASS as
//                              [instance, class]) and its answers
//   x11_probe wm               JSON: the running window manager's name ("" for none)
//   x11_probe screenshot <png> the whole screen as a PNG
//   x11_probe compare <a> <b> [x y w h]
//                              JSON: how many pixels of two such PNGs differ by more than a
//                              shade (inside that rectangle only, when given), and where; and
//                              how many differ by a shade at most ("faint")
//   x11_probe watch            prints "mapped <id> <override-redirect 0|1> <x> <y> <w> <h> <ms>"
//                              for each window on the screen already, "ready", then
//                              "map <id> <override-redirect> <x> <y> <w> <h> <ms>" for every window
//                              that comes on the screen, "configure <id> <x> <y> <w> <h> <ms>" for
//                              each move and "unmap <id> <ms>", until its input closes (ms: the
//                              wall clock as the event was read, in milliseconds since 1970)
//   x11_probe flash            maps a small window and destroys it at once, and prints its id:
//                              once a watch has seen it, the watch has seen every map before it
// Written against xcb directly, independently of the program's own X11 code.
#include <png.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace {

xcb_connection_t* conn = nullptr;
xcb_screen_t* screen = nullptr;

template <class T>
struct Reply {
    T* p;
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r{
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr)};
    return r ? r->atom : 0;
}

std::string atomName(xcb_atom_t a) {
    Reply<xcb_get_atom_name_reply_t> r{xcb_get_atom_name_reply(conn, xcb_get_atom_name(conn, a), nullptr)};
    if (!r) return "";
    return std::string(xcb_get_atom_name_name(r.p), static_cast<std::size_t>(xcb_get_atom_name_name_length(r.p)));
}

// A property as 32-bit words (any type), and the name of its type.
std::vector<uint32_t> words(xcb_window_t w, const char* name, std::string* type = nullptr) {
    Reply<xcb_get_property_reply_t> r{
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, atom(name), XCB_ATOM_ANY, 0, 1024), nullptr)};
    if (!r || r->format != 32) return {};
    if (type) *type = atomName(r->type);
    const auto n = static_cast<std::size_t>(xcb_get_property_value_length(r.p)) / 4;
    std::vector<uint32_t> out(n);
    if (n) std::memcpy(out.data(), xcb_get_property_value(r.p), n * 4);
    return out;
}

std::string text(xcb_window_t w, const char* name) {
    Reply<xcb_get_property_reply_t> r{
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, atom(name), XCB_ATOM_ANY, 0, 1024), nullptr)};
    if (!r || r->format != 8) return "";
    return std::string(static_cast<const char*>(xcb_get_property_value(r.p)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r.p)));
}

std::string json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// WM_CLASS: instance and class name, each ended by a NUL.
std::string wmClass(xcb_window_t w) {
    const std::string raw = text(w, "WM_CLASS");
    std::string out = "[";
    for (std::size_t start = 0, n = 0; start < raw.size(); ++n) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        out += (n ? "," : "") + json(raw.substr(start, end - start));
        start = end + 1;
    }
    return out + "]";
}

std::string json(const std::vector<uint32_t>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]";
}

std::vector<xcb_window_t> children(xcb_window_t w) {
    Reply<xcb_query_tree_reply_t> r{xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr)};
    if (!r) return {};
    const xcb_window_t* c = xcb_query_tree_children(r.p);
    return {c, c + xcb_query_tree_children_length(r.p)};
}

int windows(pid_t group) {
    // Client windows sit up to three levels down (window managers wrap them in frames).
    std::vector<xcb_window_t> candidates;
    std::vector<xcb_window_t> level = children(screen->root);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t w : level) {
            candidates.push_back(w);
            for (xcb_window_t c : children(w)) next.push_back(c);
        }
        level = std::move(next);
    }
    std::string out = "[";
    bool first = true;
    for (xcb_window_t w : candidates) {
        const auto pid = words(w, "_NET_WM_PID");
        if (pid.empty() || (static_cast<pid_t>(pid[0]) != group && ::getpgid(static_cast<pid_t>(pid[0])) != group)) continue;
        Reply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, w), nullptr)};
        Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), nullptr)};
        Reply<xcb_translate_coordinates_reply_t> at{
            xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, w, screen->root, 0, 0), nullptr)};
        if (!a || !g || !at || a->override_redirect) continue;
        std::string motifType;
        const auto motif = words(w, "_MOTIF_WM_HINTS", &motifType);
        std::string states = "[";
        const auto state = words(w, "_NET_WM_STATE");
        for (std::size_t i = 0; i < state.size(); ++i) states += (i ? "," : "") + json(atomName(state[i]));
        states += "]";
        const auto wmState = words(w, "WM_STATE");
        std::string kids = "[";
        bool firstKid = true;
        for (xcb_window_t c : children(w)) {
            Reply<xcb_get_window_attributes_reply_t> ca{xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, c), nullptr)};
            Reply<xcb_get_geometry_reply_t> cg{xcb_get_geometry_reply(conn, xcb_get_geometry(conn, c), nullptr)};
            if (!ca || !cg) continue;
            kids += std::string(firstKid ? "" : ",") + "{\"id\":" + std::to_string(c) +
                    ",\"inputOnly\":" + (ca->_class == XCB_WINDOW_CLASS_INPUT_ONLY ? "true" : "false") +
                    ",\"width\":" + std::to_string(cg->width) + ",\"height\":" + std::to_string(cg->height) + "}";
            firstKid = false;
        }
        kids += "]";
        out += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(w) + ",\"name\":" + json(text(w, "_NET_WM_NAME")) +
               ",\"mapped\":" + (a->map_state == XCB_MAP_STATE_VIEWABLE ? "true" : "false") +
               ",\"x\":" + std::to_string(at->dst_x) + ",\"y\":" + std::to_string(at->dst_y) +
               ",\"width\":" + std::to_string(g->width) + ",\"height\":" + std::to_string(g->height) +
               ",\"motifHints\":" + json(motif) + ",\"motifHintsType\":" + json(motifType) +
               ",\"normalHints\":" + json(words(w, "WM_NORMAL_HINTS")) +
               ",\"frameExtents\":" + json(words(w, "_NET_FRAME_EXTENTS")) + ",\"netWmState\":" + states +
               ",\"wmState\":" + std::to_string(wmState.empty() ? -1 : static_cast<int>(wmState[0])) +
               ",\"wmClass\":" + wmClass(w) + ",\"children\":" + kids + "}";
        first = false;
    }
    std::printf("%s]\n", out.c_str());
    return 0;
}

int windowManager() {
    const auto check = words(screen->root, "_NET_SUPPORTING_WM_CHECK");
    std::string name;
    if (!check.empty()) name = text(check[0], "_NET_WM_NAME");
    const auto supported = words(screen->root, "_NET_SUPPORTED");
    std::string list = "[";
    for (std::size_t i = 0; i < supported.size(); ++i) list += (i ? "," : "") + json(atomName(supported[i]));
    std::printf("{\"name\":%s,\"running\":%s,\"supported\":%s]}\n", json(name).c_str(), check.empty() ? "false" : "true",
                list.c_str());
    return 0;
}

int screenshot(const char* path) {
    const uint16_t w = screen->width_in_pixels, h = screen->height_in_pixels;
    std::vector<png_byte> rgb(static_cast<std::size_t>(w) * h * 3);
    // In bands, so that no single reply exceeds the server's request size.
    for (uint16_t y = 0; y < h; y += 64) {
        const uint16_t rows = static_cast<uint16_t>(std::min<int>(64, h - y));
        Reply<xcb_get_image_reply_t> img{xcb_get_image_reply(
            conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, static_cast<int16_t>(y), w, rows, ~0u),
            nullptr)};
        if (!img || img->depth < 24) return 1;
        const uint8_t* data = xcb_get_image_data(img.p);
        const int stride = xcb_get_image_data_length(img.p) / rows;
        for (int r = 0; r < rows; ++r) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* px = data + r * stride + x * 4;   // B, G, R, unused
                png_byte* out = &rgb[(static_cast<std::size_t>(y + r) * w + x) * 3];
                out[0] = px[2], out[1] = px[1], out[2] = px[0];
            }
        }
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return 1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint16_t y = 0; y < h; ++y) png_write_row(png, &rgb[static_cast<std::size_t>(y) * w * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 ? 0 : 1;
}

double wallClockMs() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
};

// Asked of the server: none once the window is gone.
std::optional<Placement> askPlacement(xcb_window_t w) {
    Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), nullptr)};
    if (!g) return std::nullopt;
    return Placement{g->x, g->y, g->width, g->height};
}

void printWindow(const char* what, xcb_window_t w, bool overrideRedirect, const Placement& p) {
    std::printf("%s %u %d %d %d %d %d %.1f\n", what, w, overrideRedirect ? 1 : 0, p.x, p.y, p.width, p.height, wallClockMs());
}

// Every window mapped as a child of the root (a reparenting window manager's frames, and
// override-redirect windows such as menus and tooltips), however briefly, and where it is.
// Where a window is comes from its creation and its moves, as the events tell it: a window that
// is gone again by the time a map is read can no longer be asked, and would go unseen.
int watch() {
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, screen->root, XCB_CW_EVENT_MASK, &mask);
    std::map<xcb_window_t, Placement> placed;
    for (xcb_window_t w : children(screen->root)) {
        Reply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, w), nullptr)};
        const auto p = askPlacement(w);
        if (!a || !p) continue;   // gone meanwhile
        placed[w] = *p;
        if (a->map_state == XCB_MAP_STATE_VIEWABLE) printWindow("mapped", w, a->override_redirect, *p);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {0, POLLIN, 0}};
    while (true) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) {
            const int type = e->response_type & 0x7F;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* c = reinterpret_cast<xcb_create_notify_event_t*>(e);
                if (c->parent == screen->root) placed[c->window] = {c->x, c->y, c->width, c->height};
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (m->event == screen->root) {
                    auto known = placed.find(m->window);
                    if (known == placed.end()) {
                        // Reparented to the root rather than made there: asked, while it is there.
                        if (const auto p = askPlacement(m->window)) known = placed.emplace(m->window, *p).first;
                    }
                    if (known != placed.end()) printWindow("map", m->window, m->override_redirect, known->second);
                }
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                const auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                if (c->event == screen->root) {
                    placed[c->window] = {c->x, c->y, c->width, c->height};
                    std::printf("configure %u %d %d %d %d %.1f\n", c->window, c->x, c->y, c->width, c->height, wallClockMs());
                }
            } else if (type == XCB_UNMAP_NOTIFY) {
                const auto* u = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
                if (u->event == screen->root) std::printf("unmap %u %.1f\n", u->window, wallClockMs());
            } else if (type == XCB_DESTROY_NOTIFY) {
                placed.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window);
            }
            std::fflush(stdout);
            std::free(e);
        }
        if (xcb_connection_has_error(conn)) return 1;
        if (::poll(fds, 2, -1) < 0) return 1;
        if (fds[1].revents != 0) {
            char buf[64];
            if (::read(0, buf, sizeof buf) <= 0) return 0;
        }
    }
}

int flash() {
    const xcb_window_t w = xcb_generate_id(conn);
    const uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 20, 20, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    // Gone again at once: a watch must see a window however briefly it was there.
    xcb_map_window(conn, w);
    xcb_destroy_window(conn, w);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    std::printf("%u\n", w);
    return 0;
}

bool readPng(const char* path, png_image& image, std::vector<png_byte>& rgb) {
    image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

// How far a pixel's colour may move and still be the same pixel: the browser may draw a region
// anew with other filtering or anti-aliasing (a picture scaled again, glyph edges), a shade or
// two over hundreds of pixels; whatever it shows (a bar, a menu, a page moved or zoomed) differs
// far more.
constexpr int kShade = 32;

int compare(const char* a, const char* b, long rx, long ry, long rw, long rh) {
    png_image ia, ib;
    std::vector<png_byte> pa, pb;
    if (!readPng(a, ia, pa) || !readPng(b, ib, pb)) return 1;
    if (ia.width != ib.width || ia.height != ib.height) {
        std::printf("{\"sameSize\":false}\n");
        return 0;
    }
    const auto clamp = [](long v, uint32_t hi) { return static_cast<uint32_t>(std::clamp(v, 0L, static_cast<long>(hi))); };
    const uint32_t x0 = clamp(rx, ia.width), y0 = clamp(ry, ia.height);
    const uint32_t x1 = rw < 0 ? ia.width : clamp(rx + rw, ia.width), y1 = rh < 0 ? ia.height : clamp(ry + rh, ia.height);
    long differing = 0;
    long faint = 0;
    uint32_t left = ia.width, top = ia.height, right = 0, bottom = 0;
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * ia.width + x) * 3;
            const int most = std::max({std::abs(pa[i] - pb[i]), std::abs(pa[i + 1] - pb[i + 1]), std::abs(pa[i + 2] - pb[i + 2])});
            if (most == 0) continue;
            if (most <= kShade) {
                ++faint;
                continue;
            }
            ++differing;
            left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
        }
    }
    std::printf("{\"sameSize\":true,\"differing\":%ld,\"faint\":%ld,\"box\":[%u,%u,%u,%u]}\n", differing, faint, left, top,
                right, bottom);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int screenNumber = 0;
    conn = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "x11_probe: no display\n");
        return 2;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    screen = it.data;
    const std::string cmd = argc > 1 ? argv[1] : "";
    int rc = 2;
    if (cmd == "windows" && argc == 3) rc = windows(static_cast<pid_t>(std::atoi(argv[2])));
    else if (cmd == "wm") rc = windowManager();
    else if (cmd == "screenshot" && argc == 3) rc = screenshot(argv[2]);
    else if (cmd == "compare" && argc == 4) rc = compare(argv[2], argv[3], 0, 0, -1, -1);
    else if (cmd == "compare" && argc == 8) rc = compare(argv[2], argv[3], std::atol(argv[4]), std::atol(argv[5]), std::atol(argv[6]), std::atol(argv[7]));
    else if (cmd == "watch") rc = watch();
    else if (cmd == "flash") rc = flash();
    else std::fprintf(stderr, "usage: x11_probe windows <pid> | wm | screenshot <file.png> | compare <a.png> <b.png> [x y w h] | watch | flash\n");
    xcb_disconnect(conn);
    return rc;
}

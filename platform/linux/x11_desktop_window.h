// What the browser's desktop window on X11 and the hold on its new windows share.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include <xcb/xcb.h>

#include "common/result.h"
#include "platform/desktop_window.h"

namespace tovi::platform {

struct X11Atoms {
    xcb_atom_t wmPid, motifHints, netWmState, skipTaskbar, skipPager, moveResize, clientList, wmState, wmProtocols;

    static X11Atoms of(xcb_connection_t* c);
};

// A connection to $DISPLAY and its screen's root window.
struct X11Display {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
};
Result<X11Display> connectDisplay();

// Whether the window's _NET_WM_PID is a process of the group led by `group`.
bool ownedBy(xcb_connection_t* c, xcb_window_t w, xcb_atom_t wmPid, pid_t group);

// Whether a window manager runs: it alone takes the root's substructure redirect.
bool windowManagerRunning(xcb_connection_t* c, xcb_window_t root);

// The desktop window over `window`, owning the connection; `held`: still kept from the window
// manager (override-redirect) until released.
std::unique_ptr<DesktopWindow> makeX11DesktopWindow(X11Display display, xcb_window_t window, bool held);

}  // namespace tovi::platform

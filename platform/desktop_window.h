// The browser's top-level window as the desktop sees it: what the window manager draws around
// it, whether it can be resized, the task bar, and moves started from the page's own header.
#pragma once

#include <sys/types.h>

#include <memory>
#include <stop_token>
#include <vector>

#include "common/result.h"

namespace tovi::platform {

// A rectangle in window pixels (origin at the window's top left corner).
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;

    // No title bar or border from the window manager, and the size fixed at the window's
    // current size (minimum = maximum). Kept so when the browser rewrites its own hints.
    virtual Status makeFrameless() = 0;

    // A press of the primary button inside these rectangles starts the window manager's own
    // move of the window, as a press on a title bar would. Empty: nowhere.
    virtual void setDragArea(std::vector<WindowRect> area) = 0;

    // Listed in the task bar and pager, or left out of them.
    virtual void setInTaskbar(bool listed) = 0;

    // The window's size in pixels, without anything the window manager adds.
    virtual Result<WindowRect> geometry() = 0;

    // Whether a window manager manages the window (and so can minimise it); for a held window,
    // whether one would once it is released.
    virtual bool managed() = 0;

    // Whether the window is still held back from the window manager (see holdProcessWindows).
    virtual bool held() = 0;
    // Takes a held window off the display, so that it can be moved unseen.
    virtual void withdraw() = 0;
    // Gives a held window to the window manager where it is now: shown, or minimised (without a
    // window manager to minimise it, shown), and in the task bar or not as last set. Waits a
    // while for the window manager to take it.
    virtual Status release(bool minimized) = 0;
};

// Keeps the top-level windows that a process group makes from now on away from the window
// manager (override-redirect), so that they stay where the process maps them (off the screen):
// a window manager would otherwise take each new window onto the screen at once, framed and
// blank. Ends (and lets go of every window still held) when destroyed.
class WindowHold {
public:
    virtual ~WindowHold() = default;

    // The group's first held window that its process mapped, waiting up to `timeoutMs` for it,
    // or until `stop` is requested; it stays held until DesktopWindow::release.
    virtual Result<std::unique_ptr<DesktopWindow>> take(int timeoutMs, std::stop_token stop) = 0;
};

// Starts holding the windows of the process group led by `pid`, and those it already has that
// are not mapped yet.
Result<std::unique_ptr<WindowHold>> holdProcessWindows(pid_t pid);

// Whether a display can be reached; the error says what is missing, in words for the user.
Status checkDisplay();

// The first mapped top-level window of the process group led by `pid` (the browser and its
// helpers), waiting up to `timeoutMs` for it to appear, or until `stop` is requested.
Result<std::unique_ptr<DesktopWindow>> findProcessWindow(pid_t pid, int timeoutMs, std::stop_token stop = {});

}  // namespace tovi::platform

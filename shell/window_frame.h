// The window around a page: its size, place and state on the desktop. The browser's own
// window commands (over the DevTools pipe) size, move, minimise and restore it; the desktop
// window of the platform layer keeps it from the window manager (and so off the screen) until it
// is first shown or hidden, makes it frameless and fixed-size, keeps it out of the task bar
// while hidden, and moves it when the page's header is dragged.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/desktop_window.h"
#include "shell/cdp_connection.h"
#include "shell/shell.h"

namespace tovi::shell {

struct FrameContext {
    std::shared_ptr<CdpConnection> cdp;
    std::string targetId;
    std::string sessionId;
    int width = 1200;    // the page area, in CSS pixels
    int height = 900;
    pid_t browserPid = 0;              // 0: no desktop window to look for (headless)
    // Keeps the browser's new window from the window manager until it is shown (none: the
    // window is found once the browser has mapped it).
    std::shared_ptr<platform::WindowHold> hold;
    std::function<bool()> trayShown;   // whether a hidden window can come back from the tray
    Logger log;
    std::stop_token stopping;          // the shell stops: set-up ends early
};

class WindowFrame {
public:
    explicit WindowFrame(FrameContext context);

    // Sizes the window so that the page area is exactly width x height, then finds the
    // desktop window and makes it frameless and fixed-size. Off the screen and out of the task
    // bar until shown.
    Status setUp();
    // Hides a window that was neither shown nor hidden since it was set up.
    void settle();

    // Shown where it was last (centred on its screen the first time), listed in the task bar.
    void show();
    // With a tray: out of the task bar and minimised, so the browser draws nothing (and off the
    // screen where no window manager minimises it). Without one: only minimised, since nothing
    // else could bring it back.
    void hide();
    void minimize();
    void restore();   // from minimised to normal, in place
    void setState(const std::string& state);

    bool hidden() const { return hidden_.load(); }

    // The page's layout as the bridge reports it: sets the window's drag area.
    void pageLayout(const std::string& text);

private:
    struct Bounds {
        std::string state;   // "normal", "minimized", ...
        int left = 0, top = 0;
    };
    std::optional<Bounds> bounds();   // none when the browser gives no usable answer
    void moveTo(int left, int top);
    void placeOnScreen();   // under mutex_
    // Under mutex_: a window still held from the window manager is moved where it belongs while
    // off the display, then given to the window manager there, shown or minimised.
    void release(bool minimized);

    FrameContext ctx_;
    int windowId_ = 0;
    int outerWidth_ = 0, outerHeight_ = 0;   // the window's size that gives that page area
    int screenLeft_ = 0, screenTop_ = 0, screenWidth_ = 0, screenHeight_ = 0;
    std::unique_ptr<platform::DesktopWindow> desktop_;
    std::mutex mutex_;   // one window command at a time
    bool commanded_ = false;   // shown or hidden since set-up
    bool placed_ = false;      // left_, top_ hold where the window belongs
    bool offScreen_ = false;   // moved off the screen to hide it (window managers may clamp that)
    int left_ = 0, top_ = 0;
    std::atomic<bool> hidden_{true};
};

}  // namespace tovi::shell

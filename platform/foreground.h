// Which executable owns the window the user is working in.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovi::platform {

class Foreground {
public:
    virtual ~Foreground() = default;
    // The full path of the executable of the process that owns the foreground window, as the
    // system gives it (not cleaned); an error when there is no foreground window or its process
    // cannot be resolved.
    virtual Result<std::string> processPath() = 0;
};

// The foreground of the desktop session. On Linux this is the X11 display named by `display`
// (empty: $DISPLAY): the root window's _NET_ACTIVE_WINDOW, that window's _NET_WM_PID, then
// /proc/<pid>/exe. Without an X display (a Wayland-only session) there is never a foreground
// application. A lost display is connected again at the next call.
std::unique_ptr<Foreground> openForeground(std::string display = {});

// An executable path as it is compared with the applications profiles link: cleaned lexically
// in the platform's path syntax (repeated separators, "." and ".." resolved; no trailing
// separator) and lower-cased (Unicode). The empty text stays empty.
std::string normalizeExecutablePath(std::string_view path);

}  // namespace tovi::platform

// The desktop's own mouse settings dialog.
#pragma once

#include <stop_token>

#include "common/result.h"
#include "platform/environment.h"

namespace tovi::platform {

// Starts the system's mouse settings and waits until the user closes them, or until `stop` is
// requested (a quit): the program is then closed (SIGTERM, SIGKILL half a second later) and
// the call returns at once. Its exit status is not looked at. An error when there is none to
// start or it could not be started.
//
// On Linux: the first mouse settings program of a desktop found on $PATH of `env` (those of
// the desktops named in $XDG_CURRENT_DESKTOP first): GNOME "gnome-control-center mouse", KDE
// "kcmshell6 kcm_mouse", "kcmshell5 kcm_mouse" or "systemsettings kcm_mouse", Xfce
// "xfce4-mouse-settings", MATE "mate-mouse-properties", Cinnamon "cinnamon-settings mouse",
// LXQt "lxqt-config-input", LXDE "lxinput". It is started directly (no shell) with a fixed
// argument list and the environment of this process.
Status runMouseSettings(const Environment& env, std::stop_token stop = {});

}  // namespace tovi::platform

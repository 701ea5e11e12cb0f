// The ready step: once the shell has created the window, the tray and its menu, the core
// keeps their references, carries out the k, d and s options, loads the settings, announces
// "AppReady", reads the model list, starts the device manager and listens for the tray click,
// the window's close and a second start.
#pragma once

#include "core/startup.h"
#include "shell/shell.h"

namespace tovi::core {

// The shell's ready callback over the core's state. Acts once; always answers ok.
shell::ReadyCallback makeReadyStep(AppState& app);

// The second start's command line asks the running instance to quit: one entry is exactly
// "QuitApp".
bool asksToQuit(const std::vector<std::string>& commandLine);

}  // namespace tovi::core

// Where the program is and where the user's application data lives.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/environment.h"

namespace tovi::platform {

// The absolute path of the running executable.
Result<std::filesystem::path> executablePath();

// The user's application-data folder, under which the per-user folder of the program and the
// crash dump live: "APPDATA" when that variable is set (even to the empty text, which means
// none), else $XDG_CONFIG_HOME, else $HOME/.config. Empty when there is none.
std::string appDataFolder(const Environment& env);

}  // namespace tovi::platform

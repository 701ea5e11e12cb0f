// Where the program is and where the user's application data lives.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/environment.h"

namespace tovi::platform {

// The absolute path of the running executable.
Result<std::filesystem::path> executablePath();

// The name of the program's own folder in the user's configuration folder.
inline constexpr const char* kOwnFolderName = "tovi";

// The user's application-data folder, under which the per-user folder of the program and the
// crash dump live: "APPDATA" when that variable is set (even to the empty text, which means
// none). On Linux otherwise the program's own folder (ownConfigFolder), never the shared
// configuration folder itself. Empty when there is none.
std::string appDataFolder(const Environment& env);

// The program's own folder for what it keeps beside the per-user folder: kOwnFolderName in
// "APPDATA" when that variable is set (empty: none), else in $XDG_CONFIG_HOME (else
// $HOME/.config). Empty when there is none.
std::string ownConfigFolder(const Environment& env);

}  // namespace tovi::platform

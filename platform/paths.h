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

// Where this user's running instance and a second start meet (the single-instance lock and
// socket): "tovi" in $XDG_RUNTIME_DIR when that names an absolute folder; otherwise a folder in
// the user's own home, where no other user can make it first: "tovi/runtime-<host>" in
// $XDG_CACHE_HOME (else $HOME/.cache, else the home the password database gives). The host's
// name keeps machines that share a home apart. Empty when there is no home either.
std::string runtimeFolderPath(const Environment& env);

// The machine's name as one plain file name (letters, digits, "-", "_" and "."; at most 64
// bytes); "localhost" when it has none.
std::string plainHostName();

}  // namespace tovi::platform

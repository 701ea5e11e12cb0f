// The desktop's INI-style files (desktop entries, icon themes, toolkit settings) read into a
// GKeyFile the way the program reads every file: opened without waiting, and only when it is a
// regular file. GLib's own loader opens the path as it is, and a named pipe there would hold
// the request (and with it a quit) until someone writes into it.
#pragma once

#include <filesystem>

#include <glib.h>

namespace tovi::platform::xdg {

// False when the file cannot be read or is no key file; `into` is then left as it was.
bool loadKeyFile(GKeyFile* into, const std::filesystem::path& path);

}  // namespace tovi::platform::xdg

// Desktop entries (the .desktop files of the XDG applications folders): which one starts a
// given executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace tovi::platform::xdg {

// The Icon value of the first application entry with an Icon, in XDG data-folder order and
// then by desktop file ID, whose TryExec or the program of whose Exec is the executable `exe`
// (compared after resolving symbolic links; a program name without "/" is looked up on $PATH
// of `env`). An entry hidden in a folder of higher precedence hides the same ID further down.
// None when no entry names the executable or `exe` is not an existing file.
std::optional<std::string> desktopIconName(const std::filesystem::path& exe,
                                           const Environment& env);

// The program of an Exec value: its first argument, with the desktop entry quoting undone.
std::string execProgram(const std::string& exec);

}  // namespace tovi::platform::xdg

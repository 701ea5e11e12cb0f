// The XDG base folders as an environment names them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace tovi::platform::xdg {

// $XDG_DATA_HOME (else $HOME/.local/share) first, then $XDG_DATA_DIRS (else /usr/local/share
// and /usr/share); relative entries are ignored, as the XDG rules ask.
std::vector<std::filesystem::path> dataDirs(const Environment& env);

// $XDG_CONFIG_HOME, else $HOME/.config; empty when neither is set.
std::filesystem::path configHome(const Environment& env);

// Splits a list at `separator`, dropping empty items.
std::vector<std::string> splitList(const std::string& text, char separator);

}  // namespace tovi::platform::xdg

// XDG icon theme lookup, limited to PNG files: which file a desktop shows for an icon name at
// a given size.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace tovi::platform::xdg {

// The PNG file of the icon `name` at `size` pixels: an exact size match in the theme `theme`
// or the themes it inherits, else the closest size there; then the same in "hicolor"; then a
// file "<name>.png" in the pixmaps folders. Themes are looked for in $HOME/.icons and the
// "icons" folder of each XDG data folder; pixmaps in the "pixmaps" folder of each. An absolute
// `name` is the file itself when it ends in ".png". None when there is no PNG for the name.
std::optional<std::filesystem::path> findIconPng(const std::string& name, int size,
                                                 const std::string& theme,
                                                 const Environment& env);

// The icon theme the user chose, by the desktop $XDG_CURRENT_DESKTOP names: KDE's [Icons]
// Theme in kdeglobals; on GNOME and its relatives (Unity, Budgie, Pantheon) the "icon-theme"
// setting of org.gnome.desktop.interface; elsewhere gtk-icon-theme-name of GTK's
// settings.ini. Empty when none is named.
std::string currentIconTheme(const Environment& env);

}  // namespace tovi::platform::xdg

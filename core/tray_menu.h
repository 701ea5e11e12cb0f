// The tray menu in the current language.
#pragma once

#include "core/settings.h"
#include "core/shell_refs.h"

namespace tovi::core {

// Rebuilds the stored tray menu with the current language's texts for
// "tray_menu_configuration" and "tray_menu_exit" (a missing key gives an empty label). Does
// nothing while no menu is stored. The whole rebuild holds the shell-reference lock, so two
// rebuilds never interleave; errors of destroy and create are ignored.
void updateTrayMenu(ShellRefs& refs, const Settings& settings);

}  // namespace tovi::core

#include "core/tray_menu.h"

#include <filesystem>

#include "core/lang.h"

namespace tovi::core {

void updateTrayMenu(ShellRefs& refs, const Settings& settings) {
    // The labels are read before the lock: the data folder comes from the stored shell.
    shell::Shell* app = refs.app();
    if (!app || !refs.menu()) return;
    const std::filesystem::path dataFolder = app->dataFolder();
    std::string configuration = getMultLang(dataFolder, settings, "tray_menu_configuration");
    std::string exit = getMultLang(dataFolder, settings, "tray_menu_exit");
    auto items = trayMenuItems(refs, std::move(configuration), std::move(exit));

    refs.withMenu([&](std::shared_ptr<shell::Tray>& tray, std::shared_ptr<shell::TrayMenu>& menu) {
        if (!menu || !tray) return;
        (void)menu->destroy();
        menu = tray->newMenu(std::move(items));
        if (menu) (void)menu->create();
    });
}

}  // namespace tovi::core

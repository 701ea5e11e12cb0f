#include "core/ready_step.h"

#include <algorithm>
#include <filesystem>

#include "core/app_config.h"
#include "core/model_data.h"
#include "core/tray_menu.h"

namespace tovi::core {
namespace {

namespace fs = std::filesystem;

Status readyStep(AppState& app, shell::Shell& shell,
                 const std::vector<std::shared_ptr<shell::Window>>& windows,
                 const std::shared_ptr<shell::Tray>& tray,
                 const std::shared_ptr<shell::TrayMenu>& menu) {
    // 1-2. Once: the references are published to every other thread.
    if (!app.refs.store(&shell, windows, tray, menu)) return Status::Ok();

    // 3. k, or a stop signal that came as the program started: the tray icon goes and the
    // shell quits; nothing else happens.
    if (app.options.k || app.refs.quitAsked()) {
        if (tray) (void)tray->destroy();
        shell.quit();
        return Status::Ok();
    }

    const auto window = app.refs.window();
    // 4-5. Developer tools with d; the window is created hidden and stays so with s.
    if (app.options.d && window) window->openDevTools();
    if (!app.options.s && window) window->show();

    // 6. Settings; a language other than the menu's rebuilds the tray menu.
    const fs::path dataFolder = shell.dataFolder();
    if (!app.settings.loadAppConfig(dataFolder)) {
        app.settings.setCurrent(loadDefaultAppConfig(getDefaultAppConfigPath(dataFolder)));
    }

    // 7. "AppReady" with the settings' version.
    const auto current = app.settings.current();
    if (window) window->sendMessage("AppReady", shell::EncodedJson{json::encode(current->Version)});

    // 8. Without a model list no device work and no listeners.
    auto models = getModelList(dataFolder);
    if (!models) return Status::Ok();

    // 9. The device manager.
    if (app.dm) {
        driver::ModelList list;
        list.reserve(models->size());
        for (auto& m : *models) list.push_back(std::make_shared<driver::Model>(std::move(m)));
        app.dm->SetModelList(std::move(list));
        app.dm->SetMockModel(app.options.m);
        app.dm->SetFuzzyModel(current->FuzzyModel);
        (void)app.dm->Start();
    }

    // 10. A tray click shows the window.
    if (tray) {
        tray->on(shell::kEventTrayClicked, [&app](const shell::Event&) {
            if (auto w = app.refs.window()) w->show();
            return false;
        });
    }
    // 11. A closed window stops the shell.
    for (const auto& w : windows) {
        if (!w) continue;
        w->on(shell::kEventWindowClosed, [&shell](const shell::Event&) {
            shell.stop();
            return false;
        });
    }
    // 12. A second start carrying "QuitApp" ends the program.
    shell.on(shell::kEventSecondInstance, [&app](const shell::Event& event) {
        if (asksToQuit(event.commandLine)) app.refs.quit();
        return false;
    });
    return Status::Ok();
}

}  // namespace

bool asksToQuit(const std::vector<std::string>& commandLine) {
    return std::find(commandLine.begin(), commandLine.end(), "QuitApp") != commandLine.end();
}

shell::ReadyCallback makeReadyStep(AppState& app) {
    // Every change of the current language relabels the tray menu (nothing until it is stored).
    app.settings.setLanguageListener([&app] { updateTrayMenu(app.refs, app.settings); });
    return [&app](shell::Shell& shell, const std::vector<std::shared_ptr<shell::Window>>& windows,
                  const std::shared_ptr<shell::Tray>& tray,
                  const std::shared_ptr<shell::TrayMenu>& menu) {
        return readyStep(app, shell, windows, tray, menu);
    };
}

}  // namespace tovi::core

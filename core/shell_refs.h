// The shell references the ready step stores (the running shell, its windows, the tray and the
// tray menu), published to every other thread under one lock. Empty until stored, never
// cleared afterwards; only the menu is replaced.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "shell/shell.h"

namespace tovi::core {

class ShellRefs {
public:
    // Stores the references once; false (nothing changed) when they were stored already.
    bool store(shell::Shell* app, std::vector<std::shared_ptr<shell::Window>> windows,
               std::shared_ptr<shell::Tray> tray, std::shared_ptr<shell::TrayMenu> menu) {
        std::lock_guard lock(mutex_);
        if (app_) return false;
        app_ = app;
        windows_ = std::move(windows);
        tray_ = std::move(tray);
        menu_ = std::move(menu);
        return true;
    }

    shell::Shell* app() const {
        std::lock_guard lock(mutex_);
        return app_;
    }
    // The first window, null until stored.
    std::shared_ptr<shell::Window> window() const {
        std::lock_guard lock(mutex_);
        return windows_.empty() ? nullptr : windows_.front();
    }
    std::vector<std::shared_ptr<shell::Window>> windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    std::shared_ptr<shell::Tray> tray() const {
        std::lock_guard lock(mutex_);
        return tray_;
    }
    std::shared_ptr<shell::TrayMenu> menu() const {
        std::lock_guard lock(mutex_);
        return menu_;
    }

    // Asks the program to quit: the tray icon goes and the shell is told to quit. Asked before
    // the references are stored (a stop signal as the program starts), the request is kept, and
    // the ready step carries it out as it does the k option.
    void quit() {
        shell::Shell* app = nullptr;
        std::shared_ptr<shell::Tray> tray;
        {
            std::lock_guard lock(mutex_);
            quitAsked_ = true;
            app = app_;
            tray = tray_;
        }
        if (tray) (void)tray->destroy();
        if (app) app->quit();
    }
    bool quitAsked() const {
        std::lock_guard lock(mutex_);
        return quitAsked_;
    }

    // Runs f(menu) with the lock held, so that menu rebuilds never interleave; f may replace
    // the menu it is given.
    template <class F>
    void withMenu(F&& f) {
        std::lock_guard lock(mutex_);
        f(tray_, menu_);
    }

private:
    mutable std::mutex mutex_;
    shell::Shell* app_ = nullptr;
    std::vector<std::shared_ptr<shell::Window>> windows_;
    std::shared_ptr<shell::Tray> tray_;
    std::shared_ptr<shell::TrayMenu> menu_;
    bool quitAsked_ = false;
};

}  // namespace tovi::core

namespace tovi::core {

// The tray menu's two items: the first shows the window, the second removes the tray icon and
// tells the shell to quit. Each acts only on references already stored.
inline std::vector<shell::MenuItem> trayMenuItems(ShellRefs& refs, std::string configuration,
                                                  std::string exit) {
    std::vector<shell::MenuItem> items;
    items.push_back({std::move(configuration), [&refs] {
                         if (auto window = refs.window()) window->show();
                     }});
    items.push_back({std::move(exit), [&refs] { refs.quit(); }});
    return items;
}

}  // namespace tovi::core

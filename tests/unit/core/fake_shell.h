// An in-process shell for start-up tests: it records what the core passes and what is sent to
// the window, calls the ready callback like the real one, and answers a chosen run result.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tovi::test {

class FakeWindow : public shell::Window {
public:
    struct Sent {
        std::string name;
        std::optional<nlohmann::json> payload;
    };

    void show() override { ++shows; }
    void hide() override {}
    void minimize() override {}
    void maximize() override {}
    void unmaximize() override {}
    void openDevTools() override { ++devTools; }
    void closeDevTools() override {}
    void sendMessage(const std::string& name, const std::optional<nlohmann::json>& payload) override {
        std::lock_guard lock(mutex);
        sent.push_back({name, payload});
    }
    void on(std::string_view, shell::Listener) override {}

    std::vector<Sent> messages() {
        std::lock_guard lock(mutex);
        return sent;
    }

    int shows = 0;
    int devTools = 0;
    std::mutex mutex;
    std::vector<Sent> sent;
};

class FakeTrayMenu : public shell::TrayMenu {
public:
    explicit FakeTrayMenu(std::vector<shell::MenuItem> i) : items(std::move(i)) {}
    Status create() override { return Status::Ok(); }
    Status destroy() override { return Status::Ok(); }
    std::vector<shell::MenuItem> items;
};

class FakeTray : public shell::Tray {
public:
    Status destroy() override {
        ++destroyed;
        return Status::Ok();
    }
    std::shared_ptr<shell::TrayMenu> newMenu(std::vector<shell::MenuItem> items) override {
        return std::make_shared<FakeTrayMenu>(std::move(items));
    }
    void on(std::string_view, shell::Listener) override {}
    int destroyed = 0;
};

class FakeShell : public shell::Shell {
public:
    // What run() answers after the ready callback; a failure skips the callback.
    explicit FakeShell(Status result = Status::Ok()) : result_(std::move(result)) {}

    Status run(shell::Options options) override {
        passed = options;
        ran = true;
        if (!result_.ok()) return result_;
        window = std::make_shared<FakeWindow>();
        tray = std::make_shared<FakeTray>();
        menu = tray->newMenu(options.trayMenu);
        if (options.onReady) {
            if (auto st = options.onReady(*this, {window}, tray, menu); !st.ok()) return st;
        }
        return Status::Ok();
    }
    std::string dataFolder() const override { return passed ? passed->dataFolder.value_or("") : ""; }
    void quit() override { ++quits; }
    void stop() override {}
    void notify(const std::string&, const std::string&, const std::string&) override {}
    void on(std::string_view, shell::Listener) override {}

    std::optional<shell::Options> passed;
    bool ran = false;
    int quits = 0;
    std::shared_ptr<FakeWindow> window;
    std::shared_ptr<FakeTray> tray;
    std::shared_ptr<shell::TrayMenu> menu;

private:
    Status result_;
};

}  // namespace tovi::test

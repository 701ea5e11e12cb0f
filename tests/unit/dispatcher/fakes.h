// An in-process shell for the dispatcher and ready-step tests: it records what the core does
// to the window, tray and shell, keeps the listeners so a test can fire them, and answers a
// fixed data folder.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace tovi::test {

// Listeners by event name; fire() runs them like the shell's delivery does.
class Listeners {
public:
    void on(std::string_view event, shell::Listener l) {
        std::lock_guard lock(mutex_);
        listeners_[std::string(event)].push_back(std::move(l));
    }
    std::size_t count(std::string_view event) {
        std::lock_guard lock(mutex_);
        auto it = listeners_.find(std::string(event));
        return it == listeners_.end() ? 0 : it->second.size();
    }
    void fire(const shell::Event& event) {
        std::vector<shell::Listener> ls;
        {
            std::lock_guard lock(mutex_);
            ls = listeners_[event.name];
        }
        for (auto& l : ls) (void)l(event);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<shell::Listener>> listeners_;
};

class RecordingWindow : public shell::Window {
public:
    struct Sent {
        std::string name;
        std::string payload;  // JSON text as the page would receive it
    };

    void show() override { ++shows; }
    void hide() override { ++hides; }
    void minimize() override { ++minimizes; }
    void maximize() override { ++maximizes; }
    void unmaximize() override { ++unmaximizes; }
    void openDevTools() override { ++devTools; }
    void closeDevTools() override { ++devToolsClosed; }
    void sendMessage(const std::string& name, const std::optional<nlohmann::json>& payload) override {
        std::lock_guard lock(mutex);
        sent.push_back({name, payload ? payload->dump() : std::string()});
    }
    void on(std::string_view event, shell::Listener l) override { listeners.on(event, std::move(l)); }

    std::vector<Sent> messages() {
        std::lock_guard lock(mutex);
        return sent;
    }

    std::atomic<int> shows = 0, hides = 0, minimizes = 0, maximizes = 0, unmaximizes = 0,
                     devTools = 0, devToolsClosed = 0;
    Listeners listeners;
    std::mutex mutex;
    std::vector<Sent> sent;

protected:
    void sendEncoded(const std::string& name, shell::EncodedJson payload) override {
        std::lock_guard lock(mutex);
        sent.push_back({name, std::move(payload.text)});
    }
};

class RecordingMenu : public shell::TrayMenu {
public:
    explicit RecordingMenu(std::vector<shell::MenuItem> i) : items(std::move(i)) {}
    Status create() override {
        ++created;
        return Status::Ok();
    }
    Status destroy() override {
        ++destroyed;
        return Status::Ok();
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.label);
        return out;
    }
    std::vector<shell::MenuItem> items;
    int created = 0;
    int destroyed = 0;
};

class RecordingTray : public shell::Tray {
public:
    Status destroy() override {
        ++destroyed;
        return Status::Ok();
    }
    std::shared_ptr<shell::TrayMenu> newMenu(std::vector<shell::MenuItem> items) override {
        if (newMenuDelay.count() > 0) std::this_thread::sleep_for(newMenuDelay);  // a slow tray host
        auto m = std::make_shared<RecordingMenu>(std::move(items));
        lastMenu = m;
        return m;
    }
    void on(std::string_view event, shell::Listener l) override { listeners.on(event, std::move(l)); }

    std::atomic<int> destroyed = 0;
    std::shared_ptr<RecordingMenu> lastMenu;
    std::chrono::milliseconds newMenuDelay{0};
    Listeners listeners;
};

class RecordingShell : public shell::Shell {
public:
    struct Notification {
        std::string title, body, icon;
    };

    explicit RecordingShell(std::filesystem::path dataFolder) : folder_(std::move(dataFolder)) {}

    Status run(shell::Options) override { return Status::Ok(); }
    std::string dataFolder() const override { return folder_.string(); }
    void quit() override { ++quits; }
    void stop() override { ++stops; }
    void notify(const std::string& title, const std::string& body, const std::string& icon) override {
        std::lock_guard lock(mutex);
        notes.push_back({title, body, icon});
    }
    void on(std::string_view event, shell::Listener l) override { listeners.on(event, std::move(l)); }

    std::atomic<int> quits = 0, stops = 0;
    Listeners listeners;
    std::mutex mutex;
    std::vector<Notification> notes;

private:
    std::filesystem::path folder_;
};

}  // namespace tovi::test

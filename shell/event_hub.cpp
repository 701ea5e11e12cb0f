#include "shell/event_hub.h"

namespace tovi::shell {

EventHub::~EventHub() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    cv_.notify_all();
    for (auto& [_, ch] : channels_) {
        if (ch.worker.joinable()) {
            if (ch.worker.get_id() == std::this_thread::get_id()) ch.worker.detach();
            else ch.worker.join();
        }
    }
}

void EventHub::on(std::string_view name, Listener listener) {
    std::lock_guard lock(mutex_);
    channels_[std::string(name)].listeners.push_back(std::move(listener));
}

bool EventHub::hasListeners(std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto it = channels_.find(name);
    return it != channels_.end() && !it->second.listeners.empty();
}

void EventHub::emit(Event event) {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    Channel& ch = channels_[event.name];
    const std::string name = event.name;
    ch.queue.push_back(std::move(event));
    if (!ch.worker.joinable()) ch.worker = std::thread([this, name] { work(name); });
    cv_.notify_all();
}

void EventHub::drain() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] {
        for (const auto& [_, ch] : channels_) {
            if (!ch.queue.empty() || ch.busy) return false;
        }
        return true;
    });
}

void EventHub::work(const std::string& name) {
    std::unique_lock lock(mutex_);
    Channel& ch = channels_.find(name)->second;  // channels are never erased
    while (true) {
        cv_.wait(lock, [&] { return closing_ || !ch.queue.empty(); });
        if (closing_) return;
        Event event = std::move(ch.queue.front());
        ch.queue.pop_front();
        ch.busy = true;
        // Listeners run unlocked, so they may register others or emit; new ones run from
        // the next event on.
        std::vector<Listener> listeners = ch.listeners;
        lock.unlock();
        std::vector<bool> remove(listeners.size(), false);
        for (std::size_t i = 0; i < listeners.size(); ++i) remove[i] = listeners[i](event);
        lock.lock();
        for (std::size_t i = listeners.size(); i-- > 0;) {
            if (remove[i]) ch.listeners.erase(ch.listeners.begin() + static_cast<std::ptrdiff_t>(i));
        }
        ch.busy = false;
        cv_.notify_all();
    }
}

}  // namespace tovi::shell

// Listeners by event name. Each event name has a thread of its own that runs its listeners,
// one after another, for each emitted event in turn.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace tovi::shell {

class EventHub {
public:
    EventHub() = default;
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;
    ~EventHub();

    void on(std::string_view name, Listener listener);
    bool hasListeners(std::string_view name);
    // Queues the event for its listeners; never blocks on them.
    void emit(Event event);
    // Waits until every event emitted so far has been handled (tests, shutdown order).
    void drain();

private:
    struct Channel {
        std::vector<Listener> listeners;
        std::deque<Event> queue;
        std::thread worker;
        bool busy = false;
    };
    void work(const std::string& name);

    std::mutex mutex_;
    std::condition_variable cv_;
    bool closing_ = false;
    std::map<std::string, Channel, std::less<>> channels_;
};

}  // namespace tovi::shell

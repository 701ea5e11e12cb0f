// The key of the device for which a firmware upgrade was requested, empty when none runs, and
// how far its flashing has come. Written by the upgrade sequence and the driver notifier, read
// by the notifier and by a page loaded anew, under a lock of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace tovi::core {

// The upgrade under way: its device key (empty when none runs) and its last progress (0 until
// the flashing reports one).
struct UpgradeUnderWay {
    std::string key;
    std::int32_t progress = 0;
};

class UpgradeKey {
public:
    std::string get() const {
        std::lock_guard lock(mutex_);
        return state_.key;
    }
    void set(std::string key) {
        {
            std::lock_guard lock(mutex_);
            state_ = {std::move(key), 0};
        }
        ended_.notify_all();
    }
    void clear() { set({}); }
    // Runs last(state) under the lock, then clears the key: what it sends goes after everything
    // told while the upgrade ran, and before anything sent by one who finds no upgrade under way.
    template <class Last>
    void clearAfter(Last&& last) {
        {
            std::lock_guard lock(mutex_);
            last(std::as_const(state_));
            state_ = {};
        }
        ended_.notify_all();
    }
    // Sets the key only when no upgrade holds it: false, and nothing changed, when one does.
    bool claim(const std::string& key) {
        std::lock_guard lock(mutex_);
        if (!state_.key.empty()) return false;
        state_ = {key, 0};
        return true;
    }
    // Waits until no upgrade runs. The sequence bounds itself: its waits for a loader end within
    // seconds, and the flash within the device's own time-outs.
    void awaitEnd() const {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return state_.key.empty(); });
    }
    // Runs tell(state) while an upgrade runs, under the lock: what it sends is on its way before
    // the sequence's end can be.
    template <class Tell>
    void tellWhileUnderWay(Tell&& tell) const {
        std::lock_guard lock(mutex_);
        if (!state_.key.empty()) tell(state_);
    }
    // Keeps the progress of the upgrade that runs; its key, empty (and nothing kept) when none
    // runs.
    std::string progressed(std::int32_t progress) {
        std::lock_guard lock(mutex_);
        if (!state_.key.empty()) state_.progress = progress;
        return state_.key;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    UpgradeUnderWay state_;
};

}  // namespace tovi::core

// The key of the device for which a firmware upgrade was requested; empty when none runs.
// Written by the upgrade sequence, read by the driver notifier, under a lock of its own.
#pragma once

#include <mutex>
#include <string>

namespace tovi::core {

class UpgradeKey {
public:
    std::string get() const {
        std::lock_guard lock(mutex_);
        return key_;
    }
    void set(std::string key) {
        std::lock_guard lock(mutex_);
        key_ = std::move(key);
    }
    void clear() { set({}); }
    // Sets the key only when no upgrade holds it: false, and nothing changed, when one does.
    bool claim(const std::string& key) {
        std::lock_guard lock(mutex_);
        if (!key_.empty()) return false;
        key_ = key;
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::string key_;
};

}  // namespace tovi::core

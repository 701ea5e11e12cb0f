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

private:
    mutable std::mutex mutex_;
    std::string key_;
};

}  // namespace tovi::core

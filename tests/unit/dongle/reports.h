// A DeviceNotifier that records what a receiver's reader forwards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "driver/interfaces.h"

namespace tovi::driver::testing {

// Records each forwarded report with its path under a mutex and signals waiters, so a test can
// wait for a number of reports coming from the reader's thread.
class Reports : public DeviceNotifier {
public:
    void Panic() override {}
    void ReadData(const std::string& path, std::any data) override {
        // A payload that is not a shared_ptr<DeviceInfo>, or is a null one, is stored as a default
        // DeviceInfo, so every call still counts toward waitFor.
        auto* info = std::any_cast<std::shared_ptr<DeviceInfo>>(&data);
        std::lock_guard g(m_);
        got_.emplace_back(path, info && *info ? **info : DeviceInfo{});
        cv_.notify_all();
    }
    bool waitFor(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        std::unique_lock g(m_);
        // The predicate is checked under the lock, so reports that arrived before the wait still
        // count. A false result means fewer than n arrived by the deadline.
        return cv_.wait_for(g, deadline, [&] { return got_.size() >= n; });
    }
    // Returns a copy, so the reader can keep appending while the test inspects it.
    std::vector<std::pair<std::string, DeviceInfo>> got() {
        std::lock_guard g(m_);
        return got_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, DeviceInfo>> got_;
};

}  // namespace tovi::driver::testing

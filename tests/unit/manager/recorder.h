// A DriverNotifier that records what the manager reports and lets a test wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "driver/interfaces.h"

namespace tovi::driver::testing {

// Each callback appends under mu_ and wakes all waiters, and the getters return copies, so a test
// can inspect them while the manager keeps reporting.
class Recorder : public DriverNotifier {
public:
    struct Change {
        std::string path;
        DeviceInfo info;
    };

    void DeviceChanged(const std::string& path, std::shared_ptr<DeviceInfo> info) override {
        std::lock_guard lk(mu_);
        // A null info is recorded as a default DeviceInfo, so every call still adds one entry.
        changes_.push_back({path, info ? *info : DeviceInfo{}});
        cv_.notify_all();
    }
    void DeviceListChanged(DeviceMap devices) override {
        // The keys are gathered before the lock is taken, in the map's iteration order.
        std::vector<std::string> keys;
        for (const auto& entry : devices) keys.push_back(entry.first);
        std::lock_guard lk(mu_);
        lists_.push_back(std::move(keys));
        maps_.push_back(std::move(devices));
        cv_.notify_all();
    }
    void Panic() override {
        std::lock_guard lk(mu_);
        ++panics_;
        cv_.notify_all();
    }
    // Upgrade progress is not recorded.
    void UpgradeProgress(const std::string&, std::int32_t) override {}

    // The key sets of every DeviceListChanged so far.
    std::vector<std::vector<std::string>> lists() {
        std::lock_guard lk(mu_);
        return lists_;
    }
    int panics() {
        std::lock_guard lk(mu_);
        return panics_;
    }
    std::vector<Change> changes() {
        std::lock_guard lk(mu_);
        return changes_;
    }
    DeviceMap lastMap() {
        std::lock_guard lk(mu_);
        // Before any list has arrived, an empty map is returned.
        return maps_.empty() ? DeviceMap{} : maps_.back();
    }
    // Waits until pred() (called under the recorder's lock) holds; false after the deadline,
    // which only a hung manager reaches.
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        std::unique_lock lk(mu_);
        // The predicate is checked before the first wait and after each wake, so counts that are
        // already reached return at once and spurious wakeups do no harm.
        return cv_.wait_for(lk, deadline, [&] { return pred(lists_, changes_); });
    }
    bool waitLists(std::size_t n) {
        // Counts are cumulative since construction, so waitLists(2) waits for the second list, the
        // initial one included.
        return waitFor([n](const auto& lists, const auto&) { return lists.size() >= n; });
    }
    bool waitChanges(std::size_t n) {
        return waitFor([n](const auto&, const auto& changes) { return changes.size() >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::vector<std::string>> lists_;
    std::vector<DeviceMap> maps_;
    std::vector<Change> changes_;
    int panics_ = 0;
};

}  // namespace tovi::driver::testing

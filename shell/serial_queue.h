// Jobs run one after another on one thread of their own; posting never blocks.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tovi::shell {

class SerialQueue {
public:
    SerialQueue() : worker_([this] { work(); }) {}
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    ~SerialQueue() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        cv_.notify_all();
        if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
        else worker_.join();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (closing_) return;
            jobs_.push_back(std::move(job));
        }
        cv_.notify_all();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (closing_) return;  // what is still queued is dropped
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool closing_ = false;
    std::deque<std::function<void()>> jobs_;
    std::thread worker_;  // last: starts once the rest is ready
};

}  // namespace tovi::shell

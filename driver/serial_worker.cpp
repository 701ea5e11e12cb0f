#include "driver/serial_worker.h"

#include <utility>

namespace tovi::driver {

SerialWorker::SerialWorker(std::function<void()> onFault)
    : onFault_(std::move(onFault)), thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lk(mu_);
        quit_ = true;
        tasks_.clear();
    }
    cv_.notify_one();
    thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard lk(mu_);
        if (quit_) return;
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void SerialWorker::run() {
    try {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [this] { return quit_ || !tasks_.empty(); });
                if (quit_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    } catch (...) {
        {
            std::lock_guard lk(mu_);
            quit_ = true;
            tasks_.clear();
        }
        if (onFault_) onFault_();
    }
}

}  // namespace tovi::driver

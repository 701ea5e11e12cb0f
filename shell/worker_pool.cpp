#include "shell/worker_pool.h"

#include <algorithm>

namespace tovi::shell {

WorkerPool::WorkerPool(Limits limits) : limits_(limits) {
    supervisor_ = std::thread([this] { supervise(); });
}

bool WorkerPool::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    queue_.push_back(std::move(job));
    if (idle_ > 0) {
        work_.notify_one();
    } else if (workers_.size() < limits_.workers) {
        startWorker();
    } else {
        supervise_.notify_one();
    }
    return true;
}

void WorkerPool::close() {
    {
        std::lock_guard lock(mutex_);
        if (closing_ && !supervisor_.joinable()) return;
        closing_ = true;
    }
    work_.notify_all();
    supervise_.notify_all();
    if (supervisor_.joinable()) supervisor_.join();
    // No worker starts any more; each one leaves once the queue is empty.
    for (Worker& w : workers_) {
        if (w.thread.joinable()) w.thread.join();
    }
}

std::size_t WorkerPool::workers() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void WorkerPool::startWorker() {
    Worker& w = workers_.emplace_back();
    ++starting_;
    w.thread = std::thread([this, &w] { work(w); });
}

void WorkerPool::work(Worker& self) {
    std::unique_lock lock(mutex_);
    --starting_;
    while (true) {
        ++idle_;
        work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;   // closing, and nothing left to do
        auto job = std::move(queue_.front());
        queue_.pop_front();
        self.busySince = std::chrono::steady_clock::now();
        // Jobs still wait and this was the last free worker: the supervisor watches from now on.
        if (!queue_.empty() && idle_ == 0) supervise_.notify_one();
        lock.unlock();
        job();
        job = nullptr;   // what it holds goes before the worker counts as free
        lock.lock();
        self.busySince.reset();
    }
}

void WorkerPool::supervise() {
    std::unique_lock lock(mutex_);
    while (!closing_) {
        if (queue_.empty() || idle_ > 0 || workers_.size() >= limits_.maxWorkers) {
            supervise_.wait(lock);
            continue;
        }
        // Jobs wait and every worker is busy: those busy for long do not count.
        const auto now = std::chrono::steady_clock::now();
        std::size_t quick = starting_;   // about to take a job
        auto next = std::chrono::steady_clock::time_point::max();
        for (const Worker& w : workers_) {
            if (!w.busySince) continue;
            const auto longFrom = *w.busySince + limits_.longAfter;
            if (longFrom > now) {
                ++quick;
                next = std::min(next, longFrom);
            }
        }
        if (quick < limits_.workers && starting_ < queue_.size()) {
            startWorker();
            continue;
        }
        supervise_.wait_until(lock, next);
    }
}

}  // namespace tovi::shell

// Threads started for single jobs (a click of the tray menu), joined when the set goes away,
// so no job outlives the shell's objects.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tovi::shell {

// Every thread it starts is joined, either by a later spawn once its job is done or by joinAll,
// which the destructor calls.
class ThreadSet {
public:
    ThreadSet() = default;
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;
    ~ThreadSet() { joinAll(); }

    // Each call first joins the threads whose jobs have ended, so a long run of short jobs never
    // piles up finished threads. The done flag is set only after the job returns, so reaping waits
    // at most for the thread to exit.
    void spawn(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        reapLocked();
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([job = std::move(job), done] {
                                job();
                                done->store(true);
                            }),
                            done});
    }

    // The list is swapped out under the lock and joined outside it, so a job that calls spawn
    // meanwhile does not deadlock. A thread cannot join itself, so when a job ends the set, its
    // own thread is detached instead.
    void joinAll() {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(threads_);
        }
        for (auto& e : all) {
            if (e.thread.joinable() && e.thread.get_id() != std::this_thread::get_id()) e.thread.join();
            else if (e.thread.joinable()) e.thread.detach();
        }
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // The caller holds mutex_.
    void reapLocked() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::list<Entry> threads_;
};

}  // namespace tovi::shell

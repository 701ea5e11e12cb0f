// A mutex that one thread takes again and again in a loop (a reader, one read at a time) and
// others now and then. std::mutex is not fair: the looping thread takes it again the moment it
// let it go, and a thread waiting for it can lose to it round after round, for good (on a busy
// machine, for minutes). The loop lets everyone who waits go first.
#pragma once

#include <atomic>
#include <mutex>

namespace tovi {

class LoopLock {
public:
    // For anyone but the loop: the mutex, ahead of the loop's next round.
    std::unique_lock<std::mutex> take() {
        ++waiting_;
        std::unique_lock lock(mu_);
        --waiting_;
        waiting_.notify_all();
        return lock;
    }

    // For the loop, at the start of each round: the mutex, once those waiting have had it.
    std::unique_lock<std::mutex> takeForRound() {
        for (int n = waiting_.load(); n > 0; n = waiting_.load()) waiting_.wait(n);
        return std::unique_lock(mu_);
    }

private:
    std::mutex mu_;
    std::atomic<int> waiting_{0};
};

}  // namespace tovi

#include "shell/worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace tovi::shell;
using namespace std::chrono_literals;

namespace {

// A gate that jobs wait at until it opens.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    bool awaitWaiting(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 20s, [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
};

}  // namespace

TEST(WorkerPool, AFloodRunsEveryJobOnceOnNoMoreThanTheLimit) {
    constexpr int kJobs = 10000;
    std::vector<std::atomic<int>> runs(kJobs);
    WorkerPool pool({.workers = 4, .maxWorkers = 8, .longAfter = 500ms});
    for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(pool.post([&runs, i] { ++runs[i]; }));
    pool.close();
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    EXPECT_LE(pool.workers(), 8u);
    EXPECT_FALSE(pool.post([] {})) << "a closed pool takes nothing";
}

TEST(WorkerPool, JobsThatRunLongDoNotHoldUpTheOthers) {
    // More long jobs than usual workers (dialogs waiting on the user, an upgrade): the quick
    // jobs behind them still run, on further workers, up to the limit.
    Gate gate;
    std::atomic<int> quick{0};
    WorkerPool pool({.workers = 2, .maxWorkers = 6, .longAfter = 50ms});
    for (int i = 0; i < 4; ++i) pool.post([&] { gate.wait(); });
    ASSERT_TRUE(gate.awaitWaiting(4));
    std::mutex m;
    std::condition_variable cv;
    for (int i = 0; i < 100; ++i) {
        pool.post([&] {
            std::lock_guard lock(m);
            ++quick;
            cv.notify_all();
        });
    }
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return quick == 100; })) << quick;
    }
    EXPECT_LE(pool.workers(), 6u);
    gate.open();
    pool.close();
}

TEST(WorkerPool, LongJobsPostedToIdleWorkersStillLeaveRoomForMore) {
    // The workers are there and idle: the first long jobs wake them, and the ones after wait
    // for a worker of their own, which comes once those count as long.
    WorkerPool pool({.workers = 2, .maxWorkers = 8, .longAfter = 20ms});
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
        Gate gate;
        std::atomic<int> warm{0};
        std::atomic<int> through{0};
        pool.post([&] { ++warm; });
        pool.post([&] { ++warm; });
        while (warm < 2) std::this_thread::yield();
        for (int i = 0; i < 5; ++i) {
            pool.post([&] {
                gate.wait();
                ++through;
            });
        }
        EXPECT_TRUE(gate.awaitWaiting(5)) << "round " << round;
        gate.open();
        while (through < 5) std::this_thread::yield();   // the gate outlives its jobs
    }
    EXPECT_LE(pool.workers(), 8u);
}

TEST(WorkerPool, NoMoreWorkersStartThanJobsWait) {
    Gate gate;
    WorkerPool pool({.workers = 2, .maxWorkers = 16, .longAfter = 20ms});
    for (int i = 0; i < 5; ++i) pool.post([&] { gate.wait(); });
    ASSERT_TRUE(gate.awaitWaiting(5));
    EXPECT_EQ(pool.workers(), 5u);
    gate.open();
    pool.close();
}

TEST(WorkerPool, AtTheLimitJobsWaitTheirTurn) {
    Gate gate;
    std::atomic<int> done{0};
    WorkerPool pool({.workers = 1, .maxWorkers = 2, .longAfter = 10ms});
    for (int i = 0; i < 2; ++i) pool.post([&] { gate.wait(); });
    ASSERT_TRUE(gate.awaitWaiting(2));
    for (int i = 0; i < 10; ++i) pool.post([&] { ++done; });
    EXPECT_EQ(pool.workers(), 2u);
    gate.open();
    pool.close();   // the queued ones run before it returns
    EXPECT_EQ(done.load(), 10);
}

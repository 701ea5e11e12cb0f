// Jobs run on a bounded set of threads of their own, in the order they came. A job that runs
// long (it waits on the user, or on a device) does not hold up the ones behind it: when every
// worker has been on its job for a while and jobs are waiting, one more worker starts, up to a
// hard limit. A flood of jobs therefore costs at most that many threads; it waits in the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace tovi::shell {

class WorkerPool {
public:
    struct Limits {
        std::size_t workers = 4;        // for the usual, quick jobs
        std::size_t maxWorkers = 32;    // never more, however many jobs run long
        std::chrono::milliseconds longAfter{500};   // a job running this long counts as long
    };

    explicit WorkerPool(Limits limits);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { close(); }

    // Queues the job; false (and the job dropped) once the pool is closed.
    bool post(std::function<void()> job);

    // Takes no more jobs, lets every queued one run, and waits for all of them. Not from a job.
    void close();

    // Worker threads started so far (the supervisor not counted).
    std::size_t workers() const;

private:
    struct Worker {
        std::thread thread;
        std::optional<std::chrono::steady_clock::time_point> busySince;
    };
    void startWorker();   // under mutex_
    void work(Worker& self);
    void supervise();

    const Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable work_;        // a job came, or the pool closes
    std::condition_variable supervise_;   // jobs wait while no worker is idle, or the pool closes
    std::deque<std::function<void()>> queue_;
    std::list<Worker> workers_;           // stable: each worker holds its own entry
    std::size_t idle_ = 0;       // waiting for a job
    std::size_t starting_ = 0;   // started, not yet looking for a job
    bool closing_ = false;
    std::thread supervisor_;
};

}  // namespace tovi::shell

// One worker thread that runs posted tasks one at a time, in the order they were posted.
// The manager hands it pushed reports and list-change notices, so the core sees them in the
// order they happened and the poster never waits for the handling.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tovi::driver {

class SerialWorker {
public:
    // onFault runs on the worker's thread when a task throws; the worker then ends.
    explicit SerialWorker(std::function<void()> onFault);
    // Tasks not started yet are dropped; a running one is waited for.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Never blocks beyond the queue's own short lock.
    void post(std::function<void()> task);

private:
    void run();

    std::function<void()> onFault_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace tovi::driver

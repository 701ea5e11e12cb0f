// A pause that the program's stop cuts short, for waits on something outside the program (a
// device that restarts) that must not hold up a quit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tovi {

// True as soon as `stopping` is stopped (at once when it already is); false after the whole
// pause. A token without a stop source pauses for the whole time.
inline bool pauseUnlessStopped(std::chrono::milliseconds pause, const std::stop_token& stopping) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    (void)wake.wait_for(lock, stopping, pause, [] { return false; });
    return stopping.stop_requested();
}

}  // namespace tovi

// How often a thread of this process has gone to sleep of its own accord (waited on a lock, a
// condition, a timer or I/O), from the kernel's count: a test sees that another thread has
// reached a wait, without a pause that a loaded machine could outlast.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/unit/support/eventually.h"

namespace tovi::test {

// The calling thread's id, for threadSleeps.
inline pid_t currentThreadId() { return ::gettid(); }

inline std::uint64_t threadSleeps(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        constexpr std::string_view kKey = "voluntary_ctxt_switches:";
        if (line.rfind(kKey, 0) == 0) return std::stoull(line.substr(kKey.size()));
    }
    return 0;
}

// Waits until the thread has gone to sleep `times` more times than the `since` it had slept
// when read: it has reached its next wait (or the times-th). False after eventually's
// deadline (a thread that has ended never sleeps again).
inline bool sleepsAgain(pid_t tid, std::uint64_t since, std::uint64_t times = 1) {
    return eventually([&] { return threadSleeps(tid) >= since + times; });
}

}  // namespace tovi::test

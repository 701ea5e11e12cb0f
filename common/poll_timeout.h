// The time-out to hand poll() for a wait that lasts until a deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tovi {

// Whole milliseconds until `deadline`, rounded up, so that a poll() that times out has reached
// it: rounded down it ends up to a millisecond early, and a caller that then finds the deadline
// not yet passed takes the time-out for some other end of the wait. 0 once it has passed.
inline int pollTimeoutUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
}

}  // namespace tovi

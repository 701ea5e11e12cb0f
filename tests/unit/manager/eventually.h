// Waits for a condition the manager's threads bring about; false after the deadline, which
// only a hung manager reaches.
#pragma once

#include <chrono>
#include <thread>

namespace tovi::driver::testing {

template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    for (auto until = std::chrono::steady_clock::now() + deadline; std::chrono::steady_clock::now() < until;) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

}  // namespace tovi::driver::testing

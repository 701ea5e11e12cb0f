// Waits for a condition other threads bring about; false after the deadline, which is generous
// enough that only a hung program reaches it, even on a loaded machine.
#pragma once

#include <chrono>
#include <thread>

namespace tovi::test {

template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    for (auto until = std::chrono::steady_clock::now() + deadline; std::chrono::steady_clock::now() < until;) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

}  // namespace tovi::test

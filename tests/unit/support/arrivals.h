// Waits for input reports a simulated device has sent but the bus still holds back (late
// replies, latency), so that a test of what becomes of them never runs before they are there.
#pragma once

#include <cstddef>
#include <string>

#include "tests/hidsim/bus.h"
#include "tests/unit/support/eventually.h"

namespace tovi::test {

// Waits until no report is on its way to the open handles of the path any more; the number
// waiting there to be read then.
inline std::size_t arrivals(const std::string& path) {
    eventually([&] { return hidsim::bus().waiting(path).coming == 0; });
    return hidsim::bus().waiting(path).readable;
}

}  // namespace tovi::test

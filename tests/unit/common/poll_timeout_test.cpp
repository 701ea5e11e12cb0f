#include "common/poll_timeout.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace tovi {
namespace {

using namespace std::chrono_literals;

// A poll() that times out has reached its deadline, whatever part of a millisecond was left.
TEST(PollTimeout, APollThatTimesOutHasReachedTheDeadline) {
    for (const auto left : {0us, 1us, 300us, 999us, 1001us, 2500us, 20300us}) {
        const auto deadline = std::chrono::steady_clock::now() + left;
        ASSERT_EQ(::poll(nullptr, 0, pollTimeoutUntil(deadline)), 0);
        EXPECT_GE(std::chrono::steady_clock::now(), deadline) << left.count() << " µs left";
    }
}

TEST(PollTimeout, APassedDeadlineIsNoWaitAndAFarOneIsBounded) {
    EXPECT_EQ(pollTimeoutUntil(std::chrono::steady_clock::now() - 5s), 0);
    EXPECT_EQ(pollTimeoutUntil(std::chrono::steady_clock::time_point::max()), INT32_MAX);
}

}  // namespace
}  // namespace tovi

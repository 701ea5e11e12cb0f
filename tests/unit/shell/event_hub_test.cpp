/*
 * Checks that EventHub runs an event's listeners in the order they were added, all on one thread
 * other than the test's, and drops a listener after a call that returns true.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "shell/event_hub.h"

using namespace tovi::shell;

TEST(EventHub, ListenersRunInOrderOnOneThreadAndMayLeave) {
    EventHub hub;
    std::vector<std::string> seen;  // written by the event's one thread only
    std::thread::id runner;
    std::atomic<bool> sameThread{true};
    auto note = [&](const std::string& who, bool leave) {
        return [&, who, leave](const Event& e) {
            // The first call records the running thread; each later call compares against it, so
            // sameThread turns false if any listener runs elsewhere.
            if (runner == std::thread::id()) runner = std::this_thread::get_id();
            sameThread = sameThread && runner == std::this_thread::get_id();
            seen.push_back(who + ":" + (e.commandLine.empty() ? "" : e.commandLine.front()));
            return leave;
        };
    };
    hub.on(kEventSecondInstance, note("a", false));
    hub.on(kEventSecondInstance, note("once", true));
    EXPECT_TRUE(hub.hasListeners(kEventSecondInstance));
    EXPECT_FALSE(hub.hasListeners(kEventTrayClicked));
    hub.emit({std::string(kEventSecondInstance), {"1"}});
    hub.emit({std::string(kEventSecondInstance), {"2"}});
    hub.emit({std::string(kEventTrayClicked), {}});  // nobody listens: dropped quietly
    hub.drain();
    // "once" returned true on event 1, so only "a" hears event 2.
    EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "once:1", "a:2"}));
    EXPECT_NE(runner, std::this_thread::get_id());
    EXPECT_TRUE(sameThread);
}

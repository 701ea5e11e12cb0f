// Programs the core starts and waits for (the desktop's mouse settings, a file dialog), and
// the wait that a quit cuts short.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/result.h"

namespace tovi::platform {

// Starts argv[0] (searched on this process's PATH when it holds no "/") with the arguments
// and this process's environment, every signal at its default and none blocked, whatever
// this thread blocks or this process ignores. outFd, when not -1, becomes its standard
// output; quietErrors sends its standard error to /dev/null. An error when it cannot start.
Result<pid_t> spawnChild(const std::vector<std::string>& argv, int outFd = -1,
                         bool quietErrors = false);

// Waits until the child ends, reaps it and answers its wait status. When `stop` is requested
// first, the child is asked to end (SIGTERM) and, when it is still there after `grace`, made
// to (SIGKILL); the wait then returns as soon as it is gone.
int waitChild(pid_t pid, std::stop_token stop,
              std::chrono::milliseconds grace = std::chrono::milliseconds(500));

}  // namespace tovi::platform

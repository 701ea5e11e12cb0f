// "OpenMouseProperties": the system's own mouse settings.
#pragma once

#include <stop_token>

#include "platform/environment.h"

namespace tovi::core {

// Starts the system's mouse settings and returns when the user has closed them, or at once
// when `stop` is requested (the program quits: the settings program is closed); nothing
// happens when there are none. Failures are ignored. Blocks the calling thread meanwhile.
void openMouseProperties(std::stop_token stop = {});
// The same, looking for the program on $PATH of `env`.
void openMouseProperties(const platform::Environment& env, std::stop_token stop = {});

}  // namespace tovi::core

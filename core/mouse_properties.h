// "OpenMouseProperties": the system's own mouse settings.
#pragma once

#include "platform/environment.h"

namespace tovi::core {

// Starts the system's mouse settings and returns when the user has closed them; nothing
// happens when there are none. Failures are ignored. Blocks the calling thread meanwhile.
void openMouseProperties();
// The same, looking for the program on $PATH of `env`.
void openMouseProperties(const platform::Environment& env);

}  // namespace tovi::core

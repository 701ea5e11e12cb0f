// The crash dump: the stack trace of the calling thread goes to "Debug" in the folder named
// after the application in the user's application-data folder, and the process ends with
// exit code 1 at once; nothing else runs (no stop steps, devices are not closed).
#pragma once

namespace tovi::core {

[[noreturn]] void panicDump() noexcept;

}  // namespace tovi::core

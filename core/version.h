// The program's version and build identity, fixed when the program is built.
#pragma once

#include <string>

namespace tovi::core {

// "+git." and the short commit hash of the build.
std::string currentCommit();
// "0.5.0" followed by currentCommit().
std::string programVersion();
// When the program was built.
std::string builtAt();

// The versions handed to the shell: the runtime it unpacks and starts, and its page-side part.
inline constexpr const char* kRuntimeVersion = "11.4.3";
inline constexpr const char* kBridgeVersion = "0.58.0";

}  // namespace tovi::core

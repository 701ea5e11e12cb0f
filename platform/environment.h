// The process environment as a plain map, so start-up can be run with any environment.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tovi::platform {

using Environment = std::map<std::string, std::string, std::less<>>;

// A copy of the environment of this process.
Environment processEnvironment();

// The value of name; empty when it is not set.
std::string getEnv(const Environment& env, std::string_view name);

}  // namespace tovi::platform

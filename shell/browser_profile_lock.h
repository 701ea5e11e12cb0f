// The browser's own lock of its profile: while a browser runs on a profile, another one started
// on it hands its command line over to the first and ends (exit code 21) instead of opening a
// window. A browser whose program was killed at its start keeps the lock for seconds more,
// until it has noticed that its pipe is gone and has shut down.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovi::shell {

// The exit code of a browser that found its profile in use and handed over to the one holding it.
inline constexpr std::string_view kProfileInUseEnd = "exit code 21";

// The browser that holds the profile folder's lock, when one still runs on this machine with
// that folder as its profile. A lock left by a browser that ended (or by another machine, or
// naming a process that is something else by now) is none of ours: the browser itself sees to it.
std::optional<pid_t> profileHolder(const std::string& profileFolder);

// A lock that names another host (this host renamed, or the data folder copied from another
// computer) is removed, together with the browser's other singleton files: the profile is the
// program's own, and the browser would take such a lock for a browser of that host on a shared
// profile and refuse to start ("profile in use"). A lock whose process runs here on this profile
// stays. Answers the lock's text when it was removed.
std::optional<std::string> removeLockOfAnotherHost(const std::string& profileFolder);

// Waits until no browser holds the profile, at most `limit` (or until `stop`); true when free.
bool waitForFreeProfile(const std::string& profileFolder, std::chrono::milliseconds limit, std::stop_token stop);

}  // namespace tovi::shell

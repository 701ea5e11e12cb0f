// For libraries preloaded into a test's program: the path a call names by a folder descriptor
// and a name in it (openat, renameat and the like), as the system spells it.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace tovi::test {

// Where `name`, taken from the folder open as `dirFd` (or the working folder), is; empty when
// that folder cannot be told.
inline std::string pathAt(int dirFd, const char* name) {
    if (name[0] == '/') return name;
    char buf[PATH_MAX];
    ssize_t n = -1;
    if (dirFd == AT_FDCWD) {
        n = ::getcwd(buf, sizeof buf) != nullptr ? static_cast<ssize_t>(std::string_view(buf).size()) : -1;
    } else {
        n = ::readlink(("/proc/self/fd/" + std::to_string(dirFd)).c_str(), buf, sizeof buf);
    }
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n)) + "/" + name;
}

}  // namespace tovi::test

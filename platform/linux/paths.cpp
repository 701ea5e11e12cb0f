#include "platform/paths.h"

#include <cerrno>
#include <cstring>

#include <limits.h>
#include <unistd.h>

#include "platform/linux/xdg_dirs.h"

namespace tovi::platform {

Result<std::filesystem::path> executablePath() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return Error{std::string("readlink /proc/self/exe: ") + std::strerror(errno)};
    buf[n] = '\0';
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

std::string appDataFolder(const Environment& env) {
    if (const auto it = env.find("APPDATA"); it != env.end()) return it->second;
    // The XDG configuration folder is shared with every other program: ours is a folder in it,
    // so that the per-user folder (named by the settings) can never be another program's.
    return ownConfigFolder(env);
}

std::string ownConfigFolder(const Environment& env) {
    std::filesystem::path root;
    if (const auto it = env.find("APPDATA"); it != env.end()) root = it->second;
    else root = xdg::configHome(env);
    if (root.empty()) return {};
    return (root / kOwnFolderName).string();
}

}  // namespace tovi::platform

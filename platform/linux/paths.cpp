#include "platform/paths.h"

#include <cerrno>
#include <cstring>

#include <limits.h>
#include <unistd.h>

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
    // XDG asks for absolute paths only; a relative value is ignored.
    if (auto xdg = getEnv(env, "XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') return xdg;
    if (auto home = getEnv(env, "HOME"); !home.empty()) return home + "/.config";
    return {};
}

}  // namespace tovi::platform

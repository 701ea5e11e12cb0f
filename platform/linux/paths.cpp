#include "platform/paths.h"

#include <cerrno>
#include <cstring>

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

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

std::string runtimeFolderPath(const Environment& env) {
    if (const std::string runtime = getEnv(env, "XDG_RUNTIME_DIR"); !runtime.empty() && runtime[0] == '/')
        return (std::filesystem::path(runtime) / kOwnFolderName).string();
    std::filesystem::path cache;
    if (const std::string dir = getEnv(env, "XDG_CACHE_HOME"); !dir.empty() && dir[0] == '/') cache = dir;
    else if (const std::string home = getEnv(env, "HOME"); !home.empty() && home[0] == '/') cache = std::filesystem::path(home) / ".cache";
    else {
        // The home of the user the process runs as, when the environment names none.
        std::vector<char> buf(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
            found->pw_dir == nullptr || found->pw_dir[0] != '/') {
            return {};
        }
        cache = std::filesystem::path(found->pw_dir) / ".cache";
    }
    return (cache / kOwnFolderName / ("runtime-" + plainHostName())).string();
}

std::string plainHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    std::string plain;
    for (const char* c = name; *c != '\0' && plain.size() < 64; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        const bool keep = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '-' ||
                          u == '_' || u == '.';
        plain += keep ? *c : '_';
    }
    if (plain.empty() || plain == "." || plain == "..") return "localhost";
    return plain;
}

}  // namespace tovi::platform

#include "platform/linux/xdg_dirs.h"

namespace tovi::platform::xdg {

std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t j = text.find(separator, i);
        if (j == std::string::npos) j = text.size();
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::vector<std::filesystem::path> dataDirs(const Environment& env) {
    std::vector<std::filesystem::path> dirs;
    const std::string home = getEnv(env, "HOME");
    if (auto dataHome = getEnv(env, "XDG_DATA_HOME"); !dataHome.empty() && dataHome[0] == '/')
        dirs.emplace_back(dataHome);
    else if (!home.empty())
        dirs.emplace_back(std::filesystem::path(home) / ".local" / "share");
    std::string list = getEnv(env, "XDG_DATA_DIRS");
    if (list.empty()) list = "/usr/local/share/:/usr/share/";
    for (const auto& dir : splitList(list, ':'))
        if (dir[0] == '/') dirs.emplace_back(dir);
    return dirs;
}

std::filesystem::path configHome(const Environment& env) {
    if (auto dir = getEnv(env, "XDG_CONFIG_HOME"); !dir.empty() && dir[0] == '/') return dir;
    if (auto home = getEnv(env, "HOME"); !home.empty())
        return std::filesystem::path(home) / ".config";
    return {};
}

}  // namespace tovi::platform::xdg

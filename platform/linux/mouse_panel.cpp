#include "platform/mouse_panel.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <strings.h>
#include <unistd.h>

#include "platform/linux/child_process.h"
#include "platform/linux/xdg_dirs.h"

namespace tovi::platform {

namespace {

struct Candidate {
    const char* desktop;  // as XDG_CURRENT_DESKTOP names it
    std::vector<const char*> argv;
};

const std::vector<Candidate>& candidates() {
    static const std::vector<Candidate> list = {
        {"GNOME", {"gnome-control-center", "mouse"}},
        {"KDE", {"kcmshell6", "kcm_mouse"}},
        {"KDE", {"kcmshell5", "kcm_mouse"}},
        {"KDE", {"systemsettings", "kcm_mouse"}},
        {"XFCE", {"xfce4-mouse-settings"}},
        {"MATE", {"mate-mouse-properties"}},
        {"X-Cinnamon", {"cinnamon-settings", "mouse"}},
        {"LXQt", {"lxqt-config-input"}},
        {"LXDE", {"lxinput"}},
    };
    return list;
}

bool equalFold(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

std::string findOnPath(const char* program, const Environment& env) {
    std::string path = getEnv(env, "PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& dir : xdg::splitList(path, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / program;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

}  // namespace

Status runMouseSettings(const Environment& env, std::stop_token stop) {
    // The running desktop's own program comes first when several desktops are installed.
    const auto desktops = xdg::splitList(getEnv(env, "XDG_CURRENT_DESKTOP"), ':');
    std::vector<const Candidate*> order;
    for (const auto& c : candidates())
        for (const auto& d : desktops)
            if (equalFold(d, c.desktop)) {
                order.push_back(&c);
                break;
            }
    for (const auto& c : candidates()) order.push_back(&c);

    for (const Candidate* c : order) {
        const std::string program = findOnPath(c->argv[0], env);
        if (program.empty()) continue;
        std::vector<std::string> argv(c->argv.begin(), c->argv.end());
        argv[0] = program;
        auto pid = spawnChild(argv);
        if (!pid) return Status::Fail(pid.error());
        (void)waitChild(*pid, stop);
        return Status::Ok();
    }
    return Status::Fail("no mouse settings program found");
}

}  // namespace tovi::platform

#include "platform/linux/desktop_entries.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#include <glib.h>
#include <unistd.h>

#include "platform/linux/key_file.h"
#include "platform/linux/xdg_dirs.h"

namespace tovi::platform::xdg {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFile {
    GKeyFile* p = g_key_file_new();
    ~KeyFile() { g_key_file_free(p); }
    KeyFile() = default;
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;

    std::optional<std::string> get(const char* key) const {
        gchar* value = g_key_file_get_string(p, kGroup, key, nullptr);
        if (!value) return std::nullopt;
        std::string out(value);
        g_free(value);
        return out;
    }
    bool flag(const char* key) const {
        return g_key_file_get_boolean(p, kGroup, key, nullptr) == TRUE;
    }
};

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    auto out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

// The file a program of an Exec or TryExec value names; none when it cannot be found.
std::optional<fs::path> resolveProgram(const std::string& program, const Environment& env) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (program[0] != '/') return std::nullopt;  // entries must name programs absolutely
        return resolved(program);
    }
    std::string path = getEnv(env, "PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& dir : splitList(path, ':')) {
        const fs::path candidate = fs::path(dir) / program;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return resolved(candidate);
    }
    return std::nullopt;
}

// The .desktop files below one applications folder with their desktop file IDs
// ("sub/name.desktop" has the ID "sub-name.desktop"), sorted by ID.
std::vector<std::pair<std::string, fs::path>> entriesIn(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".desktop") continue;
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;
        std::string id = it->path().lexically_relative(folder).string();
        std::replace(id.begin(), id.end(), '/', '-');
        found.emplace_back(std::move(id), it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::string execProgram(const std::string& exec) {
    std::size_t i = exec.find_first_not_of(" \t");
    if (i == std::string::npos) return {};
    std::string out;
    if (exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            out += exec[i];
        }
        return out;
    }
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) out += exec[i];
    return out;
}

std::optional<std::string> desktopIconName(const fs::path& exe, const Environment& env) {
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec)) return std::nullopt;
    const auto target = resolved(exe);
    if (!target) return std::nullopt;

    std::set<std::string> seen;
    for (const auto& dataDir : dataDirs(env)) {
        for (const auto& [id, file] : entriesIn(dataDir / "applications")) {
            if (!seen.insert(id).second) continue;  // shadowed by a folder of higher precedence
            KeyFile kf;
            if (!loadKeyFile(kf.p, file))
                continue;
            if (kf.get("Type") != "Application" || kf.flag("Hidden")) continue;
            bool names = false;
            if (auto tryExec = kf.get("TryExec"))
                names = resolveProgram(*tryExec, env) == target;
            if (!names) {
                if (auto exec = kf.get("Exec"))
                    names = resolveProgram(execProgram(*exec), env) == target;
            }
            if (!names) continue;
            auto icon = kf.get("Icon");
            if (icon && !icon->empty()) return icon;
        }
    }
    return std::nullopt;
}

}  // namespace tovi::platform::xdg

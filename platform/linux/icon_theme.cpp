#include "platform/linux/icon_theme.h"

#include <climits>
#include <cstdlib>
#include <set>
#include <system_error>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/key_file.h"
#include "platform/linux/xdg_dirs.h"

namespace tovi::platform::xdg {

namespace fs = std::filesystem;

namespace {

struct KeyFile {
    GKeyFile* p = g_key_file_new();
    KeyFile() = default;
    ~KeyFile() { g_key_file_free(p); }
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;

    std::string text(const char* group, const char* key) const {
        gchar* value = g_key_file_get_string(p, group, key, nullptr);
        if (!value) return {};
        std::string out(value);
        g_free(value);
        return out;
    }
    int number(const char* group, const char* key, int fallback) const {
        GError* error = nullptr;
        const int value = g_key_file_get_integer(p, group, key, &error);
        if (error) {
            g_error_free(error);
            return fallback;
        }
        return value;
    }
};

enum class DirType { Fixed, Scalable, Threshold };

struct ThemeDir {
    std::string name;
    int size = 0;
    int scale = 1;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
    DirType type = DirType::Threshold;
};

struct Theme {
    std::vector<std::string> inherits;
    std::vector<ThemeDir> dirs;
};

bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::vector<fs::path> themeBases(const Environment& env) {
    std::vector<fs::path> bases;
    if (auto home = getEnv(env, "HOME"); !home.empty()) bases.push_back(fs::path(home) / ".icons");
    for (const auto& dir : dataDirs(env)) bases.push_back(dir / "icons");
    return bases;
}

// The theme's index.theme from the first base folder that has one.
std::optional<Theme> loadTheme(const std::string& name, const std::vector<fs::path>& bases) {
    if (!plainName(name)) return std::nullopt;
    for (const auto& base : bases) {
        const fs::path index = base / name / "index.theme";
        if (!isFile(index)) continue;
        KeyFile kf;
        if (!loadKeyFile(kf.p, index))
            return std::nullopt;
        constexpr const char* kGroup = "Icon Theme";
        Theme theme;
        theme.inherits = splitList(kf.text(kGroup, "Inherits"), ',');
        auto names = splitList(kf.text(kGroup, "Directories"), ',');
        for (auto& scaled : splitList(kf.text(kGroup, "ScaledDirectories"), ','))
            names.push_back(std::move(scaled));
        std::set<std::string> seen;
        for (const auto& dirName : names) {
            if (!seen.insert(dirName).second) continue;
            ThemeDir dir;
            dir.name = dirName;
            dir.size = kf.number(dirName.c_str(), "Size", 0);
            if (dir.size <= 0) continue;  // a directory without a size is not usable
            dir.scale = kf.number(dirName.c_str(), "Scale", 1);
            dir.minSize = kf.number(dirName.c_str(), "MinSize", dir.size);
            dir.maxSize = kf.number(dirName.c_str(), "MaxSize", dir.size);
            dir.threshold = kf.number(dirName.c_str(), "Threshold", 2);
            const std::string type = kf.text(dirName.c_str(), "Type");
            if (type == "Fixed") dir.type = DirType::Fixed;
            else if (type == "Scalable") dir.type = DirType::Scalable;
            theme.dirs.push_back(std::move(dir));
        }
        return theme;
    }
    return std::nullopt;
}

bool matchesSize(const ThemeDir& dir, int size) {
    if (dir.scale != 1) return false;
    switch (dir.type) {
        case DirType::Fixed: return dir.size == size;
        case DirType::Scalable: return dir.minSize <= size && size <= dir.maxSize;
        case DirType::Threshold:
            return dir.size - dir.threshold <= size && size <= dir.size + dir.threshold;
    }
    return false;
}

int sizeDistance(const ThemeDir& dir, int size) {
    switch (dir.type) {
        case DirType::Fixed: return std::abs(dir.size * dir.scale - size);
        case DirType::Scalable:
            if (size < dir.minSize * dir.scale) return dir.minSize * dir.scale - size;
            if (size > dir.maxSize * dir.scale) return size - dir.maxSize * dir.scale;
            return 0;
        case DirType::Threshold:
            if (size < (dir.size - dir.threshold) * dir.scale)
                return dir.minSize * dir.scale - size;
            if (size > (dir.size + dir.threshold) * dir.scale)
                return size - dir.maxSize * dir.scale;
            return 0;
    }
    return INT_MAX;
}

std::optional<fs::path> lookupInTheme(const std::string& icon, int size, const std::string& name,
                                      const Theme& theme, const std::vector<fs::path>& bases) {
    const std::string file = icon + ".png";
    for (const auto& dir : theme.dirs) {
        if (!matchesSize(dir, size)) continue;
        for (const auto& base : bases)
            if (auto path = base / name / dir.name / file; isFile(path)) return path;
    }
    std::optional<fs::path> closest;
    int best = INT_MAX;
    for (const auto& dir : theme.dirs) {
        const int distance = sizeDistance(dir, size);
        if (distance >= best) continue;
        for (const auto& base : bases) {
            if (auto path = base / name / dir.name / file; isFile(path)) {
                closest = path;
                best = distance;
                break;
            }
        }
    }
    return closest;
}

std::optional<fs::path> findInTheme(const std::string& icon, int size, const std::string& name,
                                    const std::vector<fs::path>& bases,
                                    std::set<std::string>& visited) {
    if (!visited.insert(name).second) return std::nullopt;
    const auto theme = loadTheme(name, bases);
    if (!theme) return std::nullopt;
    if (auto path = lookupInTheme(icon, size, name, *theme, bases)) return path;
    for (const auto& parent : theme->inherits)
        if (auto path = findInTheme(icon, size, parent, bases, visited)) return path;
    return std::nullopt;
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// One value of an INI-style file; empty when the file, group or key is missing.
std::string keyFileText(const fs::path& file, const char* group, const char* key) {
    if (file.empty() || !file.is_absolute()) return {};
    KeyFile kf;
    if (!loadKeyFile(kf.p, file)) return {};
    return kf.text(group, key);
}

std::string gnomeIconTheme() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return {};
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return {};
    std::string theme;
    if (g_settings_schema_has_key(schema, "icon-theme")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar* value = g_settings_get_string(settings, "icon-theme");
        if (value) theme = value;
        g_free(value);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return theme;
}

}  // namespace

std::optional<fs::path> findIconPng(const std::string& name, int size, const std::string& theme,
                                    const Environment& env) {
    if (name.empty()) return std::nullopt;
    if (name[0] == '/') {
        const fs::path path(name);
        if (path.extension() == ".png" && isFile(path)) return path;
        return std::nullopt;
    }
    // Some entries name the icon with its file extension; the theme lookup adds its own.
    std::string icon = name;
    for (const char* ext : {".png", ".svg", ".xpm"}) {
        if (icon.size() > 4 && icon.ends_with(ext)) {
            icon.resize(icon.size() - 4);
            break;
        }
    }
    if (!plainName(icon)) return std::nullopt;

    const auto bases = themeBases(env);
    std::set<std::string> visited;
    if (!theme.empty())
        if (auto path = findInTheme(icon, size, theme, bases, visited)) return path;
    if (auto path = findInTheme(icon, size, "hicolor", bases, visited)) return path;
    for (const auto& dir : dataDirs(env))
        if (auto path = dir / "pixmaps" / (icon + ".png"); isFile(path)) return path;
    return std::nullopt;
}

std::string currentIconTheme(const Environment& env) {
    bool kde = false;
    bool gnome = false;
    for (const auto& desktop : splitList(getEnv(env, "XDG_CURRENT_DESKTOP"), ':')) {
        const std::string name = lowerAscii(desktop);
        kde = kde || name == "kde";
        gnome = gnome || name == "gnome" || name == "gnome-classic" || name == "gnome-flashback" ||
                name == "unity" || name == "budgie" || name == "pantheon";
    }
    if (kde) return keyFileText(configHome(env) / "kdeglobals", "Icons", "Theme");
    // GNOME keeps the choice in its settings database; asked only there, since opening it
    // starts a worker thread that other desktops have no use for.
    if (gnome) return gnomeIconTheme();
    return keyFileText(configHome(env) / "gtk-3.0" / "settings.ini", "Settings",
                       "gtk-icon-theme-name");
}

}  // namespace tovi::platform::xdg

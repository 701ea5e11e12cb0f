#include "shell/browser_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/own_files.h"

namespace tovi::shell {

using nlohmann::json;

namespace {

// The member `key` of `parent` as an object, made one when it is anything else.
json& objectAt(json& parent, const char* key) {
    json& member = parent[key];
    if (!member.is_object()) member = json::object();
    return member;
}

bool setValue(json& parent, const char* key, const json& value) {
    const auto it = parent.find(key);
    if (it != parent.end() && *it == value) return false;
    parent[key] = value;
    return true;
}

bool erase(json& parent, const char* key) { return parent.is_object() && parent.erase(key) > 0; }

// The value of DownloadRestrictions that blocks every download, and with it "Save page as".
constexpr int kBlockAllDownloads = 3;

// The own-file writer leaves a regular file alone that we may not write, and one we may not
// read is never read. The browser writes this one itself all the time, so nobody keeps it
// read-only on purpose: whatever keeps us from reading or writing it, it goes like anything else
// in its place, and the start goes on.
Status removeIfLockedOut(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Status::Ok();
    if (::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return Status::Ok();
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return Status::Fail(errnoText("remove", file, errno));
    return Status::Ok();
}

}  // namespace

bool applyOwnedPreferences(json& prefs) {
    bool changed = false;
    changed |= setValue(objectAt(prefs, "browser"), "custom_chrome_frame", false);
    // Zoom levels live per host and as a default, in the current place and the one older
    // profiles used.
    for (const char* holder : {"partition", "profile"}) {
        const auto it = prefs.find(holder);
        if (it == prefs.end()) continue;
        changed |= erase(*it, "per_host_zoom_levels");
        changed |= erase(*it, "default_zoom_level");
    }
    changed |= setValue(objectAt(prefs, "printing"), "enabled", false);
    changed |= setValue(prefs, "download_restrictions", kBlockAllDownloads);
    return changed;
}

Status enforceOwnedPreferences(const std::filesystem::path& root, const std::filesystem::path& relative,
                               const std::filesystem::path& defaults) {
    // The file is the program's own: a link, pipe or folder in its place, or a file we may not
    // read, reads as missing and is replaced, never read or written through.
    json prefs = json(json::value_t::discarded);
    if (auto own = openOwnFile(root, relative)) {
        if (auto text = own->readAll(kMaxFileSize)) prefs = json::parse(*text, nullptr, false);
    }
    const bool fresh = !prefs.is_object();
    if (fresh) {
        const auto given = readFile(defaults);
        if (!given) return Status::Fail("the shell's runtime is missing: " + defaults.string());
        prefs = json::parse(given.value(), nullptr, false);
        if (!prefs.is_object()) prefs = json::object();
    }
    if (!applyOwnedPreferences(prefs) && !fresh) return Status::Ok();
    if (Status st = makeOwnFolders(root, relative.parent_path()); !st) return st;
    if (Status st = removeIfLockedOut(root / relative); !st) return st;
    return writeOwnFile(root / relative, prefs.dump());
}

}  // namespace tovi::shell

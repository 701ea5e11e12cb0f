// Where the key profiles, the selected-profile file and the macro library live in the data
// folder, and the one rule every name obeys before it becomes part of a path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovi::core {

// What a storage operation needs from the running program: the data folder, and the current
// language for the error texts the user reads. Built anew for each request, so a language
// change shows at once.
struct StoreContext {
    std::filesystem::path dataFolder;
    std::string language = "en";
};

// A model ID, profile name, category or macro name becomes one folder or file name only when it
// is a plain path component (anything else would reach outside its folder, or denote the folder
// itself) in valid UTF-8 (anything else cannot travel to the pages and back as the same bytes)
// of at most kMaxNameBytes (the file system takes no longer name; none of these gets an
// extension), and not of the shape the writers give their temporaries (common/temporary_file.h).
// The listings show exactly these names, so every name they show takes every request.
bool isStoreName(std::string_view name);

// isStoreName, or the error that refuses the name before anything is touched.
Status checkStoreName(const StoreContext& ctx, const std::string& name);

// Refuses a file or folder name longer than the file system takes (kMaxNameBytes), with the
// current language's text, short enough for a notice: it names the limit, not the name or a path.
Status checkNameLength(const StoreContext& ctx, std::string_view name);

// <D>/accounts/0/devices/<modelID>
Result<std::filesystem::path> getProfileDir(const StoreContext& ctx, const std::string& modelID);
// <D>/accounts/0/devices/<modelID>/<name>
Result<std::filesystem::path> getProfilePath(const StoreContext& ctx, const std::string& modelID,
                                             const std::string& name);
// <D>/accounts/0/profile.json
std::filesystem::path getProfileConfigPath(const std::filesystem::path& dataFolder);

// <D>/accounts/0/macros
std::filesystem::path getMacroDir(const std::filesystem::path& dataFolder);
// <D>/accounts/0/macros/<category>
Result<std::filesystem::path> getMacroCategoryDir(const StoreContext& ctx, const std::string& category);
// <D>/accounts/0/macros/<category>/<name>
Result<std::filesystem::path> getMacroPath(const StoreContext& ctx, const std::string& category,
                                           const std::string& name);

}  // namespace tovi::core

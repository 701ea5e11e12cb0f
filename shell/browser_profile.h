// The settings of the browser profile that the program owns, whatever the browser or an earlier
// version left there: the page keeps its own title bar, is always drawn at 100 % (a zoom level
// stored for the app's origin, or as the default, would cut the fixed-size layout off), and the
// browser's print and save-page commands are off (nothing of the program is printed or saved by
// the browser; its files go through the program's own dialogs).
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tovi::shell {

// Sets the owned settings in the profile's preferences (a JSON object); false when they were
// already so. What else the object holds is kept.
bool applyOwnedPreferences(nlohmann::json& preferences);

// The same on the profile's "Preferences" file at root/relative, a file of the program's own
// (see common/own_files.h), written whole and only when something changed; one we may not read
// or write is replaced as well. A
// file that is missing or not a JSON object (which the browser would start afresh, without these
// settings) starts from `defaults`, the runtime's profile defaults; an error when that file cannot
// be read then.
Status enforceOwnedPreferences(const std::filesystem::path& root, const std::filesystem::path& relative,
                               const std::filesystem::path& defaults);

}  // namespace tovi::shell

// Serving the front-end folder to the window on a fixed origin that no network can answer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovi::shell {

inline constexpr std::string_view kAppOrigin = "http://tovi.invalid";

// The file below `root` that a request URL of the app origin names: query and fragment
// dropped, percent-escapes decoded. Anything that leaves `root` (by "..", a symbolic link or
// otherwise), is not on the app origin, or is not a regular file is refused.
Result<std::filesystem::path> resolveAppRequest(const std::filesystem::path& root, std::string_view url);

// The Content-Type header for a file name.
std::string contentType(std::string_view fileName);

// What the window opens for a homepage text: kept as it is when it contains "://" or begins
// with a backslash; otherwise the page below the front-end folder, on the app origin.
std::string homepageUrl(std::string_view homepage);
bool isAppUrl(std::string_view url);

}  // namespace tovi::shell

// The icon the desktop shows for a file, as pixels.
#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/png.h"

namespace tovi::platform {

// The side, in pixels, of the desktop's large icons.
inline constexpr std::uint32_t kLargeIconSize = 32;

// The large icon the desktop shows for the file at `path`: colours premultiplied by alpha,
// rows from the top. None when the file does not exist or the desktop has no icon for it.
//
// On Linux: the desktop entry (in the applications folders of the XDG data folders named by
// `env`) whose Exec or TryExec starts this executable, and its Icon looked up by the XDG icon
// theme rules in the current icon theme and then hicolor, at kLargeIconSize. Only PNG icons
// are used: an icon that exists only as SVG or XPM counts as none. A PNG of another size is
// scaled to kLargeIconSize square.
std::optional<RgbaImage> fileIcon(const std::string& path, const Environment& env);

}  // namespace tovi::platform

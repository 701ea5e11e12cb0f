// Executable icons for the pages ("GetExeIcon"): the desktop's icon of a file as PNG bytes,
// which the answer carries as Base64 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/environment.h"
#include "platform/png.h"

namespace tovi::core {

// The PNG of the icon the desktop shows for the file at `path` (environment of this process);
// none when it has none (missing file, empty path, a path holding NUL, no icon, an icon that
// cannot be read or encoded). Never fails otherwise; safe to call from several threads.
std::optional<json::Bytes> getExeIcon(const std::string& path);
// The same with the desktop's folders taken from `env`.
std::optional<json::Bytes> getExeIcon(const std::string& path, const platform::Environment& env);

// The PNG form of an icon whose colours are premultiplied by alpha: straight alpha is written
// (alpha 0 becomes 0, 0, 0, 0; alpha 255 stays as it is), RGB when every pixel is opaque,
// else RGBA.
Result<std::vector<std::uint8_t>> encodeIconPng(platform::RgbaImage premultiplied);

}  // namespace tovi::core

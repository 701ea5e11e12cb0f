#include "core/exe_icon.h"

#include <algorithm>

#include "platform/desktop_icons.h"

namespace tovi::core {

Result<std::vector<std::uint8_t>> encodeIconPng(platform::RgbaImage premultiplied) {
    auto& p = premultiplied.pixels;
    for (std::size_t i = 0; i + 3 < p.size(); i += 4) {
        const std::uint32_t a = p[i + 3];
        if (a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            if (a == 0) {
                p[i + c] = 0;
                continue;
            }
            // In 16 bits per channel, as the colour models of image libraries convert.
            const std::uint32_t straight = (p[i + c] * 0x101u * 0xffffu) / (a * 0x101u);
            p[i + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(straight, 0xffff) >> 8);
        }
    }
    return platform::encodePng(premultiplied);
}

std::optional<json::Bytes> getExeIcon(const std::string& path, const platform::Environment& env) {
    auto image = platform::fileIcon(path, env);
    if (!image) return std::nullopt;
    auto png = encodeIconPng(std::move(*image));
    if (!png) return std::nullopt;
    return json::Bytes{std::move(*png)};
}

std::optional<json::Bytes> getExeIcon(const std::string& path) {
    return getExeIcon(path, platform::processEnvironment());
}

}  // namespace tovi::core

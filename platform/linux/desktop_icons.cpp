#include "platform/desktop_icons.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/linux/desktop_entries.h"
#include "platform/linux/icon_theme.h"

namespace tovi::platform {

namespace {

void premultiply(RgbaImage& image) {
    auto& p = image.pixels;
    for (std::size_t i = 0; i < p.size(); i += 4) {
        const unsigned a = p[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
            p[i + c] = static_cast<std::uint8_t>((p[i + c] * a + 127) / 255);
    }
}

// Area-weighted resampling along one axis: every output sample is the mean of the input span
// it covers, so shrinking keeps thin lines and enlarging repeats pixels. Works on
// premultiplied colours, so transparent pixels do not bleed their colour into the edges.
template <class Sample>
std::vector<double> resampleAxis(const std::vector<Sample>& in, std::uint32_t inLen,
                                 std::uint32_t outLen, std::uint32_t lines, bool alongRows) {
    std::vector<double> out(std::size_t{outLen} * lines * 4, 0.0);
    const double step = static_cast<double>(inLen) / outLen;
    for (std::uint32_t line = 0; line < lines; ++line) {
        for (std::uint32_t o = 0; o < outLen; ++o) {
            const double begin = o * step;
            const double end = begin + step;
            double acc[4] = {0, 0, 0, 0};
            for (auto i = static_cast<std::uint32_t>(begin); i < inLen && i < end; ++i) {
                const double weight = std::min<double>(end, i + 1) - std::max<double>(begin, i);
                const std::size_t at = alongRows ? (std::size_t{line} * inLen + i) * 4
                                                 : (std::size_t{i} * lines + line) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += in[at + c] * weight;
            }
            const std::size_t to = alongRows ? (std::size_t{line} * outLen + o) * 4
                                             : (std::size_t{o} * lines + line) * 4;
            for (int c = 0; c < 4; ++c) out[to + c] = acc[c] / step;
        }
    }
    return out;
}

RgbaImage resize(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    // Rows first, straight from the bytes: the intermediate is only `width` samples wide.
    const auto rows = resampleAxis(image.pixels, image.width, width, image.height, true);
    const auto samples = resampleAxis(rows, image.height, height, width, false);
    RgbaImage out{width, height, std::vector<std::uint8_t>(samples.size())};
    for (std::size_t i = 0; i < samples.size(); ++i)
        out.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(samples[i]), 0L, 255L));
    return out;
}

}  // namespace

std::optional<RgbaImage> fileIcon(const std::string& path, const Environment& env) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    const auto name = xdg::desktopIconName(path, env);
    if (!name) return std::nullopt;
    const auto file =
        xdg::findIconPng(*name, static_cast<int>(kLargeIconSize), xdg::currentIconTheme(env), env);
    if (!file) return std::nullopt;
    auto image = decodePngFile(*file);
    if (!image) return std::nullopt;
    premultiply(*image);
    if (image->width == kLargeIconSize && image->height == kLargeIconSize) return std::move(*image);
    return resize(*image, kLargeIconSize, kLargeIconSize);
}

}  // namespace tovi::platform

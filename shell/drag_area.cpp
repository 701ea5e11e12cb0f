#include "shell/drag_area.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tovi::shell {

namespace {

using platform::WindowRect;

constexpr std::size_t kMaxRegions = 512;
constexpr double kMaxExtent = 1 << 15;   // X11 coordinates are 16-bit
constexpr double kMaxScale = 16;

// What is left of `a` once `b` is cut out: up to four bands.
void subtract(const WindowRect& a, const WindowRect& b, std::vector<WindowRect>& out) {
    const int ax2 = a.x + a.width, ay2 = a.y + a.height;
    const int bx2 = b.x + b.width, by2 = b.y + b.height;
    if (b.x >= ax2 || bx2 <= a.x || b.y >= ay2 || by2 <= a.y) {
        out.push_back(a);
        return;
    }
    const int top = std::max(a.y, b.y), bottom = std::min(ay2, by2);
    if (b.y > a.y) out.push_back({a.x, a.y, a.width, b.y - a.y});
    if (by2 < ay2) out.push_back({a.x, by2, a.width, ay2 - by2});
    if (b.x > a.x) out.push_back({a.x, top, b.x - a.x, bottom - top});
    if (bx2 < ax2) out.push_back({bx2, top, ax2 - bx2, bottom - top});
}

bool plausible(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

}  // namespace

Result<PageLayout> parsePageLayout(std::string_view text) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return Error{"the page layout is not an object"};
    const auto scale = j.find("scale");
    const auto height = j.find("height");
    const auto regions = j.find("regions");
    if (scale == j.end() || !scale->is_number() || height == j.end() || !height->is_number() ||
        regions == j.end() || !regions->is_array()) {
        return Error{"the page layout lacks scale, height or regions"};
    }
    PageLayout layout;
    layout.scale = scale->get<double>();
    layout.height = height->get<double>();
    if (!plausible(layout.scale, 0.05, kMaxScale) || !plausible(layout.height, 0, kMaxExtent)) {
        return Error{"the page layout's scale or height is out of range"};
    }
    if (regions->size() > kMaxRegions) return Error{"the page layout has too many regions"};
    for (const auto& r : *regions) {
        if (!r.is_array() || r.size() != 5 || !r[4].is_boolean()) return Error{"a region is not [x, y, width, height, drag]"};
        PageRegion region;
        double* fields[] = {&region.x, &region.y, &region.width, &region.height};
        for (std::size_t i = 0; i < 4; ++i) {
            if (!r[i].is_number()) return Error{"a region is not [x, y, width, height, drag]"};
            *fields[i] = r[i].get<double>();
            if (!plausible(*fields[i], -kMaxExtent, kMaxExtent)) return Error{"a region is out of range"};
        }
        region.drag = r[4].get<bool>();
        layout.regions.push_back(region);
    }
    return layout;
}

std::vector<WindowRect> dragArea(const std::vector<PageRegion>& regions, double scale, int offsetX, int offsetY) {
    std::vector<WindowRect> area;
    for (const auto& r : regions) {
        const int x1 = static_cast<int>(std::lround(r.x * scale)) + offsetX;
        const int y1 = static_cast<int>(std::lround(r.y * scale)) + offsetY;
        const int x2 = static_cast<int>(std::lround((r.x + r.width) * scale)) + offsetX;
        const int y2 = static_cast<int>(std::lround((r.y + r.height) * scale)) + offsetY;
        if (x2 <= x1 || y2 <= y1) continue;
        const WindowRect rect{x1, y1, x2 - x1, y2 - y1};
        if (r.drag) {
            area.push_back(rect);
            continue;
        }
        std::vector<WindowRect> rest;
        for (const auto& a : area) subtract(a, rect, rest);
        area = std::move(rest);
    }
    return area;
}

}  // namespace tovi::shell

// The page's window-drag area (CSS "app-region": drag, cut by no-drag), as the bridge reports
// it, turned into window pixels for the desktop window.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/desktop_window.h"

namespace tovi::shell {

// One element whose app region differs from its parent's, in CSS pixels of the viewport.
struct PageRegion {
    double x = 0, y = 0, width = 0, height = 0;
    bool drag = false;
};

// What the bridge reports: {"scale": devicePixelRatio, "height": innerHeight,
// "regions": [[x, y, width, height, drag], ...]} in document order.
struct PageLayout {
    double scale = 1;
    double height = 0;
    std::vector<PageRegion> regions;
};

// Refuses anything but that shape, numbers outside the page's plausible range included.
Result<PageLayout> parsePageLayout(std::string_view text);

// Each drag region added and each later no-drag region cut out, in document order, scaled to
// window pixels and moved by the offset of the page inside the window. The rectangles may
// overlap; together they cover exactly the drag area.
std::vector<platform::WindowRect> dragArea(const std::vector<PageRegion>& regions, double scale, int offsetX,
                                           int offsetY);

}  // namespace tovi::shell

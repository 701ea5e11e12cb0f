#include <gtest/gtest.h>

#include "shell/drag_area.h"

using namespace tovi::shell;
using tovi::platform::WindowRect;

namespace {

bool covers(const std::vector<WindowRect>& area, int x, int y) {
    for (const auto& r : area) {
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
}

// The shell page's header: 1200 x 60 drag, with the tabs, the language choice and the window
// controls cut out; a drag element inside a cut-out counts again.
const std::vector<PageRegion> kHeader = {
    {0, 0, 1200, 60, true},       // header
    {200, 0, 300, 60, false},     // tabs
    {1000, 0, 80, 60, false},     // language choice
    {1100, 0, 100, 22, false},    // window controls
    {1150, 2, 10, 10, true},      // something draggable inside them
};

TEST(DragArea, DragRegionsMinusLaterNoDragRegions) {
    const auto area = dragArea(kHeader, 1, 0, 0);
    struct Case {
        int x, y;
        bool drag;
    } cases[] = {
        {10, 10, true},     {199, 59, true},  {200, 10, false}, {499, 30, false}, {500, 30, true},
        {999, 0, true},     {1000, 0, false}, {1079, 59, false}, {1080, 59, true}, {1100, 21, false},
        {1100, 22, true},   {1199, 59, true}, {1155, 5, true},  {1200, 10, false}, {10, 60, false},
        {-1, 10, false},
    };
    for (const auto& c : cases) EXPECT_EQ(covers(area, c.x, c.y), c.drag) << c.x << "," << c.y;
}

TEST(DragArea, ScaledToWindowPixelsAndMovedByThePageOffset) {
    const auto area = dragArea({{0, 0, 100, 30, true}, {50, 0, 10, 30, false}}, 2, 0, 40);
    EXPECT_TRUE(covers(area, 0, 40));
    EXPECT_TRUE(covers(area, 99, 99));
    EXPECT_FALSE(covers(area, 100, 50));
    EXPECT_FALSE(covers(area, 119, 50));
    EXPECT_TRUE(covers(area, 120, 50));
    EXPECT_FALSE(covers(area, 10, 39));
    EXPECT_FALSE(covers(area, 10, 100));
}

TEST(DragArea, EmptyAndNoDragOnlyGiveNothing) {
    EXPECT_TRUE(dragArea({}, 1, 0, 0).empty());
    EXPECT_TRUE(dragArea({{0, 0, 100, 100, false}}, 1, 0, 0).empty());
    EXPECT_TRUE(dragArea({{0, 0, 0, 100, true}}, 1, 0, 0).empty());
}

TEST(PageLayout, ReadsTheBridgesReport) {
    auto layout = parsePageLayout(R"({"scale":1.5,"height":900,"regions":[[0,0,1200,60,true],[200,0,300.5,60,false]]})");
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->scale, 1.5);
    EXPECT_EQ(layout->height, 900);
    ASSERT_EQ(layout->regions.size(), 2u);
    EXPECT_EQ(layout->regions[1].width, 300.5);
    EXPECT_FALSE(layout->regions[1].drag);
}

TEST(PageLayout, RefusesAnythingElse) {
    const char* bad[] = {
        "",
        "[]",
        R"({"scale":1,"height":900})",
        R"({"scale":"1","height":900,"regions":[]})",
        R"({"scale":0,"height":900,"regions":[]})",
        R"({"scale":1,"height":-1,"regions":[]})",
        R"({"scale":1,"height":900,"regions":[[0,0,10,10]]})",
        R"({"scale":1,"height":900,"regions":[[0,0,10,10,1]]})",
        R"({"scale":1,"height":900,"regions":[[0,"0",10,10,true]]})",
        R"({"scale":1,"height":900,"regions":[[0,0,1e9,10,true]]})",
        R"({"scale":1,"height":900,"regions":{}})",
    };
    for (const char* text : bad) EXPECT_FALSE(parsePageLayout(text)) << text;
    std::string many = R"({"scale":1,"height":900,"regions":[)";
    for (int i = 0; i < 513; ++i) many += std::string(i ? "," : "") + "[0,0,1,1,true]";
    EXPECT_FALSE(parsePageLayout(many + "]}"));
}

}  // namespace

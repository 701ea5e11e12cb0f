#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/header_drag.h"

namespace tovi::platform {
namespace {

using Action = HeaderDrag::Action;

// One pointer event on the drag area: 'p' press, 'm' motion, 'r' release.
struct Step {
    char kind;
    int button;
    int x, y;
};

std::vector<Action> run(const std::vector<Step>& steps, HeaderDrag& drag) {
    std::vector<Action> out;
    for (const auto& s : steps) {
        if (s.kind == 'p') out.push_back(drag.press(s.button, s.x, s.y));
        if (s.kind == 'm') out.push_back(drag.motion(s.x, s.y));
        if (s.kind == 'r') out.push_back(drag.release(s.button));
    }
    return out;
}

TEST(HeaderDrag, OnlyAPressThatTravelsMovesTheWindow) {
    constexpr auto N = Action::None, S = Action::StartMove, C = Action::CancelMove;
    struct Case {
        std::string what;
        std::vector<Step> steps;
        std::vector<Action> want;
    } cases[] = {
        {"a tap", {{'p', 1, 100, 20}, {'r', 1, 0, 0}}, {N, N}},
        {"a click with a pixel of jitter", {{'p', 1, 100, 20}, {'m', 0, 103, 17}, {'r', 1, 0, 0}}, {N, N, N}},
        {"a drag across", {{'p', 1, 100, 20}, {'m', 0, 102, 20}, {'m', 0, 104, 20}, {'m', 0, 130, 25}},
         {N, N, S, N}},
        {"a drag upwards", {{'p', 1, 100, 20}, {'m', 0, 100, 16}}, {N, S}},
        {"a move whose release came before the window manager took it", {{'p', 1, 100, 20}, {'m', 0, 90, 20}, {'r', 1, 0, 0}},
         {N, S, C}},
        {"the other buttons", {{'p', 3, 100, 20}, {'m', 0, 150, 20}, {'r', 3, 0, 0}, {'p', 2, 0, 0}, {'r', 2, 0, 0}},
         {N, N, N, N, N}},
        {"motion with no press", {{'m', 0, 150, 20}, {'r', 1, 0, 0}}, {N, N}},
        {"a second drag after a tap", {{'p', 1, 100, 20}, {'r', 1, 0, 0}, {'p', 1, 200, 30}, {'m', 0, 200, 40}},
         {N, N, N, S}},
    };
    for (const auto& c : cases) {
        HeaderDrag drag;
        EXPECT_EQ(run(c.steps, drag), c.want) << c.what;
    }
}

TEST(HeaderDrag, TheMoveStartsWhereThePressWas) {
    HeaderDrag drag;
    drag.press(1, 300, 25);
    ASSERT_EQ(drag.motion(340, 60), Action::StartMove);
    EXPECT_EQ(drag.moveFromX(), 300);
    EXPECT_EQ(drag.moveFromY(), 25);
}

}  // namespace
}  // namespace tovi::platform

#include <gtest/gtest.h>

#include "platform/desktop_window.h"
#include "platform/linux/wm_hints.h"

namespace tovi::platform {
namespace {

TEST(WmHints, FramelessMotifHintsAskForNoDecorationsAndNoResize) {
    // flags: functions and decorations count; functions: move 4 + minimise 8 + close 32;
    // decorations: none.
    const std::array<std::uint32_t, 5> want = {3, 44, 0, 0, 0};
    EXPECT_EQ(framelessMotifHints(), want);
}

TEST(WmHints, FixedSizeKeepsTheBrowsersOwnFields) {
    struct Case {
        std::vector<std::uint32_t> current;
        std::vector<std::uint32_t> want;
    };
    const Case cases[] = {
        // None yet: minimum and maximum only.
        {{}, {48, 0, 0, 0, 0, 1200, 900, 1200, 900, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // The browser's position (USPosition|PPosition) and gravity (PWinGravity) stay.
        {{5 | 512, 7, 8, 0, 0, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10},
         {5 | 512 | 48, 7, 8, 0, 0, 1200, 900, 1200, 900, 0, 0, 0, 0, 0, 0, 0, 0, 10}},
        // A short property is filled up to its 18 words.
        {{4, 1, 2}, {52, 1, 2, 0, 0, 1200, 900, 1200, 900, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto got = fixedSizeHints(c.current, 1200, 900);
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(holdsFixedSize(got, 1200, 900));
        EXPECT_FALSE(holdsFixedSize(got, 1200, 901));
    }
    EXPECT_FALSE(holdsFixedSize({}, 1200, 900));
    // Minimum and maximum given, but not flagged: not fixed.
    EXPECT_FALSE(holdsFixedSize({0, 0, 0, 0, 0, 1200, 900, 1200, 900, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1200, 900));
}

TEST(CheckDisplay, NamesWhatIsMissing) {
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(checkDisplay().message(), "no display: set DISPLAY or start Tovi from a desktop session");
    ::setenv("DISPLAY", ":987654", 1);
    EXPECT_EQ(checkDisplay().message(),
              "no display: cannot open the display \":987654\"; start Tovi from a desktop session");
    if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace tovi::platform

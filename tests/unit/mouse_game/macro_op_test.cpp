/*
 * Checks encodeMacroOP, which turns one macro step, given as type and code text, into a 16-bit
 * word using the map from newMacroOPMap. Each table pairs a step with its expected word, and the
 * two are compared as 0x-prefixed hex. A word of 0x0000 means the step has no encoding.
 */
#include <gtest/gtest.h>

#include "driver/mouse_game/mouse_game_image.h"
#include "tests/unit/mouse_game/image_bytes.h"

namespace tovi::driver::mouse_game {
namespace {

using testing::image_bytes::hex16;

struct StepCase {
    const char* type;
    const char* code;
    std::uint16_t word;
};

// One map serves all cases, and name and language are fixed text. The failure message quotes the
// code, so an empty code is visible.
void expectSteps(std::span<const StepCase> cases) {
    const auto map = newMacroOPMap();
    for (const auto& c : cases) {
        MacroContent op{c.type, "name", c.code, "lang"};
        EXPECT_EQ(hex16(encodeMacroOP(map, op)), hex16(c.word))
            << c.type << " \"" << c.code << '"';
    }
}

// A press is the release word plus 0x2000: KeyA's 0x0004 becomes 0x2004, and ShiftLeft's 0x1200
// becomes 0x3200. Key names are matched case-sensitively, so "keya" has no encoding.
TEST(EncodeMacroOP, KeyStepsPressWithKeyBitAndReleaseBare) {
    const StepCase cases[] = {
        {"KeyDown", "KeyA", 0x2004},        {"KeyUp", "KeyA", 0x0004},
        {"KeyDown", "ContextMenu", 0x2065}, {"KeyUp", "Digit0", 0x0027},
        {"KeyDown", "ShiftLeft", 0x3200},   {"KeyUp", "ShiftLeft", 0x1200},
        {"KeyDown", "ControlLeft", 0x3100}, {"KeyUp", "ShiftRight", 0x0200},
        {"KeyDown", "MetaRight", 0x2800},   {"KeyDown", "AltRight", 0x2400},
        // Names without an entry have no encoding.
        {"KeyDown", "IntlBackslash", 0x0000}, {"KeyUp", "keya", 0x0000},
        {"KeyDown", "", 0x0000},
    };
    expectSteps(cases);
}

// Codes are matched as exact text, so "00" does not count as "0".
TEST(EncodeMacroOP, MouseStepsKnowOnlyLeftAndRight) {
    const StepCase cases[] = {
        {"MouseDown", "0", 0x4181}, {"MouseDown", "2", 0x4182}, {"MouseUp", "0", 0x4101},
        {"MouseUp", "2", 0x4102},   {"MouseDown", "1", 0x0000}, {"MouseUp", "1", 0x0000},
        {"MouseDown", "3", 0x0000}, {"MouseDown", "00", 0x0000}, {"MouseUp", "", 0x0000},
    };
    expectSteps(cases);
}

// The word is 0xC000 plus the milliseconds halved and rounded down: 15 gives 7 (0xC007), 100 gives
// 50 (0xC032), and 32766 already reaches 0xFFFF.
TEST(EncodeMacroOP, DelayIsHalfTheMillisecondsClampedToTheLongestStep) {
    const StepCase cases[] = {
        {"Delay", "0", 0xC000},
        {"Delay", "1", 0xC000},
        {"Delay", "2", 0xC001},
        {"Delay", "15", 0xC007},
        {"Delay", "100", 0xC032},
        {"Delay", "32766", 0xFFFF},
        {"Delay", "32767", 0xFFFF},
        // Longer delays are clamped, never wrapped around to a short one.
        {"Delay", "32768", 0xFFFF},
        {"Delay", "65536", 0xFFFF},
        {"Delay", "99999999999999999999999", 0xFFFF},
        // Text that is not a decimal number has no encoding.
        {"Delay", "", 0x0000},
        {"Delay", "abc", 0x0000},
        {"Delay", "-5", 0x0000},
        {"Delay", " 15", 0x0000},
        {"Delay", "15ms", 0x0000},
        {"Delay", "1.5", 0x0000},
    };
    expectSteps(cases);
}

// Step types are matched case-sensitively, and an empty type has no encoding.
TEST(EncodeMacroOP, UnknownStepTypesHaveNoEncoding) {
    const StepCase cases[] = {
        {"Wheel", "0", 0x0000}, {"keydown", "KeyA", 0x0000}, {"", "KeyA", 0x0000},
    };
    expectSteps(cases);
}

}  // namespace
}  // namespace tovi::driver::mouse_game

/*
 * Builds the shared key-name table's 16-bit values at compile time and turns the two tables into a
 * name-to-code map, and parses the two text forms of numbers the key definitions use. Entry i of
 * kMacroOPValues pairs with entry i of kMacroOPNames, so both arrays must keep the same order: 96
 * usage-ordered keys, then the 8 modifiers in the order buildValues appends them.
 */
#include "driver/keycodes.h"

#include <limits>

namespace tovi::driver {

const std::array<std::string_view, kMacroOPCount> kMacroOPNames = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL",
    "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX",
    "KeyY", "KeyZ",
    "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
    "Digit0",
    "Enter", "Escape", "Backspace", "Tab", "Space", "Minus", "Equal", "BracketLeft",
    "BracketRight", "Backslash",
    "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash", "CapsLock",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "PrintScreen", "ScrollLock", "Pause", "Insert", "Home", "PageUp", "Delete", "End", "PageDown",
    "ArrowRight", "ArrowLeft", "ArrowDown", "ArrowUp",
    "NumLock", "NumpadDivide", "NumpadMultiply", "NumpadSubtract", "NumpadAdd", "NumpadEnter",
    "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8",
    "Numpad9", "Numpad0", "NumpadDecimal",
    "ContextMenu",
    "ControlLeft", "ShiftLeft", "AltLeft", "MetaLeft",
    "ControlRight", "ShiftRight", "AltRight", "MetaRight",
};

namespace {

// Usages 0x04-0x31, 0x33-0x63 and 0x65 in order (0x32 and 0x64 have no key name), then the
// modifier codes.
constexpr std::array<std::uint16_t, kMacroOPCount> buildValues() {
    std::array<std::uint16_t, kMacroOPCount> v{};
    std::size_t i = 0;
    // The loop covers 0x04 to 0x65, which is 98 usages; skipping two leaves 96, exactly the key
    // names before the modifiers.
    for (std::uint16_t u = 0x04; u <= 0x65; ++u) {
        if (u == 0x32 || u == 0x64) continue;
        v[i++] = u;
    }
    for (std::uint16_t m : {keycode::kCtrlLeft, keycode::kShiftLeft, keycode::kAltLeft,
                            keycode::kWinLeft, keycode::kCtrlRight, keycode::kShiftRight,
                            keycode::kAltRight, keycode::kWinRight}) {
        v[i++] = m;
    }
    return v;
}

constexpr auto kValues = buildValues();
// Checks the layout: the 96 usages fill indices 0 to 95, so index 95 is 0x65, and the modifiers
// fill 96 to 103.
static_assert(kValues[95] == 0x65 && kValues[103] == keycode::kWinRight);

// Returns -1 for any character that is not a hexadecimal digit, which parseKeyValue treats as a
// refusal.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const std::array<std::uint16_t, kMacroOPCount> kMacroOPValues = kValues;

MacroOPMap newMacroOPMap() {
    MacroOPMap map;
    // Each name is paired with the value at the same index; emplace keeps the first entry if a
    // name were repeated.
    for (std::size_t i = 0; i < kMacroOPCount; ++i) {
        map.emplace(std::string(kMacroOPNames[i]), kMacroOPValues[i]);
    }
    return map;
}

std::optional<std::uint16_t> parseKeyValue(std::string_view text) {
    // Only "0x" or "0X" followed by exactly four characters gets past this check, so the value
    // always fits 16 bits.
    if (text.size() != 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (char c : text.substr(2)) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        // Each digit shifts the value one nibble left: "0x2004" gives 0x2, 0x20, 0x200, then
        // 0x2004.
        value = static_cast<std::uint16_t>((value << 4) | d);
    }
    return value;
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Saturates instead of wrapping, and stays at kMax for every later digit. For
        // "18446744073709551616", the value before the last digit is 1844674407370955161, which is
        // above (kMax - 6) / 10 = 1844674407370955160, so the result is kMax.
        value = (value > (kMax - d) / 10) ? kMax : value * 10 + d;
    }
    return value;
}

}  // namespace tovi::driver

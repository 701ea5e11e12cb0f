#include "platform/linux/wm_hints.h"

namespace tovi::platform {

namespace {

// Motif: which fields count, and the function bits.
constexpr std::uint32_t kMwmHintsFunctions = 1u << 0;
constexpr std::uint32_t kMwmHintsDecorations = 1u << 1;
constexpr std::uint32_t kMwmFuncMove = 1u << 2;
constexpr std::uint32_t kMwmFuncMinimize = 1u << 3;
constexpr std::uint32_t kMwmFuncClose = 1u << 5;

// ICCCM WM_SIZE_HINTS: 18 words; flags first, then minimum and maximum size at 5..8.
constexpr std::size_t kSizeHintsWords = 18;
constexpr std::uint32_t kPMinSize = 1u << 4;
constexpr std::uint32_t kPMaxSize = 1u << 5;
constexpr std::size_t kMinWidth = 5, kMinHeight = 6, kMaxWidth = 7, kMaxHeight = 8;

}  // namespace

std::array<std::uint32_t, 5> framelessMotifHints() {
    return {kMwmHintsFunctions | kMwmHintsDecorations, kMwmFuncMove | kMwmFuncMinimize | kMwmFuncClose, 0, 0, 0};
}

std::vector<std::uint32_t> fixedSizeHints(const std::vector<std::uint32_t>& current, int width, int height) {
    std::vector<std::uint32_t> hints = current;
    hints.resize(kSizeHintsWords, 0);
    hints[0] |= kPMinSize | kPMaxSize;
    hints[kMinWidth] = hints[kMaxWidth] = static_cast<std::uint32_t>(width);
    hints[kMinHeight] = hints[kMaxHeight] = static_cast<std::uint32_t>(height);
    return hints;
}

bool holdsFixedSize(const std::vector<std::uint32_t>& hints, int width, int height) {
    if (hints.size() < kSizeHintsWords) return false;
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    return (hints[0] & (kPMinSize | kPMaxSize)) == (kPMinSize | kPMaxSize) && hints[kMinWidth] == w &&
           hints[kMaxWidth] == w && hints[kMinHeight] == h && hints[kMaxHeight] == h;
}

}  // namespace tovi::platform

// The window manager hints that make a window frameless and fixed-size, as the 32-bit words
// of their X properties (_MOTIF_WM_HINTS, WM_NORMAL_HINTS).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tovi::platform {

// _MOTIF_WM_HINTS: no decorations (title bar, border, resize handles), and of the window
// functions only move, minimise and close.
std::array<std::uint32_t, 5> framelessMotifHints();

// WM_NORMAL_HINTS with minimum and maximum size both width x height; every other field of
// `current` (the browser's own hints, possibly empty or short) is kept.
std::vector<std::uint32_t> fixedSizeHints(const std::vector<std::uint32_t>& current, int width, int height);

// Whether `hints` already hold minimum = maximum = width x height.
bool holdsFixedSize(const std::vector<std::uint32_t>& hints, int width, int height);

}  // namespace tovi::platform

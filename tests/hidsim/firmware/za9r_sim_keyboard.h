// The ZA-9R keyboard on the simulated HID bus (SimKeyboard with the ZA-9R firmware), as the
// scenario kind "za9r".
#pragma once

namespace hidsim {

// Adds "za9r" to the kinds a scenario can name. False when already registered.
bool registerZA9RKind();

}  // namespace hidsim

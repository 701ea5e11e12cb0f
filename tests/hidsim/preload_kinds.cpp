// The family firmwares a scenario can name in the preloaded library. A new family adds its
// register function here.
#include "tests/hidsim/firmware/sim_mouse_game.h"
#include "tests/hidsim/preload.h"

namespace hidsim::preload {

void registerKinds() { registerMouseGameKind(); }

}  // namespace hidsim::preload

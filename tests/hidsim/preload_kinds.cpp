// The family firmwares a scenario can name in the preloaded library. A new family adds its
// register function here.
#include "tests/hidsim/firmware/boot_loader_device.h"
#include "tests/hidsim/firmware/receiver_sim.h"
#include "tests/hidsim/firmware/sim_mouse_game.h"
#include "tests/hidsim/firmware/va73_sim_keyboard.h"
#include "tests/hidsim/firmware/za9r_sim_keyboard.h"
#include "tests/hidsim/preload.h"

namespace hidsim::preload {

void registerKinds() {
    registerMouseGameKind();
    registerBootLoaderKind();
    registerReceiverKind();
    registerVA73Kind();
    registerZA9RKind();
}

}  // namespace hidsim::preload

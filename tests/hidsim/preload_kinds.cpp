// The family firmwares a scenario can name in the preloaded library. A new family adds its
// register function here.
#include "tests/hidsim/firmware/bootv1/sim_bootv1.h"
#include "tests/hidsim/firmware/dongle/sim_dongle.h"
#include "tests/hidsim/firmware/keyboards/sim_keyboard.h"
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"
#include "tests/hidsim/preload.h"

namespace hidsim::preload {

void registerKinds() {
    registerMouseGameKind();
    registerBootV1Kind();
    registerDongleKind();
    registerVA73Kind();
    registerZA9RKind();
}

}  // namespace hidsim::preload

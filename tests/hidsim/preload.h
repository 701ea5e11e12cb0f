// Start-up of the bus when this library is preloaded into a program in place of hidapi.
#pragma once

namespace hidsim::preload {

// On the first hidapi call: plugs in the devices of the scenario named by HIDSIM_SCENARIO
// and serves the control socket at HIDSIM_CONTROL (each when set). Loaded into a program that
// uses hidapi, the library takes itself out of LD_PRELOAD, so the program's children (the
// browser) never load it; a process that only starts the program passes it on.
void start();

// Registers the scenario kinds of the family firmwares (preload_kinds.cpp), which only
// the preloaded library carries; test programs call the firmwares' own register functions.
void registerKinds();

}  // namespace hidsim::preload

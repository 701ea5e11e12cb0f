// Start-up of the bus when this library is preloaded into a program in place of hidapi.
#pragma once

namespace hidsim::preload {

// On the first hidapi call: plugs in the devices of the scenario named by HIDSIM_SCENARIO
// and serves the control socket at HIDSIM_CONTROL (each when set). Waiting for that first
// call keeps child processes that inherit LD_PRELOAD (the browser) from doing either.
void start();

// Registers the scenario kinds of the family firmwares (preload_kinds.cpp), which only
// the preloaded library carries; test programs call the firmwares' own register functions.
void registerKinds();

}  // namespace hidsim::preload

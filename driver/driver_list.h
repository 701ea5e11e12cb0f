// The family drivers the manager owns, in their fixed enumeration order.
#pragma once

#include <memory>
#include <vector>

#include "driver/family_ids.h"
#include "driver/interfaces.h"

namespace tovi::driver {

// BootV1, Mouse, ZA-9R, VA-73, Dongle, in that order.
std::vector<std::shared_ptr<Driver>> DefaultDrivers();

}  // namespace tovi::driver

#include "driver/driver_list.h"

#include "driver/bootv1_driver.h"
#include "driver/mouse_game_driver.h"

namespace tovi::driver {

std::vector<std::shared_ptr<Driver>> DefaultDrivers() {
    std::vector<std::shared_ptr<Driver>> drivers;
    // The order is the enumeration order of every pass; keep it. Each family adds its
    // driver on its own line below when it lands.
    drivers.push_back(NewBootV1Driver());     // 1. BootV1Driver, boot loader
    drivers.push_back(NewMouseGameDriver());  // 2. MouseGameDriver, wired mouse
    // 3. ZA9RDriver (kZA9RID), ZA-9R keyboard: not built yet.
    // 4. VA73Driver (kVA73ID), VA-73 keyboard: not built yet.
    // 5. DongleDriver (kDongleID), receiver: not built yet.
    return drivers;
}

}  // namespace tovi::driver

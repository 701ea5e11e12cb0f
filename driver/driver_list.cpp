#include "driver/driver_list.h"

#include "driver/bootv1_driver.h"
#include "driver/dongle_driver.h"
#include "driver/mouse_game_driver.h"
#include "driver/va73_driver.h"
#include "driver/za9r_driver.h"

namespace tovi::driver {

std::vector<std::shared_ptr<Driver>> DefaultDrivers() {
    std::vector<std::shared_ptr<Driver>> drivers;
    // The order is the enumeration order of every pass; keep it. Each family adds its
    // driver on its own line below when it lands.
    drivers.push_back(NewBootV1Driver());     // 1. BootV1Driver, boot loader
    drivers.push_back(NewMouseGameDriver());  // 2. MouseGameDriver, wired mouse
    drivers.push_back(NewZA9RDriver());       // 3. ZA9RDriver, ZA-9R keyboard
    drivers.push_back(NewVA73Driver());       // 4. VA73Driver, VA-73 keyboard
    drivers.push_back(NewDongleDriver());     // 5. DongleDriver, receiver
    return drivers;
}

}  // namespace tovi::driver

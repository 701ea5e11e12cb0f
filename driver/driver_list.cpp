#include "driver/driver_list.h"

#include "driver/bootv1/bootv1_driver.h"
#include "driver/dongle/dongle_driver.h"
#include "driver/keyboards/va73_driver.h"
#include "driver/keyboards/za9r_driver.h"
#include "driver/mouse_game/mouse_game_driver.h"

namespace tovi::driver {

std::vector<std::shared_ptr<Driver>> DefaultDrivers() {
    // The order is the enumeration order of every pass; keep it.
    return {
        NewBootV1Driver(),     // boot loader
        NewMouseGameDriver(),  // wired mouse
        NewZA9RDriver(),       // ZA-9R keyboard
        NewVA73Driver(),       // VA-73 keyboard
        NewDongleDriver(),     // receiver
    };
}

}  // namespace tovi::driver

// What the manager asks of a device that writes firmware itself (the boot loader) beyond the
// Device interface: whether its handle still reaches it, and the per-user folder, where it
// keeps what an upgrade must not lose while the chip is being flashed. The boot loader's
// device class implements it next to Device; the manager finds it with a dynamic cast.
#pragma once

#include <filesystem>

namespace tovi::driver {

class FirmwareLoader {
public:
    virtual ~FirmwareLoader() = default;
    // Empty: no per-user folder; what the upgrade keeps stays in memory.
    virtual void SetUserFolder(std::filesystem::path folder) = 0;
    // False once the handle has lost its device (it left the bus, even if it is back on the
    // same path by now): a loader has no reader whose failing read would tell, so the manager
    // asks on each pass and then opens it afresh. Never waits for an upgrade that runs (that
    // upgrade meets a lost handle itself).
    virtual bool Reachable() = 0;
};

}  // namespace tovi::driver

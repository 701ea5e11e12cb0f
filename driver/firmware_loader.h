// What the manager hands a device that writes firmware itself (the boot loader) beyond the
// Device interface: the per-user folder, where it keeps what an upgrade must not lose while
// the chip is being flashed. The boot loader's device class implements it next to Device; the
// manager finds it with a dynamic cast.
#pragma once

#include <filesystem>

namespace tovi::driver {

class FirmwareLoader {
public:
    virtual ~FirmwareLoader() = default;
    // Empty: no per-user folder; an upgrade that would need one is refused before it begins.
    virtual void SetUserFolder(std::filesystem::path folder) = 0;
};

}  // namespace tovi::driver

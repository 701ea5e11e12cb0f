// What the manager asks of a device that writes firmware itself (the boot loader) beyond the
// Device interface: an upgrade that says why it did not fully succeed when the image went in
// but what the device keeps across an upgrade did not go back, whether its handle still
// reaches it, and the per-user folder, where it keeps what an upgrade must not lose while the
// chip is being flashed. The boot loader's device class implements it next to Device; the
// manager finds it with a dynamic cast.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovi::driver {

class DriverNotifier;

// How an upgrade through a boot loader ended.
struct UpgradeOutcome {
    // The image was written, read back equal and started.
    bool written = false;
    // Why a block the chip keeps across an upgrade (the receiver's saved block) was not put
    // back, as the user reads it; empty when it was, or there was nothing to put back.
    std::string notRestored;

    // The upgrade failed after the receiver's saved block was taken off the chip, and the only
    // copy of it left is the one kept in memory (none could be kept on disk): it is lost when
    // the program ends.
    bool blockInMemoryOnly = false;

    bool ok() const { return written && notRestored.empty(); }
};

class BootLoaderDevice {
public:
    virtual ~BootLoaderDevice() = default;
    // Device::UpgradeFireware, which answers ok() of this.
    virtual UpgradeOutcome Upgrade(const std::string& path, DriverNotifier* notifier) = 0;
    // The same for an image already read: exactly these bytes are written.
    virtual UpgradeOutcome UpgradeImage(std::vector<std::uint8_t> image, DriverNotifier* notifier) = 0;
    // Empty: no per-user folder; what an upgrade keeps stays in memory only.
    virtual void SetUserFolder(std::filesystem::path folder) = 0;
    // False once the handle has lost its device (it left the bus, even if it is back on the
    // same path by now): a loader has no reader whose failing read would tell, so the manager
    // asks on each pass and then opens it afresh. Never waits for an upgrade that runs (that
    // upgrade meets a lost handle itself).
    virtual bool Reachable() = 0;
    // The same question for one who may wait: an operation that holds the device (the manager's
    // own check on a pass, a read of its identity) is waited for instead of taken as a sign that
    // the handle is alive. Not for use while an upgrade of this device may run.
    virtual bool ReachableOnceIdle() = 0;
};

}  // namespace tovi::driver

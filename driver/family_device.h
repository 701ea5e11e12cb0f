// What the devices of the wired mouse and the keyboards share, on their own handle or behind a
// receiver alike: the lifecycle their link runs, the state their replies and reports carried
// (ReportsState), and the operations their shared commands make (lighting, reset, the restart
// into the boot loader). A family's device adds its own operations over its command set.
#pragma once

#include <memory>
#include <string>

#include "driver/device_link.h"
#include "driver/device_state.h"
#include "driver/family_commands.h"
#include "driver/interfaces.h"

namespace tovi::driver {

class FamilyDevice : public Device, public ReportsState {
public:
    Status Close() override { return link_->Close(); }
    bool IsRun() override { return link_->IsRun(); }
    Status Start(DeviceNotifier* notifier) override { return link_->Start(notifier); }
    Status Stop() override { return link_->Stop(); }

    // False without sending for fields beyond their widths or a Gain or Smooth other than 0;
    // else true when the reply shows exactly the requested lighting.
    bool SetLEDEffect(const LEDEffect& effect) override;
    bool Reset() override;
    // Only the restart into the boot loader; the image is written through the boot loader.
    bool UpgradeFireware(const std::string& path, DriverNotifier* notifier) override;

    // ReportsState: the state of the last state block the device sent, answered or on its own.
    std::shared_ptr<DeviceInfo> LastState() override { return state_->latest(); }

protected:
    FamilyDevice(std::shared_ptr<const FamilyCommands> commands, Linkage linkage);

    Session session() { return link_->lockOperation(); }
    // Records the state a reply carried; true when there was a reply.
    bool kept(const std::shared_ptr<DeviceInfo>& state);

private:
    const std::shared_ptr<const FamilyCommands> commands_;
    const std::shared_ptr<StateRecord> state_;
    // Last: a reader it runs is joined before the members above go.
    const std::unique_ptr<DeviceLink> link_;
};

}  // namespace tovi::driver

// What the VA-73 and ZA-9R keyboards share, and the receiver's paired keyboard with them: the
// per-key colour block (the VA-73's format, at the family's address), and beside the lighting,
// reset and boot of every family device (family_device.h) the link of a keyboard on its own
// handle: a reader in 10 ms slices that forwards the state blocks the keyboard sends on its own.
// A family adds its identity read and its key-definition write.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/family_device.h"
#include "driver/hid.h"
#include "driver/keycodes.h"

namespace tovi::driver {

class KeyboardDevice : public FamilyDevice {
public:
    // 120 colours read back from flash; nothing when the read fails or the block is broken.
    List<LEDDefine> GetCustomLE() override;
    // False without sending for colours the block cannot store as given (va73::encodeCustomLE).
    bool SetCustomLE(const List<LEDDefine>& colours) override;

    // How long the reader waits for a report in one slice, and after a read error it survives.
    static constexpr int kReadSliceMs = 10;
    static constexpr int kReadErrorPauseMs = 100;

protected:
    // `colourAddress`: where the keyboard keeps its colour block.
    KeyboardDevice(std::shared_ptr<const FamilyCommands> commands, std::uint16_t colourAddress, Linkage linkage);

    // A keyboard on its own handle. VA-73: a read error (unplugged) ends the reader. ZA-9R: it
    // goes on reading, after a pause, until stopped, unless the error says the keyboard has
    // left the bus.
    static Linkage ownLink(std::shared_ptr<HIDDeviceInfo> hid, HidDevice device, std::uint8_t reportID,
                           StateParser parse, bool readErrorEnds);

    const MacroOPMap macroOPMap_;

private:
    const std::shared_ptr<const FamilyCommands> commands_;
    const std::uint16_t colourAddress_;
};

}  // namespace tovi::driver

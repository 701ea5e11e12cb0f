// The boot loader's family driver: its HID identity, Open, and every command of its report
// protocol as one exchange on an open handle, with the transfer procedures built on them.
// It holds constants, and the receiver chips' saved blocks that upgrades through it took off
// their chips (for as long as it lives, which is the program's run); it is shared by every open
// boot loader; callers hold the device's lock over each whole operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/bootv1/bootv1_protocol.h"
#include "driver/bootv1/saved_block_memory.h"
#include "driver/hid.h"
#include "driver/interfaces.h"

namespace tovi::driver {

class BootV1Driver : public Driver, public std::enable_shared_from_this<BootV1Driver> {
public:
    DriverInfo Info() const override;
    // A BootV1Device on the opened handle with its geometry all zero; the open's error as is.
    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override;

    // Commands, one attempt each: none / false when it was not accepted.
    std::shared_ptr<DeviceInfo> CMD_GetDeviceInfo(HidDevice& device) const;
    // Refuses (false, nothing sent) a piece longer than writeFIFOMax.
    bool CMD_WriteFIFO(HidDevice& device, std::uint8_t addr, std::span<const std::uint8_t> data) const;
    bool CMD_WriteFlash(HidDevice& device, std::uint16_t addr, std::uint8_t len,
                        std::uint16_t checksum) const;
    // readFlashMax bytes whatever was asked.
    std::optional<std::vector<std::uint8_t>> CMD_ReadFlash(HidDevice& device, std::uint16_t addr,
                                                           std::uint8_t len) const;
    bool CMD_BeginUpgrade(HidDevice& device) const;
    bool CMD_EndUpgrade(HidDevice& device, std::uint16_t appSize, std::uint16_t flashSize,
                        std::uint16_t appCS, std::uint16_t flashCS) const;
    bool CMD_App(HidDevice& device) const;

    // The loader's identity, asked up to kIdentityAttempts times: its answer; null only when
    // every request was written and met silence (the family that never answers it); an error
    // when the loader could not be reached or answered something else every time.
    Result<std::shared_ptr<DeviceInfo>> Identify(HidDevice& device) const;

    // Stages one piece (at most 256 bytes) in chunks of writeFIFOMax at their offsets.
    bool WriteFIFO(HidDevice& device, std::span<const std::uint8_t> data) const;
    // Exactly len bytes from addr, or none when any piece fails.
    std::optional<std::vector<std::uint8_t>> ReadFlash(HidDevice& device, std::uint16_t addr,
                                                       std::uint16_t len) const;
    static std::uint16_t calcChecksum16(std::span<const std::uint8_t> data);

    // The saved blocks kept in memory for every loader this driver opens, across replugs.
    SavedBlockMemory& savedBlocks() const { return savedBlocks_; }

    // The image from flash address 0, fifoSize bytes per commit; onPiece(bytes done) after
    // each commit. Stops with false at the first refused command.
    bool WriteImage(HidDevice& device, std::size_t fifoSize, std::span<const std::uint8_t> image,
                    const std::function<void(std::size_t)>& onPiece) const;
    // len bytes from address 0 in pieces of readFlashMax; onPiece(bytes done) after each.
    std::optional<std::vector<std::uint8_t>> ReadBack(HidDevice& device, std::size_t len,
                                                      const std::function<void(std::size_t)>& onPiece) const;

private:
    // Locked inside; the only state that changes.
    mutable SavedBlockMemory savedBlocks_;
};

std::shared_ptr<Driver> NewBootV1Driver();

}  // namespace tovi::driver

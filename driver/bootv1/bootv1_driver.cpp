/*
 * Carries out the boot loader family's commands on an open handle, each as one exchange or as a
 * thin call into the shared flash procedures with a fixed 256-byte FIFO protocol, and builds the
 * whole-image write and read-back on top of them. Identify retries the identity request, drains
 * stale input before each write, and turns silence into a null identity. The write and read-back
 * loops walk flash from address 0 and report bytes done through onPiece. Nothing here locks,
 * because the device holds its lock across each whole operation.
 */
#include "driver/bootv1/bootv1_driver.h"

#include <algorithm>

#include "driver/bootv1/bootv1_device.h"
#include "driver/family_driver.h"
#include "driver/family_ids.h"

namespace tovi::driver {

using namespace bootv1;

namespace {
// Every piece the driver stages itself fits the largest FIFO of the families.
const flash::FlashProtocol kFlash = flashProtocol(256);
}  // namespace

DriverInfo BootV1Driver::Info() const { return familyInfo(kBootV1Name, kBootV1ID); }

Result<std::shared_ptr<Device>> BootV1Driver::Open(std::shared_ptr<HIDDeviceInfo> hid) {
    // shared_from_this needs the driver to be owned by a shared_ptr, as NewBootV1Driver makes it,
    // and that shared pointer is handed on to the device.
    return openFamilyDevice<BootV1Device>(shared_from_this(), std::move(hid));
}

std::shared_ptr<DeviceInfo> BootV1Driver::CMD_GetDeviceInfo(HidDevice& device) const {
    auto reply = exchange::transact(device, buildGetDeviceInfo());
    // One attempt: a missing or refused reply gives null, not an error.
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

Result<std::shared_ptr<DeviceInfo>> BootV1Driver::Identify(HidDevice& device) const {
    const auto req = buildGetDeviceInfo();
    std::vector<std::uint8_t> reply(kInputLength);
    bool unanswered = false;
    // Only the final attempt's kind decides a failing end. Each silence sets unanswered and each
    // wrong reply clears it, so silent, silent, wrong gives the error, while wrong, wrong, silent
    // gives the null identity. An accepted reply returns at once.
    for (int attempt = 0; attempt < kIdentityAttempts; ++attempt) {
        // Draining first keeps a late reply to an earlier request from being read as this one's
        // answer. A failed drain or write ends the call without further attempts.
        if (!exchange::drain(device) || !device.write(req.data())) return Error{"boot loader not reachable"};
        // Zeroing means a short read cannot pass on bytes left from an earlier attempt.
        std::fill(reply.begin(), reply.end(), 0);
        auto n = device.readTimeout(reply, kFraming.readTimeoutMs);
        if (!n) return Error{"boot loader not reachable"};
        // Zero bytes within the read timeout counts as silence, not as a failure.
        if (*n == 0) {
            unanswered = true;
            continue;
        }
        if (exchange::accepts(kFraming, cmd::GetDeviceInfo, req.data(), reply)) return parseDeviceInfo(reply);
        unanswered = false;
    }
    if (unanswered) return std::shared_ptr<DeviceInfo>{};
    return Error{"boot loader identity not confirmed"};
}

bool BootV1Driver::CMD_WriteFIFO(HidDevice& device, std::uint8_t addr,
                                 std::span<const std::uint8_t> data) const {
    return flash::CMD_WriteFIFO(device, kFlash, addr, data);
}

bool BootV1Driver::CMD_WriteFlash(HidDevice& device, std::uint16_t addr, std::uint8_t len,
                                  std::uint16_t checksum) const {
    return flash::CMD_WriteFlash(device, kFlash, addr, len, checksum);
}

std::optional<std::vector<std::uint8_t>> BootV1Driver::CMD_ReadFlash(HidDevice& device,
                                                                     std::uint16_t addr,
                                                                     std::uint8_t len) const {
    return flash::CMD_ReadFlash(device, kFlash, addr, len);
}

bool BootV1Driver::CMD_BeginUpgrade(HidDevice& device) const {
    return exchange::exchangeOk(device, buildBeginUpgrade());
}

bool BootV1Driver::CMD_EndUpgrade(HidDevice& device, std::uint16_t appSize, std::uint16_t flashSize,
                                  std::uint16_t appCS, std::uint16_t flashCS) const {
    return exchange::exchangeOk(device, buildEndUpgrade(appSize, flashSize, appCS, flashCS));
}

bool BootV1Driver::CMD_App(HidDevice& device) const { return exchange::exchangeOk(device, buildApp()); }

bool BootV1Driver::WriteFIFO(HidDevice& device, std::span<const std::uint8_t> data) const {
    return flash::WriteFIFO(device, kFlash, data);
}

std::optional<std::vector<std::uint8_t>> BootV1Driver::ReadFlash(HidDevice& device, std::uint16_t addr,
                                                                 std::uint16_t len) const {
    return flash::ReadFlash(device, kFlash, addr, len);
}

std::uint16_t BootV1Driver::calcChecksum16(std::span<const std::uint8_t> data) {
    return flash::calcChecksum16(data);
}

bool BootV1Driver::WriteImage(HidDevice& device, std::size_t fifoSize, std::span<const std::uint8_t> image,
                              const std::function<void(std::size_t)>& onPiece) const {
    // The 0x10000 cap keeps every offset i within the 16-bit address cast below. For example,
    // 0xB000 bytes with fifoSize 0x100 take 176 stage-and-commit rounds.
    if (fifoSize == 0 || fifoSize > kFlash.fifoSize || image.size() > 0x10000) return false;
    const flash::FlashProtocol p = flashProtocol(fifoSize);
    for (std::size_t i = 0; i < image.size(); i += fifoSize) {
        const auto piece = image.subspan(i, std::min(fifoSize, image.size() - i));
        if (!flash::WriteFIFO(device, p, piece)) return false;
        // The length byte is the piece size's low byte, so a full 256-byte piece carries 0 there.
        // The checksum covers only this piece.
        if (!flash::CMD_WriteFlash(device, p, static_cast<std::uint16_t>(i),
                                   static_cast<std::uint8_t>(piece.size() & 0xFF),
                                   flash::calcChecksum16(piece))) {
            return false;
        }
        if (onPiece) onPiece(i + piece.size());
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> BootV1Driver::ReadBack(
    HidDevice& device, std::size_t len, const std::function<void(std::size_t)>& onPiece) const {
    // Only the first m bytes of each reply are kept, so 0xB000 bytes take 1609 reads of 28 bytes
    // plus one of 4.
    if (len > 0x10000) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(len);
    for (std::size_t i = 0; i < len; i += kReadFlashMax) {
        const std::size_t m = std::min(kReadFlashMax, len - i);
        auto piece = flash::CMD_ReadFlash(device, kFlash, static_cast<std::uint16_t>(i),
                                          static_cast<std::uint8_t>(m));
        if (!piece) return std::nullopt;
        out.insert(out.end(), piece->begin(), piece->begin() + static_cast<std::ptrdiff_t>(m));
        if (onPiece) onPiece(i + m);
    }
    return out;
}

std::shared_ptr<Driver> NewBootV1Driver() { return std::make_shared<BootV1Driver>(); }

}  // namespace tovi::driver

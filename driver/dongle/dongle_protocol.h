// The 2.4 GHz receiver's report protocol: its framings (16-byte requests, 32-byte replies), its
// own commands, the relaying of the wired mouse's and VA-73's commands to the paired
// peripherals (code raised by 0x40 or 0x80, the wired layout in a 16-byte request), and the
// pure decoders of its replies and of the reports it sends on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "driver/exchange.h"
#include "driver/flash_writer.h"
#include "driver/records.h"
#include "driver/shared_protocol.h"

namespace tovi::driver::dongle {

inline constexpr std::uint8_t kReportID = 0x0E;
inline constexpr std::size_t kInputLength = 32;
inline constexpr std::size_t kOutputLength = 16;

// The receiver's own commands: three attempts, 100 ms per read.
inline constexpr exchange::Framing kOwnFraming{{kReportID, 0}, 1, kOutputLength, kInputLength, 3, 100, 0};
// Commands the receiver passes over its radio link: three attempts, 300 ms per read.
inline constexpr exchange::Framing kRelayFraming{{kReportID, 0}, 1, kOutputLength, kInputLength, 3, 300, 0};

// The receiver's own command table.
namespace cmd {
using protocol::cmd::Boot;
using protocol::cmd::ModelInfo;
inline constexpr exchange::Command Status = protocol::cmd::DeviceInfo;
inline constexpr exchange::Command MouseID{0x2D, 2};
inline constexpr exchange::Command KBID{0x2E, 2};
}  // namespace cmd

// What a relayed command's code is raised by.
inline constexpr std::uint8_t kMouseRelay = 0x40;
inline constexpr std::uint8_t kKBRelay = 0x80;
// Unasked reports the receiver's reader forwards: its status and the mouse's state block.
inline constexpr std::uint8_t kStatusCode = cmd::Status.code;
inline constexpr std::uint8_t kMouseStateCode = protocol::cmd::DeviceInfo.code + kMouseRelay;

// Most data bytes of one relayed FIFO command (a 16-byte request would hold 12).
inline constexpr std::size_t kRelayFIFOMax = 11;

// The paired peripherals keep the wired mouse's flash geometry; only the framing, the codes and
// the chunk size differ.
constexpr flash::FlashProtocol relayedFlash(std::uint8_t raise) {
    auto raised = [raise](exchange::Command c) {
        c.code = static_cast<std::uint8_t>(c.code + raise);
        return c;
    };
    flash::FlashProtocol p = protocol::bankFlash(kRelayFraming);
    p.writeFlash = raised(p.writeFlash);
    p.writeFIFO = raised(p.writeFIFO);
    p.readFlash = raised(p.readFlash);
    p.eraseFlash = raised(*p.eraseFlash);
    p.writeFIFOMax = kRelayFIFOMax;
    return p;
}
// Flash transfer to the paired mouse / keyboard over relayed commands, staged in 11-byte
// chunks, read in 27-byte pieces.
inline constexpr flash::FlashProtocol kMouseFlash = relayedFlash(kMouseRelay);
inline constexpr flash::FlashProtocol kKBFlash = relayedFlash(kKBRelay);

// ---- builders (pure) ----
exchange::Request buildStatus();
exchange::Request buildModelInfo();
exchange::Request buildMouseID();
exchange::Request buildKBID();
exchange::Request buildBoot();

// The wired command `wired` (32-byte, wired framing) as the receiver relays it: code raised
// by `raise`, the same parameter bytes in a 16-byte request, the same reply rule. Nothing
// when the wired request is invalid or uses a byte past the relayed request's byte 14.
std::optional<exchange::Request> relay(const exchange::Request& wired, std::uint8_t raise);
// relay to the paired mouse (0x40) and keyboard (0x80).
std::optional<exchange::Request> relayToMouse(const exchange::Request& wired);
std::optional<exchange::Request> relayToKeyboard(const exchange::Request& wired);

// ---- decoders (pure). Nothing (null) for a reply shorter than 32 bytes. ----

// Receiver status (0x20, reply or unasked report): only the six state fields of Mouse and KB.
std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report);
// Model information (0x21, 0x61, 0xA1): FWID bytes 14-17 and FWVersion 18-19, big-endian.
using protocol::parseModelInfo;
// Paired-device identity (0x2D, 0x2E).
std::optional<RFDeviceInfo> parseRFDeviceInfo(std::span<const std::uint8_t> report);
// The paired mouse's state block (0x60): the wired decoding without the radio identity.
std::shared_ptr<DeviceInfo> parseMouseDeviceInfo(std::span<const std::uint8_t> report);
// The paired keyboard's state block (0xA0): VA-73's decoding without the radio identity, so
// Mode and the lighting fields only.
std::shared_ptr<DeviceInfo> parseKBDeviceInfo(std::span<const std::uint8_t> report);

}  // namespace tovi::driver::dongle

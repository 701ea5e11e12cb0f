// Flash transfer shared by every family that keeps images in bank-erased flash: read a range
// in pieces, stage a piece in the device FIFO in chunks, and write an image bank by bank,
// skipping banks that already hold the wanted bytes. A family describes its flash commands
// and geometry once (FlashProtocol); the procedures here are the same for all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/exchange.h"
#include "driver/hid.h"

namespace tovi::driver::flash {

// One family's flash commands and transfer sizes. Parameter positions follow the family's
// framing (Framing::paramsAt(), p below):
//   write flash: p..p+1 address (LE), p+2 length (low 8 bits), p+3 guard, p+4..p+5 sum (LE)
//   write FIFO:  p offset in the FIFO, p+1 length, p+2.. the data
//   read flash:  p..p+1 address (LE), p+2 length
//   erase bank:  p bank, p+1 its complement, p+2..p+3 guard bytes
struct FlashProtocol {
    exchange::Framing framing;
    exchange::Command writeFlash;
    // Its echo covers the header; with fifoEchoesData it also covers the data chunk.
    exchange::Command writeFIFO;
    bool fifoEchoesData = true;
    exchange::Command readFlash;
    // Families without a bank erase (the boot loader) neither compare nor erase banks.
    std::optional<exchange::Command> eraseFlash;

    std::size_t readDataAt = 5;     // where a flash-read reply's data starts
    std::size_t readFlashMax = 27;  // largest piece of one flash-read command
    std::size_t writeFIFOMax = 28;  // largest chunk of one FIFO-write command
    std::size_t fifoSize = 256;     // bytes staged before one flash-write command
    std::size_t bankSize = 256;     // flash erase unit
    // A bank whose erase or write fails is written again from its erase, at most this many
    // times in all, so a failure does not leave it blank if the device recovers.
    int bankAttempts = 3;
    // The sum a flash-write command carries for its piece; none: calcChecksum16 below.
    std::uint16_t (*checksum16)(std::span<const std::uint8_t>) = nullptr;
    // How often a piece whose staging or commit failed is sent again, in all, on top of the
    // commit's own attempts (a piece is rewritten whole, so a retry cannot mix old and new
    // bytes). Each attempt of a commit stages its piece again first.
    int pieceAttempts = 1;
};

// The 16-bit sum sent with a flash-write command: the fixed seed plus every little-endian
// word at even offsets, modulo 65536. A trailing odd byte counts as if followed by 0xFF.
std::uint16_t calcChecksum16(std::span<const std::uint8_t> data);

// Single commands. CMD_ReadFlash answers readFlashMax bytes whatever length was asked.
std::optional<std::vector<std::uint8_t>> CMD_ReadFlash(exchange::Port device, const FlashProtocol& p,
                                                       std::uint16_t addr, std::uint8_t len);
// Refuses (false, nothing sent) a chunk longer than writeFIFOMax.
bool CMD_WriteFIFO(exchange::Port device, const FlashProtocol& p, std::uint8_t offset,
                   std::span<const std::uint8_t> data);
bool CMD_WriteFlash(exchange::Port device, const FlashProtocol& p, std::uint16_t addr,
                    std::uint8_t len, std::uint16_t checksum);
// False without sending anything for a family with no erase command.
bool CMD_EraseFlash(exchange::Port device, const FlashProtocol& p, std::uint8_t bank);

// Exactly len bytes from addr, read in pieces of at most readFlashMax; nothing when any piece
// fails.
std::optional<std::vector<std::uint8_t>> ReadFlash(exchange::Port device, const FlashProtocol& p,
                                                   std::uint16_t addr, std::uint16_t len);

// Stages one piece of at most fifoSize bytes in chunks of at most writeFIFOMax, each at its
// offset within the piece; stops at the first failed chunk.
bool WriteFIFO(exchange::Port device, const FlashProtocol& p, std::span<const std::uint8_t> data);

// Writes data at addr. With a bank erase, data must be whole banks from a bank boundary
// (anything else is refused before sending); each bank is read first and left alone when
// it already holds its bytes, otherwise erased, staged and committed piece by piece.
// Without a bank erase the data is staged and committed piece by piece.
bool WriteFlash(exchange::Port device, const FlashProtocol& p, std::uint16_t addr,
                std::span<const std::uint8_t> data);

// A family's flash commands and transfer as its driver's CMD_ methods, over its flash table.
class FlashCommands {
public:
    explicit FlashCommands(const FlashProtocol& flash) : flash_(&flash) {}

    bool CMD_WriteFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                        std::uint16_t checksum) const;
    // False, nothing sent, for more than writeFIFOMax bytes.
    bool CMD_WriteFIFO(exchange::Port device, std::uint8_t offset, std::span<const std::uint8_t> data) const;
    std::optional<std::vector<std::uint8_t>> CMD_ReadFlash(exchange::Port device, std::uint16_t addr,
                                                           std::uint8_t len) const;
    bool CMD_EraseFlash(exchange::Port device, std::uint8_t bank) const;

    std::optional<std::vector<std::uint8_t>> ReadFlash(exchange::Port device, std::uint16_t addr,
                                                       std::uint16_t len) const;
    bool WriteFIFO(exchange::Port device, std::span<const std::uint8_t> data) const;
    bool WriteFlash(exchange::Port device, std::uint16_t addr, std::span<const std::uint8_t> data) const;

    const FlashProtocol& flashProtocol() const { return *flash_; }

private:
    const FlashProtocol* flash_;
};

}  // namespace tovi::driver::flash

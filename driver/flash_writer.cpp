/*
 * Moves bytes to and from a family's flash using the commands and sizes in its FlashProtocol.
 * Reads go out in readFlashMax pieces. Writes stage up to fifoSize bytes in the device FIFO in
 * writeFIFOMax chunks, then commit them with one flash-write that carries the piece's 16-bit sum.
 * With an erase command, WriteFlash works bank by bank: read, compare, then erase and rewrite only
 * banks that differ. FlashCommands binds one protocol table to the same procedures for a driver.
 */
#include "driver/flash_writer.h"

#include <algorithm>

#include "driver/protocol_constants.h"

namespace tovi::driver::flash {

std::uint16_t calcChecksum16(std::span<const std::uint8_t> data) {
    std::uint32_t sum = protocol::kChecksum16Seed;
    for (std::size_t i = 0; i < data.size(); i += 2) {
        // The odd tail is padded with 0xFF. For example, bytes 01 02 03 add 0x0201 and then 0xFF03
        // to the seed, and the 32-bit total is cut to its low 16 bits.
        const std::uint32_t hi = i + 1 < data.size() ? data[i + 1] : 0xFF;
        sum += data[i] | (hi << 8);
    }
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

std::optional<std::vector<std::uint8_t>> CMD_ReadFlash(exchange::Port device, const FlashProtocol& p,
                                                       std::uint16_t addr, std::uint8_t len) {
    const std::size_t at = p.framing.paramsAt();
    exchange::Request req(p.framing, p.readFlash);
    req.le16(at, addr).u8(at + 2, len);
    auto reply = exchange::transact(device, req);
    if (!reply) return std::nullopt;
    // The reply must hold a full readFlashMax bytes from readDataAt whatever len asked for; a
    // shorter one counts as failure. Callers keep only the bytes they wanted.
    auto data = exchange::Bytes(*reply).slice(p.readDataAt, p.readFlashMax);
    if (data.size() < p.readFlashMax) return std::nullopt;
    return data;
}

bool CMD_WriteFIFO(exchange::Port device, const FlashProtocol& p, std::uint8_t offset,
                   std::span<const std::uint8_t> data) {
    if (data.size() > p.writeFIFOMax) return false;
    const std::size_t at = p.framing.paramsAt();
    exchange::Command cmd = p.writeFIFO;
    // The echo length is set so that the compared echo runs from framing.echoFrom through the
    // chunk's last data byte, not just the header.
    if (p.fifoEchoesData) cmd = cmd.withEcho(at + 2 + data.size() - p.framing.echoFrom);
    exchange::Request req(p.framing, cmd);
    req.u8(at, offset).u8(at + 1, static_cast<std::uint8_t>(data.size())).bytes(at + 2, data);
    return exchange::exchangeOk(device, req);
}

namespace {

// The flash-write command under `framing`: its header, attempts and time-out.
bool sendWriteFlash(exchange::Port device, const FlashProtocol& p, const exchange::Framing& framing,
                    std::uint16_t addr, std::uint8_t len, std::uint16_t checksum) {
    const std::size_t at = framing.paramsAt();
    exchange::Request req(framing, p.writeFlash);
    req.le16(at, addr).u8(at + 2, len).u8(at + 3, protocol::kWriteGuard).le16(at + 4, checksum);
    return exchange::exchangeOk(device, req);
}

}  // namespace

bool CMD_WriteFlash(exchange::Port device, const FlashProtocol& p, std::uint16_t addr,
                    std::uint8_t len, std::uint16_t checksum) {
    return sendWriteFlash(device, p, p.framing, addr, len, checksum);
}

bool CMD_EraseFlash(exchange::Port device, const FlashProtocol& p, std::uint8_t bank) {
    if (!p.eraseFlash) return false;
    const std::size_t at = p.framing.paramsAt();
    exchange::Request req(p.framing, *p.eraseFlash);
    // The bank number is followed by its bitwise complement and then the fixed guard bytes.
    req.u8(at, bank)
        .u8(at + 1, static_cast<std::uint8_t>(~bank))
        .bytes(at + 2, protocol::kEraseGuard);
    return exchange::exchangeOk(device, req);
}

std::optional<std::vector<std::uint8_t>> ReadFlash(exchange::Port device, const FlashProtocol& p,
                                                   std::uint16_t addr, std::uint16_t len) {
    std::vector<std::uint8_t> out;
    out.reserve(len);
    std::size_t done = 0;
    while (done < len) {
        // Each command asks for n bytes but gets readFlashMax back, so only the first n are kept.
        // For example, len 60 with readFlashMax 27 reads 27, 27 and 6 bytes at addr, addr+27 and
        // addr+54.
        const std::size_t n = std::min<std::size_t>(p.readFlashMax, len - done);
        const auto pieceAddr = static_cast<std::uint16_t>(addr + done);
        auto piece = CMD_ReadFlash(device, p, pieceAddr, static_cast<std::uint8_t>(n));
        if (!piece) return std::nullopt;
        out.insert(out.end(), piece->begin(), piece->begin() + static_cast<std::ptrdiff_t>(n));
        done += n;
    }
    return out;
}

bool WriteFIFO(exchange::Port device, const FlashProtocol& p, std::span<const std::uint8_t> data) {
    // A zero chunk size would never advance the loop below, so it is refused before sending. For
    // example, 256 bytes in chunks of 28 go as nine chunks at offsets 0 to 224 and a last 4-byte
    // chunk at offset 252.
    if (data.size() > p.fifoSize || p.writeFIFOMax == 0) return false;
    for (std::size_t off = 0; off < data.size(); off += p.writeFIFOMax) {
        const std::size_t n = std::min(p.writeFIFOMax, data.size() - off);
        if (!CMD_WriteFIFO(device, p, static_cast<std::uint8_t>(off), data.subspan(off, n))) {
            return false;
        }
    }
    return true;
}

namespace {

std::uint16_t pieceSum(const FlashProtocol& p, std::span<const std::uint8_t> piece) {
    return p.checksum16 ? p.checksum16(piece) : calcChecksum16(piece);
}

// Stages and commits one piece. The device empties its FIFO at a commit, also at one whose
// reply got lost, so a commit is never sent again by itself: each of its attempts stages the
// piece first. A failed piece is sent again up to `attempts` times in all, each time with the
// commit's own attempts.
bool writePiece(exchange::Port device, const FlashProtocol& p, std::uint32_t addr,
                std::span<const std::uint8_t> piece, int attempts) {
    exchange::Framing once = p.framing;
    once.attempts = 1;
    // For example, pieceAttempts 1 and framing.attempts 3 give three rounds of staging and then a
    // single-attempt commit, so the FIFO is full again before every commit.
    const int tries = std::max(attempts, 1) * std::max(p.framing.attempts, 1);
    for (int attempt = 0; attempt < tries; ++attempt) {
        // The length byte keeps only the low 8 bits, so a full 256-byte piece is announced as 0.
        if (WriteFIFO(device, p, piece) &&
            sendWriteFlash(device, p, once, static_cast<std::uint16_t>(addr),
                           static_cast<std::uint8_t>(piece.size() & 0xFF), pieceSum(p, piece))) {
            return true;
        }
    }
    return false;
}

// Stages and commits data piece by piece from addr.
bool writePieces(exchange::Port device, const FlashProtocol& p, std::uint32_t addr,
                 std::span<const std::uint8_t> data, int pieceAttempts) {
    // For example, 600 bytes with fifoSize 256 go as pieces of 256, 256 and 88 bytes at addr,
    // addr+256 and addr+512.
    for (std::size_t off = 0; off < data.size(); off += p.fifoSize) {
        const auto piece = data.subspan(off, std::min(p.fifoSize, data.size() - off));
        if (!writePiece(device, p, addr + static_cast<std::uint32_t>(off), piece, pieceAttempts)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool WriteFlash(exchange::Port device, const FlashProtocol& p, std::uint16_t addr,
                std::span<const std::uint8_t> data) {
    // A zero fifoSize would loop forever in writePieces, and a zero bankSize would divide by zero
    // below.
    if (p.fifoSize == 0 || p.bankSize == 0) return false;
    // The whole range must fit the 16-bit address space. For example, 512 bytes from 0xFF00 end at
    // 0x10100 and are refused.
    if (std::size_t{addr} + data.size() > 0x10000) return false;
    if (!p.eraseFlash) return writePieces(device, p, addr, data, p.pieceAttempts);

    // Partial banks would be erased whole and lose the bytes we were not given.
    if (addr % p.bankSize != 0 || data.size() % p.bankSize != 0) return false;
    for (std::size_t index = 0; index < data.size(); index += p.bankSize) {
        const std::uint32_t at = addr + static_cast<std::uint32_t>(index);
        const auto bank = data.subspan(index, p.bankSize);
        // A bank that already holds its bytes is neither erased nor written, so rewriting an
        // unchanged image sends only reads.
        auto current = ReadFlash(device, p, static_cast<std::uint16_t>(at),
                                 static_cast<std::uint16_t>(bank.size()));
        if (!current) return false;
        if (std::equal(bank.begin(), bank.end(), current->begin())) continue;

        bool written = false;
        // Each round erases the bank again before staging, so a half-written bank is never
        // patched. With bankAttempts at 0 or less nothing is tried and the write fails. Banks
        // already written earlier stay as they are.
        for (int attempt = 0; attempt < p.bankAttempts && !written; ++attempt) {
            // The bank number is the address divided by bankSize. For example, 0x0400 with
            // 256-byte banks is bank 4.
            written = CMD_EraseFlash(device, p, static_cast<std::uint8_t>(at / p.bankSize)) &&
                      writePieces(device, p, at, bank, 1);
        }
        if (!written) return false;
    }
    return true;
}

// Each FlashCommands method forwards to the free function of the same name with the stored table.
// The table passed to the constructor is held by pointer and must outlive this object.
bool FlashCommands::CMD_WriteFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                                   std::uint16_t checksum) const {
    return flash::CMD_WriteFlash(device, *flash_, addr, len, checksum);
}

bool FlashCommands::CMD_WriteFIFO(exchange::Port device, std::uint8_t offset,
                                  std::span<const std::uint8_t> data) const {
    return flash::CMD_WriteFIFO(device, *flash_, offset, data);
}

std::optional<std::vector<std::uint8_t>> FlashCommands::CMD_ReadFlash(exchange::Port device, std::uint16_t addr,
                                                                      std::uint8_t len) const {
    return flash::CMD_ReadFlash(device, *flash_, addr, len);
}

bool FlashCommands::CMD_EraseFlash(exchange::Port device, std::uint8_t bank) const {
    return flash::CMD_EraseFlash(device, *flash_, bank);
}

std::optional<std::vector<std::uint8_t>> FlashCommands::ReadFlash(exchange::Port device, std::uint16_t addr,
                                                                  std::uint16_t len) const {
    return flash::ReadFlash(device, *flash_, addr, len);
}

bool FlashCommands::WriteFIFO(exchange::Port device, std::span<const std::uint8_t> data) const {
    return flash::WriteFIFO(device, *flash_, data);
}

bool FlashCommands::WriteFlash(exchange::Port device, std::uint16_t addr,
                               std::span<const std::uint8_t> data) const {
    return flash::WriteFlash(device, *flash_, addr, data);
}

}  // namespace tovi::driver::flash

/*
 * Turns the loader's identity into a family and the family into flashing geometry, builds the
 * request frames, and decodes identities from replies and from flash bytes. familyOf feeds
 * applyFamily, whose FIFO size is what flashProtocol is built with. The 0x96/0x92 family's
 * identity comes either from its block through parseChip96Block or, by signature, through
 * chip96Variant, then needsVersionSignature, then chip96Identity. Everything here is pure and
 * keeps no state.
 */
#include "driver/bootv1/bootv1_protocol.h"

#include <algorithm>
#include <array>

#include "driver/protocol_constants.h"

namespace tovi::driver::bootv1 {

LoaderFamily familyOf(const std::shared_ptr<DeviceInfo>& loaderInfo) {
    // A null identity means the loader never answered, which is the silent family.
    if (!loaderInfo) return LoaderFamily::Silent;
    // Only the low byte is dropped: FWID 0x960006 becomes 0x960000 and maps to Chip96. Any FWID
    // outside the listed bases is Other.
    const std::uint32_t bootID = loaderInfo->FWID & ~std::uint32_t{0xFF};
    switch (bootID) {
        case 0x960000:
        case 0x920000: return LoaderFamily::Chip96;
        case 0x71FF00: return LoaderFamily::MouseChip;
        case 0x166FF00: return LoaderFamily::ReceiverChip;
        default: return LoaderFamily::Other;
    }
}

Geometry applyFamily(Geometry g, LoaderFamily family) {
    switch (family) {
        // Silent and Chip96 leave flashSize as passed in, and Other leaves every field alone, so
        // the result depends on the geometry given.
        case LoaderFamily::Silent:
            g.appSize = 0xB000;
            g.fifoSize = 0x100;
            g.sendBeginEnd = false;
            g.chackAll = false;
            break;
        case LoaderFamily::Chip96:
            g.appSize = 0x7000;
            g.fifoSize = 0x80;
            g.sendBeginEnd = false;
            g.chackAll = true;
            break;
        case LoaderFamily::MouseChip:
        case LoaderFamily::ReceiverChip:
            g.appSize = 0xB000;
            g.flashSize = 0xC800;
            g.fifoSize = 0x100;
            g.sendBeginEnd = true;
            g.chackAll = true;
            break;
        case LoaderFamily::Other: break;
    }
    return g;
}

flash::FlashProtocol flashProtocol(std::size_t fifoSize) {
    // Everything but the FIFO size is the same for every family: no erase command, a FIFO write
    // reply that need not echo the data, and 256-byte banks tried once.
    return flash::FlashProtocol{
        .framing = kFraming,
        .writeFlash = cmd::WriteFlash,
        .writeFIFO = cmd::WriteFIFO,
        .fifoEchoesData = false,
        .readFlash = cmd::ReadFlash,
        .eraseFlash = std::nullopt,
        .readDataAt = kReadDataAt,
        .readFlashMax = kReadFlashMax,
        .writeFIFOMax = kWriteFIFOMax,
        .fifoSize = fifoSize,
        .bankSize = 256,
        .bankAttempts = 1,
    };
}

exchange::Request buildGetDeviceInfo() { return exchange::Request(kFraming, cmd::GetDeviceInfo); }

exchange::Request buildBeginUpgrade() {
    exchange::Request req(kFraming, cmd::BeginUpgrade);
    // The begin and app requests both carry the shared erase-guard bytes from the first parameter
    // byte.
    req.bytes(kFraming.paramsAt(), protocol::kEraseGuard);
    return req;
}

exchange::Request buildEndUpgrade(std::uint16_t appSize, std::uint16_t flashSize, std::uint16_t appCS,
                                  std::uint16_t flashCS) {
    const std::size_t at = kFraming.paramsAt();
    exchange::Request req(kFraming, cmd::EndUpgrade);
    // Four little-endian 16-bit fields in a row fill eight parameter bytes: appSize, flashSize,
    // then the two checksums. The reply must echo all of them.
    req.le16(at, appSize).le16(at + 2, flashSize).le16(at + 4, appCS).le16(at + 6, flashCS);
    return req;
}

exchange::Request buildApp() {
    exchange::Request req(kFraming, cmd::App);
    req.bytes(kFraming.paramsAt(), protocol::kEraseGuard);
    return req;
}

std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> reply) {
    // For example, reply bytes 2-5 of 06 00 96 00 give FWID 0x00960006.
    if (reply.size() < kInputLength) return nullptr;
    const exchange::Bytes b(reply);
    auto info = std::make_shared<DeviceInfo>();
    info->FWID = b.le32(2);
    info->FWVersion = b.be16(6);
    return info;
}

std::shared_ptr<DeviceInfo> parseAppIdentity(std::span<const std::uint8_t> bytes, bool fwidBigEndian) {
    if (bytes.size() < kAppIdentityLength) return nullptr;
    const exchange::Bytes b(bytes);
    auto info = std::make_shared<DeviceInfo>();
    // The silent family stores FWID big-endian and the chip families little-endian. The version is
    // big-endian either way.
    info->FWID = fwidBigEndian ? b.be32(0) : b.le32(0);
    info->FWVersion = b.be16(4);
    return info;
}

std::shared_ptr<DeviceInfo> parseChip96Block(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 6) return nullptr;
    const exchange::Bytes b(bytes);
    const std::uint32_t v = b.le32(0);
    // Unlike familyOf, this keeps the whole upper 16 bits, so 0x960007 passes and 0x71FF00 gives
    // null.
    const std::uint32_t high = v & 0xFFFF0000u;
    if (high != 0x960000 && high != 0x920000) return nullptr;
    auto info = std::make_shared<DeviceInfo>();
    info->FWID = v;
    info->FWVersion = b.be16(4);
    return info;
}

namespace {

using Sig6 = std::array<std::uint8_t, 6>;
using Sig8 = std::array<std::uint8_t, 8>;

// In the order they are compared.
constexpr std::array<std::pair<Sig6, Chip96Variant>, 4> kVariants{{
    {{0xFF, 0x28, 0x00, 0x15, 0x48, 0x4C}, Chip96Variant::V6},
    {{0xFF, 0x15, 0x48, 0x31, 0x00, 0x4C}, Chip96Variant::V7},
    {{0xFF, 0x28, 0x20, 0x15, 0x48, 0x4C}, Chip96Variant::V6Fixed},
    {{0xFF, 0x15, 0x48, 0x31, 0x20, 0x4C}, Chip96Variant::V7Fixed},
}};

// One row per known version signature, giving the version a V6 and a V7 get for it.
struct VersionRow {
    Sig8 signature;
    std::uint16_t v6;
    std::uint16_t v7;
};
constexpr std::array<VersionRow, 2> kVersions{{
    {{0xED, 0xE7, 0xF2, 0xE7, 0x2C, 0x7C, 0xEA, 0xE7}, 0x0202, 0x0202},
    {{0xED, 0xE7, 0xF2, 0xE7, 0x41, 0x0D, 0x30, 0x28}, 0x0302, 0x0402},
}};

template <class A>
bool same(std::span<const std::uint8_t> bytes, const A& sig) {
    // This is a prefix match: longer input is compared only over the signature's length, and
    // shorter input never matches.
    return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
}

}  // namespace

Chip96Variant chip96Variant(std::span<const std::uint8_t> signature) {
    // The first matching row in table order wins, and no match gives Unknown.
    for (const auto& [sig, variant] : kVariants) {
        if (same(signature, sig)) return variant;
    }
    return Chip96Variant::Unknown;
}

bool needsVersionSignature(Chip96Variant variant) {
    return variant == Chip96Variant::V6 || variant == Chip96Variant::V7;
}

std::shared_ptr<DeviceInfo> chip96Identity(Chip96Variant variant,
                                           std::span<const std::uint8_t> versionSignature) {
    auto info = std::make_shared<DeviceInfo>();
    // A version signature that matches no row gives version 0.
    auto version = [&](bool v6) -> std::uint16_t {
        for (const auto& row : kVersions) {
            if (same(versionSignature, row.signature)) return v6 ? row.v6 : row.v7;
        }
        return 0;
    };
    switch (variant) {
        case Chip96Variant::V6:
            info->FWID = 0x960006;
            info->FWVersion = version(true);
            break;
        case Chip96Variant::V7:
            info->FWID = 0x960007;
            info->FWVersion = version(false);
            break;
        case Chip96Variant::V6Fixed:
            info->FWID = 0x960006;
            info->FWVersion = 0x0702;
            break;
        case Chip96Variant::V7Fixed:
            info->FWID = 0x960007;
            info->FWVersion = 0x0502;
            break;
        // Unknown still returns a DeviceInfo, with FWID and FWVersion left at DeviceInfo's
        // defaults, never null.
        case Chip96Variant::Unknown: break;
    }
    return info;
}

}  // namespace tovi::driver::bootv1

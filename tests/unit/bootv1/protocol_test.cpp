// The boot loader's frame, acceptance rules, identity decoders and family table, as byte
// tables.
#include <gtest/gtest.h>

#include <vector>

#include "driver/bootv1/bootv1_protocol.h"

namespace tovi::driver::bootv1 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pads a reply's leading bytes with zeros up to kInputLength, so reply({}) is an all-zero buffer,
// which the cases below treat as a read that timed out.
Bytes reply(Bytes head) {
    head.resize(kInputLength, 0);
    return head;
}

// Copies a built request's bytes into a plain vector so they can be compared with an expected
// header.
Bytes request(const exchange::Request& r) { return {r.data().begin(), r.data().end()}; }

// Every built request is 33 bytes: byte 0 is zero, byte 1 is 0x0E and byte 2 the command code,
// then the command's fields. buildEndUpgrade writes its four 16-bit values low byte first from
// byte 3, so 0xB000 becomes 00 B0 and 0xABCD becomes CD AB.
TEST(BootV1Frame, RequestsAre33BytesWithReportIDFrameAndCode) {
    struct Case {
        const char* name;
        exchange::Request req;
        Bytes head;
    };
    const Case cases[] = {
        {"identity", buildGetDeviceInfo(), {0x00, 0x0E, 0x20, 0x00}},
        {"begin", buildBeginUpgrade(), {0x00, 0x0E, 0x13, 0x5A, 0xC3, 0x00}},
        {"end", buildEndUpgrade(0xB000, 0xC800, 0x1234, 0xABCD),
         {0x00, 0x0E, 0x14, 0x00, 0xB0, 0x00, 0xC8, 0x34, 0x12, 0xCD, 0xAB, 0x00}},
        {"start", buildApp(), {0x00, 0x0E, 0x1E, 0x5A, 0xC3, 0x00}},
    };
    for (const auto& c : cases) {
        const Bytes r = request(c.req);
        ASSERT_EQ(r.size(), 33u) << c.name;
        EXPECT_EQ(Bytes(r.begin(), r.begin() + static_cast<long>(c.head.size())), c.head) << c.name;
        // Every byte after the expected header must be zero, so a builder that wrote a stray field
        // fails here.
        for (std::size_t i = c.head.size(); i < r.size(); ++i) EXPECT_EQ(r[i], 0) << c.name << " byte " << i;
    }
}

// A reply has no leading zero byte, so reply byte i lines up with request byte i+1: 0E and the
// code come first, then what each command echoes or reports.
TEST(BootV1Frame, RepliesAreComparedWithTheRequestShiftedByOne) {
    exchange::Request read(kFraming, cmd::ReadFlash);
    // Bytes 3-4 hold 0x0120 low byte first (20 01) and byte 5 holds 28; the cases below show that
    // a read is judged by frame and code alone.
    read.le16(3, 0x0120).u8(5, 28);
    exchange::Request write(kFraming, cmd::WriteFlash);
    // Byte 5 of the write request is zero, and the reply must repeat it at its byte 4, so 0x80
    // there is refused; its byte 5 must also be 1.
    write.le16(3, 0x0100).u8(5, 0).u8(6, 0xA5).le16(7, 0x1111);
    const auto end = buildEndUpgrade(0xB000, 0xC800, 0x1234, 0xABCD);
    struct Case {
        const char* name;
        const exchange::Request& req;
        Bytes reply;
        bool accepted;
    };
    const Case cases[] = {
        {"read at its address", read, reply({0x0E, 0x12, 0x20, 0x01, 0xAA}), true},
        // Only the frame and code are compared: a loader that does not echo the address (or
        // echoes another) is still read; stale input is drained before each command.
        {"read whose bytes 2-3 are not the address", read, reply({0x0E, 0x12, 0x3C, 0x01, 0xAA}), true},
        {"read without the address", read, reply({0x0E, 0x12, 0x00, 0x00, 0xAA}), true},
        {"read of another command", read, reply({0x0E, 0x11, 0x20, 0x01}), false},
        {"time-out (zero buffer)", read, reply({}), false},
        {"write with status 1", write, reply({0x0E, 0x10, 0x00, 0x01, 0x00, 0x01}), true},
        {"write with status 0", write, reply({0x0E, 0x10, 0x00, 0x01, 0x00, 0x00}), false},
        {"write of another length", write, reply({0x0E, 0x10, 0x00, 0x01, 0x80, 0x01}), false},
        {"start 0E 1E 01", buildApp(), reply({0x0E, 0x1E, 0x01}), true},
        {"start 0E 1E 00", buildApp(), reply({0x0E, 0x1E, 0x00}), false},
        {"end echoes all eight", end, reply({0x0E, 0x14, 0x00, 0xB0, 0x00, 0xC8, 0x34, 0x12, 0xCD, 0xAB}), true},
        {"end with another flash sum", end, reply({0x0E, 0x14, 0x00, 0xB0, 0x00, 0xC8, 0x34, 0x12, 0xCD, 0xAC}),
         false},
        {"begin with status 1", buildBeginUpgrade(), reply({0x0E, 0x13, 0x5A, 0xC3, 0x00, 0x01}), true},
        {"begin with status 0", buildBeginUpgrade(), reply({0x0E, 0x13, 0x5A, 0xC3, 0x00, 0x00}), false},
    };
    for (const auto& c : cases) {
        // The begin and end cases differ only in their last byte, so that single byte alone
        // decides whether accepts takes the reply.
        EXPECT_EQ(exchange::accepts(kFraming, c.req.command(), c.req.data(), c.reply), c.accepted) << c.name;
    }
}

// parseDeviceInfo reads bytes 2-5 low byte first as FWID (01 FF 71 00 gives 0x0071FF01) and bytes
// 6-7 high byte first as the version; an all-zero buffer yields no identity.
TEST(BootV1Identity, LoaderAndApplicationIdentities) {
    auto loader = parseDeviceInfo(reply({0x0E, 0x20, 0x01, 0xFF, 0x71, 0x00, 0x01, 0x02}));
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->FWID, 0x0071FF01u);
    EXPECT_EQ(loader->FWVersion, 0x0102);
    EXPECT_FALSE(parseDeviceInfo(Bytes(8, 0)));

    const Bytes app{0x43, 0x02, 0x71, 0x00, 0x04, 0x02};
    // The flag sets the byte order of the first four bytes: false gives 0x00710243, true gives
    // 0x43027100. The version is bytes 4-5 high byte first either way.
    EXPECT_EQ(parseAppIdentity(app, false)->FWID, 0x00710243u);
    EXPECT_EQ(parseAppIdentity(app, true)->FWID, 0x43027100u);
    EXPECT_EQ(parseAppIdentity(app, false)->FWVersion, 0x0402);

    auto block = parseChip96Block(Bytes{0x06, 0x00, 0x96, 0x00, 0x03, 0x02});
    ASSERT_TRUE(block);
    EXPECT_EQ(block->FWID, 0x960006u);
    EXPECT_EQ(block->FWVersion, 0x0302);
    // Changing only byte 2 from 0x96 to 0x95 makes parseChip96Block refuse the block.
    EXPECT_FALSE(parseChip96Block(Bytes{0x06, 0x00, 0x95, 0x00, 0x03, 0x02}));
}

// chip96Variant picks a variant from the six signature bytes. For variants where
// needsVersionSignature holds, the eight version bytes choose the release, and all-0xFF bytes give
// release 0. The last signature matches no variant and yields FWID 0 and release 0.
TEST(BootV1Identity, Chip96VariantsBySignature) {
    const Bytes v2{0xED, 0xE7, 0xF2, 0xE7, 0x2C, 0x7C, 0xEA, 0xE7};
    const Bytes v3{0xED, 0xE7, 0xF2, 0xE7, 0x41, 0x0D, 0x30, 0x28};
    const Bytes none(8, 0xFF);
    struct Case {
        Bytes signature;
        Bytes version;
        std::uint32_t fwid;
        std::uint16_t fwVersion;
    };
    const Case cases[] = {
        {{0xFF, 0x28, 0x00, 0x15, 0x48, 0x4C}, v2, 0x960006, 0x0202},
        {{0xFF, 0x28, 0x00, 0x15, 0x48, 0x4C}, v3, 0x960006, 0x0302},
        {{0xFF, 0x28, 0x00, 0x15, 0x48, 0x4C}, none, 0x960006, 0},
        {{0xFF, 0x15, 0x48, 0x31, 0x00, 0x4C}, v2, 0x960007, 0x0202},
        {{0xFF, 0x15, 0x48, 0x31, 0x00, 0x4C}, v3, 0x960007, 0x0402},
        {{0xFF, 0x28, 0x20, 0x15, 0x48, 0x4C}, {}, 0x960006, 0x0702},
        {{0xFF, 0x15, 0x48, 0x31, 0x20, 0x4C}, {}, 0x960007, 0x0502},
        {{0xFF, 0x15, 0x48, 0x31, 0x21, 0x4C}, {}, 0, 0},
    };
    for (const auto& c : cases) {
        const auto variant = chip96Variant(c.signature);
        const auto info = chip96Identity(variant, needsVersionSignature(variant) ? c.version : Bytes{});
        // info is dereferenced without a check, so every case, including the unmatched signature,
        // must still produce an identity.
        EXPECT_EQ(info->FWID, c.fwid);
        EXPECT_EQ(info->FWVersion, c.fwVersion);
    }
}

// familyOf decides from the loader's FWID alone, and a missing loader is Silent. 0x71FF05 and
// 0x71FE01 differ only in their second-lowest byte, and that is enough to turn MouseChip into
// Other.
TEST(BootV1Families, GeometryByBootID) {
    auto id = [](std::uint32_t fwid) {
        auto i = std::make_shared<DeviceInfo>();
        i->FWID = fwid;
        return i;
    };
    struct Case {
        std::shared_ptr<DeviceInfo> loader;
        LoaderFamily family;
        Geometry geometry;  // set over an all-zero geometry
    };
    const Case cases[] = {
        {nullptr, LoaderFamily::Silent, {0, 0xB000, 0x100, false, false}},
        {id(0x960001), LoaderFamily::Chip96, {0, 0x7000, 0x80, false, true}},
        {id(0x9200FF), LoaderFamily::Chip96, {0, 0x7000, 0x80, false, true}},
        {id(0x71FF05), LoaderFamily::MouseChip, {0xC800, 0xB000, 0x100, true, true}},
        {id(0x166FF01), LoaderFamily::ReceiverChip, {0xC800, 0xB000, 0x100, true, true}},
        {id(0x123401), LoaderFamily::Other, {}},
        {id(0x71FE01), LoaderFamily::Other, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(familyOf(c.loader), c.family);
        // applyFamily starts from an all-zero geometry here, so each expected value shows exactly
        // what the family sets; Other sets nothing.
        EXPECT_EQ(applyFamily({}, c.family), c.geometry);
    }
    // What a family leaves unset keeps its earlier value.
    EXPECT_EQ(applyFamily({0xC800, 0xB000, 0x100, true, true}, LoaderFamily::Chip96).flashSize, 0xC800);
}

}  // namespace
}  // namespace tovi::driver::bootv1

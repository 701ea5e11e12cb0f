// Byte tables of the receiver's decoders and of its relayed request layouts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/dongle/dongle_protocol.h"
#include "driver/mouse_game/mouse_game_protocol.h"

namespace tovi::driver::dongle {
namespace {

// Turns bytes into lowercase two-digit hex, each followed by a space, for failure messages; {0x0E,
// 0x20} gives "0e 20 ". The 4-byte buffer holds the two digits, the space and snprintf's
// terminator.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string s;
    char buf[4];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x ", b);
        s += buf;
    }
    return s;
}

// A 32-byte reply with report ID, code and the given bytes at their positions.
std::vector<std::uint8_t> reply(std::uint8_t code,
                                std::initializer_list<std::pair<std::size_t, std::uint8_t>> at) {
    // Starts from kInputLength zeros, so any byte a case does not set stays 0. Index 0 is the
    // report ID and index 1 the code.
    std::vector<std::uint8_t> r(kInputLength, 0);
    r[0] = kReportID;
    r[1] = code;
    for (auto [i, v] : at) r[i] = v;
    return r;
}

// Mouse status comes from bytes 8 and 9 and the keyboard's from bytes 10 and 11. In the rows, bit
// 7 of the first byte is charging and its low seven bits are the battery, while bit 7 of the
// second byte is online. For example, 0xE4 gives charging with battery 100.
TEST(DongleStatus, BitsOfTheFourStateBytes) {
    struct Case {
        std::uint8_t b8, b9, b10, b11;
        bool mCharge;
        int mBattery;
        bool mOnline;
        bool kCharge;
        int kBattery;
        bool kOnline;
    };
    const Case cases[] = {
        {0xD5, 0x80, 0x00, 0x7F, true, 85, true, false, 0, false},   // 0x7F: bits 0-6 only, offline
        {0x64, 0x7F, 0xE4, 0xFF, false, 100, false, true, 100, true},
        {0x7F, 0x00, 0x80, 0x81, false, 127, false, true, 0, true},  // 7 bits carried as they are
        {0x00, 0x00, 0x00, 0x00, false, 0, false, false, 0, false},
    };
    for (const auto& c : cases) {
        // Only the four state bytes vary from row to row; the code 0x20 and the zeros elsewhere
        // stay fixed.
        const auto r = reply(0x20, {{8, c.b8}, {9, c.b9}, {10, c.b10}, {11, c.b11}});
        auto info = parseDeviceInfo(r);
        ASSERT_TRUE(info) << hex(r);
        EXPECT_EQ(info->Mouse.Charge, c.mCharge) << hex(r);
        EXPECT_EQ(info->Mouse.Battery, c.mBattery) << hex(r);
        EXPECT_EQ(info->Mouse.Online, c.mOnline) << hex(r);
        EXPECT_EQ(info->KB.Charge, c.kCharge) << hex(r);
        EXPECT_EQ(info->KB.Battery, c.kBattery) << hex(r);
        EXPECT_EQ(info->KB.Online, c.kOnline) << hex(r);
    }
}

// Filling every byte outside 8 to 11 with 0xFF changes nothing: the identity, sensor and DPI
// fields stay empty, and the zero state bytes still read as offline with battery 0.
TEST(DongleStatus, ReadsNoOtherByte) {
    auto r = reply(0x20, {});
    for (std::size_t i = 2; i < r.size(); ++i) {
        if (i < 8 || i > 11) r[i] = 0xFF;
    }
    auto info = parseDeviceInfo(r);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->FWID, 0u);
    EXPECT_EQ(info->Mouse.DeviceID, 0u);
    EXPECT_FALSE(info->Mouse.Online);
    EXPECT_FALSE(info->KB.Online);
    EXPECT_EQ(info->Mouse.Battery, 0);
    EXPECT_FALSE(info->SensorInfo);
    EXPECT_FALSE(info->DPILevels);
}

// Thirty-one bytes is one short of a full 32-byte input report, and every decoder returns nothing
// rather than reading past the end.
TEST(DongleDecoders, ShortRepliesGiveNothing) {
    const std::vector<std::uint8_t> shortReply(31, 0x0E);
    EXPECT_FALSE(parseDeviceInfo(shortReply));
    EXPECT_FALSE(parseModelInfo(shortReply));
    EXPECT_FALSE(parseRFDeviceInfo(shortReply));
    EXPECT_FALSE(parseMouseDeviceInfo(shortReply));
    EXPECT_FALSE(parseKBDeviceInfo(shortReply));
}

// Bytes 2 to 5 are the device ID, little-endian. Bytes 8 to 11 are the FWID as two little-endian
// halves, high half first, and bytes 12 and 13 are the version, big-endian. For example, 71 00 43
// 02 gives 0x0071 and 0x0243, so the FWID is 0x00710243.
TEST(DongleIdentity, ByteOrderOfEachField) {
    struct Case {
        std::array<std::uint8_t, 12> bytes2to13;
        std::uint32_t deviceID, fwid;
        std::uint16_t fwVersion;
    };
    const Case cases[] = {
        // Bytes 6-7 are not read.
        {{0x31, 0x05, 0x47, 0x4D, 0xEE, 0xEE, 0x71, 0x00, 0x43, 0x02, 0x03, 0x02}, 0x4D470531, 0x00710243, 0x0302},
        {{0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD}, 0x04030201, 0x34127856, 0xABCD},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},  // nothing paired
    };
    for (const auto& c : cases) {
        auto r = reply(0x2D, {});
        // bytes2to13 lands after the report ID and code, so array index 0 becomes reply byte 2.
        std::copy(c.bytes2to13.begin(), c.bytes2to13.end(), r.begin() + 2);
        auto rf = parseRFDeviceInfo(r);
        ASSERT_TRUE(rf) << hex(r);
        EXPECT_EQ(rf->DeviceID, c.deviceID) << hex(r);
        EXPECT_EQ(rf->FWID, c.fwid) << hex(r);
        EXPECT_EQ(rf->FWVersion, c.fwVersion) << hex(r);
        // Only identity comes from this reply, so RealFWID and the link and battery fields stay
        // zero.
        EXPECT_EQ(rf->RealFWID, 0u);
        EXPECT_FALSE(rf->Online);
        EXPECT_FALSE(rf->Charge);
        EXPECT_EQ(rf->Battery, 0);
    }
}

// Bytes 14 to 17 hold the FWID and bytes 18 to 19 the version, both high byte first: 00 72 00 27
// gives 0x00720027.
TEST(DongleModelInfo, BigEndianIdentifierAndVersion) {
    const auto r = reply(0x21, {{14, 0x00}, {15, 0x72}, {16, 0x00}, {17, 0x27}, {18, 0x01}, {19, 0x05}});
    auto info = parseModelInfo(r);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->FWID, 0x00720027u);
    EXPECT_EQ(info->FWVersion, 0x0105);
}

TEST(RelayedStateBlocks, MouseCarriesNoRadioIdentityKeyboardOnlyModeAndLighting) {
    auto r = reply(0x60, {{2, 0x22}, {4, 0xF2}, {8, 0x24}, {10, 0x53}, {11, 0x05}, {14, 0x91},
                          {28, 0x31}, {29, 0x05}, {30, 0x47}, {31, 0x4D}});
    // Bytes 28 to 31 hold what the identity decoder would read as 0x4D470531, yet the relayed
    // mouse state leaves DeviceID at 0.
    auto mouse = parseMouseDeviceInfo(r);
    ASSERT_TRUE(mouse);
    EXPECT_EQ(mouse->Mode, 2);
    ASSERT_TRUE(mouse->DPILevels);
    EXPECT_EQ((*mouse->DPILevels)[0], 2u);
    EXPECT_EQ((*mouse->USBReports)[0], 3u);
    EXPECT_EQ((*mouse->WLReports)[0], 3u);
    EXPECT_EQ(mouse->LEDEffect.BLMode, 4);
    EXPECT_EQ(mouse->LEDEffect.BLDirection, 1);
    EXPECT_EQ(mouse->LEDEffect.Brightness, 3);
    EXPECT_EQ(mouse->LEDEffect.Speed, 5);
    EXPECT_EQ(mouse->LEDEffect.Color, 5);
    EXPECT_TRUE(mouse->AdvanceSetting.MoveWakeUp);
    EXPECT_EQ(mouse->AdvanceSetting.SilentAltitude, 1);
    EXPECT_EQ(mouse->Mouse.DeviceID, 0u);

    // Switching only the code to 0xA0 makes the same bytes the keyboard's block. Mode and lighting
    // decode the same way, while DPI levels, advanced settings and DeviceID stay empty.
    r[1] = 0xA0;
    auto kb = parseKBDeviceInfo(r);
    ASSERT_TRUE(kb);
    EXPECT_EQ(kb->Mode, 2);
    EXPECT_EQ(kb->LEDEffect.BLMode, 4);
    EXPECT_EQ(kb->LEDEffect.BLDirection, 1);
    EXPECT_EQ(kb->LEDEffect.Brightness, 3);
    EXPECT_EQ(kb->LEDEffect.Speed, 5);
    EXPECT_EQ(kb->LEDEffect.Color, 5);
    EXPECT_FALSE(kb->DPILevels);
    EXPECT_FALSE(kb->AdvanceSetting.MoveWakeUp);
    EXPECT_EQ(kb->KB.DeviceID, 0u);
}

// Relayed requests: the wired layout in 16 bytes, code raised, byte 15 zero.
TEST(RelayedRequests, LayoutsInSixteenBytes) {
    // Each row relays one wired request with a given raise and lists the full 16 bytes expected.
    struct Case {
        const char* name;
        std::optional<exchange::Request> wired;
        std::uint8_t raise;
        std::vector<std::uint8_t> expected;
    };
    const std::array<std::uint8_t, 4> levels{1, 2, 9, 7};
    const std::array<std::uint32_t, 4> usb{3, 2, 1, 0}, wl{0, 1, 2, 3};
    const std::vector<std::uint8_t> dpiValues{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF};
    // The rows show the mouse relay turning wired codes 0x20, 0x21 and 0x22 into 0x60, 0x61 and
    // 0x62, and the keyboard relay turning 0x1F and 0x20 into 0x9F and 0xA0. Parameters keep their
    // offsets.
    const Case cases[] = {
        {"model info to the mouse", mouse_game::buildGetModelInfo(), kMouseRelay,
         {0x0E, 0x61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mode select to the mouse", mouse_game::buildGetDeviceInfo(0x22, 0), kMouseRelay,
         {0x0E, 0x60, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"DPI levels", mouse_game::buildSetDPILevels(levels), kMouseRelay,
         {0x0E, 0x60, 0, 0x0F, 1, 2, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"report rates", mouse_game::buildSetReportRate(usb, wl), kMouseRelay,
         {0x0E, 0x60, 0, 0xF0, 0xC0, 0x90, 0x60, 0x30, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"DPI values", mouse_game::buildGetDPIInfo(0x80, dpiValues), kMouseRelay,
         {0x0E, 0x62, 0x80, 1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}},
        {"reset to the keyboard", mouse_game::buildReset(), kKBRelay,
         {0x0E, 0x9F, 0x3C, 0x96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"reload to the keyboard", mouse_game::buildGetDeviceInfo(0x80, 0), kKBRelay,
         {0x0E, 0xA0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.wired) << c.name;
        auto req = relay(*c.wired, c.raise);
        ASSERT_TRUE(req) << c.name;
        const auto got = req->data();
        EXPECT_EQ(hex(got), hex(c.expected)) << c.name;
        // Relayed requests wait 300 ms for a reply and keep the wired command's echo and status
        // rules, so acceptance works as it does over the cable.
        EXPECT_EQ(req->framing().readTimeoutMs, 300) << c.name;
        EXPECT_EQ(req->command().echo, c.wired->command().echo) << c.name;
        EXPECT_EQ(req->command().status, c.wired->command().status) << c.name;
    }
}

// Byte 15 must stay zero and nothing past it fits, so a parameter at byte 15 or at byte 28 makes
// relay return nothing.
TEST(RelayedRequests, AWiredRequestUsingByteFifteenOrLaterIsRefused) {
    exchange::Request wired(mouse_game::kFraming, mouse_game::cmd::DeviceInfo);
    wired.u8(15, 1);
    EXPECT_FALSE(relay(wired, kMouseRelay));
    exchange::Request far(mouse_game::kFraming, mouse_game::cmd::DeviceInfo);
    far.u8(28, 1);
    EXPECT_FALSE(relay(far, kMouseRelay));
}

// Mouse flash goes out in FIFO pieces of at most 11 bytes and is read at most 27 bytes at a time.
// Each of the keyboard's four codes sits 0x40 above the mouse's.
TEST(RelayedFlash, ChunkAndPieceSizesAndCodes) {
    EXPECT_EQ(kMouseFlash.writeFIFOMax, 11u);
    EXPECT_EQ(kMouseFlash.readFlashMax, 27u);
    EXPECT_EQ(kMouseFlash.framing.requestLength, 16u);
    EXPECT_EQ(kMouseFlash.framing.readTimeoutMs, 300);
    EXPECT_EQ(kMouseFlash.writeFlash.code, 0x50);
    EXPECT_EQ(kMouseFlash.writeFIFO.code, 0x51);
    EXPECT_EQ(kMouseFlash.readFlash.code, 0x52);
    EXPECT_EQ(kMouseFlash.eraseFlash->code, 0x53);
    EXPECT_EQ(kKBFlash.writeFlash.code, 0x90);
    EXPECT_EQ(kKBFlash.writeFIFO.code, 0x91);
    EXPECT_EQ(kKBFlash.readFlash.code, 0x92);
    EXPECT_EQ(kKBFlash.eraseFlash->code, 0x93);
}

// The receiver's own status request is 16 bytes with a 100 ms time-out, shorter than the 300 ms of
// relayed requests. The boot request uses code 0x1E with status 2.
TEST(OwnRequests, SixteenBytesWithTheBootGuard) {
    EXPECT_EQ(hex(buildStatus().data()), hex(std::vector<std::uint8_t>{0x0E, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(buildStatus().framing().readTimeoutMs, 100);
    auto boot = buildBoot();
    EXPECT_EQ(boot.data().size(), 16u);
    EXPECT_EQ(boot.data()[1], 0x1E);
    EXPECT_EQ(boot.command().status, 2);
}

}  // namespace
}  // namespace tovi::driver::dongle

// The keyboards' requests and replies as byte tables, and what each flash procedure costs in
// commands against the simulated keyboards.
#include <gtest/gtest.h>

#include "driver/flash_writer.h"
#include "driver/keyboards/va73_protocol.h"
#include "driver/keyboards/za9r_protocol.h"
#include "tests/unit/keyboards/keyboard_fixture.h"

namespace tovi::driver::testing {
namespace {

using hidsim::Fault;

std::vector<std::uint8_t> report(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    std::vector<std::uint8_t> r(32, 0);
    for (auto [at, v] : bytes) r[at] = v;
    return r;
}

TEST(KeyboardProtocol, RequestTable) {
    const LEDEffect le{3, 1, 5, 2, 6, 0, 0};
    struct Case {
        const char* what;
        exchange::Request request;
        const char* bytes;  // the first 12
    };
    const Case cases[] = {
        {"va73 read", va73::buildGetDeviceInfo(0), "0e 20 00 00 00 00 00 00 00 00 00 00"},
        {"va73 reload", va73::buildGetDeviceInfo(0x80), "0e 20 80 00 00 00 00 00 00 00 00 00"},
        {"va73 lighting", va73::buildSetLEDEffect(le), "0e 20 00 00 00 00 00 00 e3 00 ad 0e"},
        {"va73 lighting, fields cut to their widths", va73::buildSetLEDEffect({0xFF, 2, 9, 8, 9, 0, 0}),
         "0e 20 00 00 00 00 00 00 df 00 89 09"},
        {"va73 model", va73::buildGetModelInfo(), "0e 21 00 00 00 00 00 00 00 00 00 00"},
        {"va73 boot", va73::buildBoot(), "0e 1e 42 4f 4f 54 00 00 00 00 00 00"},
        {"va73 reset", va73::buildReset(), "0e 1f 3c 96 00 00 00 00 00 00 00 00"},
        {"za9r read", za9r::buildGetDeviceInfo(), "0f 20 00 00 00 00 00 00 00 00 00 00"},
        {"za9r lighting", za9r::buildSetLEDEffect(le), "0f 20 00 00 00 00 00 00 e3 00 ad 0e"},
        {"za9r boot", za9r::buildBoot(), "0f 1e 42 4f 4f 54 00 00 00 00 00 00"},
        {"za9r reset", za9r::buildReset(), "0f 1f 3c 96 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.request.valid());
        ASSERT_EQ(c.request.data().size(), 32u);
        EXPECT_EQ(hex(c.request.data().first(12)), c.bytes);
        for (std::size_t i = 12; i < 32; ++i) EXPECT_EQ(c.request.data()[i], 0) << i;
    }
}

TEST(KeyboardProtocol, ReplyDecoding) {
    const auto r = report({{0, 0x0E}, {1, 0x20}, {2, 0xFE}, {8, 0xE3}, {10, 0xAD}, {11, 0x0E},
                           {14, 1}, {15, 2}, {16, 3}, {17, 4}, {18, 1}, {19, 2},
                           {28, 0x78}, {29, 0x56}, {30, 0x34}, {31, 0x12}});
    // VA-73 device information: mode, lighting without its flag bits, radio identity.
    auto info = va73::parseDeviceInfo(r);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Mode, 2);
    EXPECT_EQ(info->LEDEffect, (LEDEffect{3, 1, 5, 2, 6, 0, 0}));
    EXPECT_EQ(info->KB.DeviceID, 0x12345678u);
    EXPECT_EQ(info->FWID, 0u);
    EXPECT_FALSE(info->DPILevels);

    // The VA-73 model reply reads most significant byte first, the ZA-9R device reply least.
    auto model = va73::parseModelInfo(r);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->FWID, 0x01020304u);
    EXPECT_EQ(model->FWVersion, 0x0102);
    auto za = za9r::parseDeviceInfo(r);
    ASSERT_TRUE(za);
    EXPECT_EQ(za->FWID, 0x04030201u);
    EXPECT_EQ(za->FWVersion, 0x0102);
    EXPECT_EQ(za->Mode, 0);
    EXPECT_EQ(za->KB.DeviceID, 0u);
    EXPECT_EQ(za->LEDEffect, (LEDEffect{3, 1, 5, 2, 6, 0, 0}));

    const std::vector<std::uint8_t> shortReport(31, 0);
    EXPECT_FALSE(va73::parseDeviceInfo(shortReport));
    EXPECT_FALSE(va73::parseModelInfo(shortReport));
    EXPECT_FALSE(za9r::parseDeviceInfo(shortReport));
}

TEST(KeyboardProtocol, AcceptanceRules) {
    const auto write = report({{0, 0x0E}, {1, 0x10}, {2, 0x00}, {3, 0x10}, {4, 0}, {5, 0xA5}});
    auto ok = report({{0, 0x0E}, {1, 0x10}, {2, 0x00}, {3, 0x10}, {4, 0}, {5, 1}});
    EXPECT_TRUE(exchange::accepts(va73::kFraming, va73::cmd::WriteFlash, write, ok));
    ok[5] = 0;
    EXPECT_FALSE(exchange::accepts(va73::kFraming, va73::cmd::WriteFlash, write, ok));
    ok[5] = 1;
    ok[4] = 1;
    EXPECT_FALSE(exchange::accepts(va73::kFraming, va73::cmd::WriteFlash, write, ok));

    // The ZA-9R reset's reply is told by its echo of report ID and code, whatever follows;
    // it need not come at all.
    auto resetReply = report({{0, 0x0F}, {1, 0x1F}, {2, 0x55}});
    EXPECT_TRUE(exchange::accepts(za9r::kFraming, za9r::cmd::Reset, za9r::buildReset().data(), resetReply));
    auto pushed = report({{0, 0x0F}, {1, 0x20}});
    EXPECT_FALSE(exchange::accepts(za9r::kFraming, za9r::cmd::Reset, za9r::buildReset().data(), pushed));
    EXPECT_TRUE(za9r::cmd::Reset.replyOptional);
    EXPECT_EQ(va73::kFraming.attempts, 1);
    EXPECT_EQ(za9r::kFraming.attempts, 1);
}

class KeyboardCommands : public SimKeyboardTest {
protected:
    const flash::FlashProtocol& proto() const { return va73() ? va73::kFlash : za9r::kFlash; }
};

TEST_P(KeyboardCommands, ReadFlashInPiecesOf27) {
    auto h = openHandle();
    firmware([&](auto& fw) {
        std::vector<std::uint8_t> data(256);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
        fw.flash().load(0x100, data);
    });
    clearTrace();
    auto got = flash::ReadFlash(h, proto(), 0x100, 256);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 256u);
    EXPECT_EQ((*got)[255], 255);
    const auto reads = sent(0x12);
    ASSERT_EQ(reads.size(), 10u);  // nine of 27, one of 13
    EXPECT_EQ(reads[9][4], 13);
    EXPECT_EQ(reads[9][2] | (reads[9][3] << 8), 0x100 + 243);
}

TEST_P(KeyboardCommands, FIFOChunksAndTheirLimit) {
    auto h = openHandle();
    clearTrace();
    const std::vector<std::uint8_t> chunk29(29, 1);
    EXPECT_FALSE(flash::CMD_WriteFIFO(h, proto(), 0, chunk29));
    EXPECT_TRUE(sent().empty());

    const std::vector<std::uint8_t> piece(proto().fifoSize, 7);
    EXPECT_TRUE(flash::WriteFIFO(h, proto(), piece));
    const auto chunks = sent(0x11);
    // 256 bytes: nine of 28 and one of 4; 128 bytes: four of 28 and one of 16.
    ASSERT_EQ(chunks.size(), va73() ? 10u : 5u);
    EXPECT_EQ(chunks.back()[2], va73() ? 252 : 112);
    EXPECT_EQ(chunks.back()[3], va73() ? 4 : 16);
}

TEST_P(KeyboardCommands, WriteFlashCost) {
    auto h = openHandle();
    std::vector<std::uint8_t> area(va73() ? 0x1000 : 0x700, 0x11);
    clearTrace();
    ASSERT_TRUE(flash::WriteFlash(h, proto(), 0, area));
    if (va73()) {
        // Every bank differs from the erased flash: 16 x (10 reads, erase, 10 chunks, commit).
        EXPECT_EQ(count(0x12), 160u);
        EXPECT_EQ(count(0x13), 16u);
        EXPECT_EQ(count(0x11), 160u);
        EXPECT_EQ(count(0x10), 16u);
        EXPECT_EQ(sent(0x10)[0][4], 0);  // a full 256-byte piece is announced as 0
    } else {
        // 14 pieces of 128 bytes, no read and no erase.
        EXPECT_EQ(count(0x12), 0u);
        EXPECT_EQ(count(0x13), 0u);
        EXPECT_EQ(count(0x11), 70u);
        EXPECT_EQ(count(0x10), 14u);
        EXPECT_EQ(sent(0x10)[13][4], 0x80);
    }
    EXPECT_EQ(firmware([](auto& fw) { return fw.flash().read(0x6FF, 1)[0]; }), 0x11);

    // Unchanged: the VA-73 only reads; the ZA-9R writes again.
    clearTrace();
    ASSERT_TRUE(flash::WriteFlash(h, proto(), 0, area));
    EXPECT_EQ(count(0x12), va73() ? 160u : 0u);
    EXPECT_EQ(count(0x10), va73() ? 0u : 14u);
}

TEST_P(KeyboardCommands, AFailedPieceIsSentAgainBounded) {
    // Zeroing reply byte 5 spoils a FIFO chunk's data echo (and is the flash-write status).
    // VA-73: a bank of zeros keeps its ten read replies as they are, the erase passes (byte 5
    // is not compared) and the first chunk fails, so the bank is erased and written again.
    // ZA-9R: the first chunk fails and its piece is sent again.
    auto h = openHandle();
    const std::uint16_t at = va73() ? 0x1000 : 0x0E00;
    const std::vector<std::uint8_t> want(256, 0x22);
    firmware([&](auto& fw) { fw.flash().load(at, std::vector<std::uint8_t>(256, 0)); });
    hidsim::bus().setFault("kb", {.kind = Fault::Kind::StatusZero, .count = va73() ? 12 : 1, .byteIndex = 5});
    clearTrace();
    ASSERT_TRUE(flash::WriteFlash(h, proto(), at, want));
    EXPECT_EQ(firmware([&](auto& fw) { return fw.flash().read(at, 256); }), want);
    if (va73()) {
        EXPECT_EQ(count(0x13), 2u);
        EXPECT_EQ(count(0x10), 1u);
    } else {
        EXPECT_EQ(count(0x11), 11u);  // the failed chunk, then two whole pieces
        EXPECT_EQ(count(0x10), 2u);
    }

    // A keyboard that never accepts: three attempts, then false.
    hidsim::bus().setFault("kb", {.kind = Fault::Kind::StatusZero});
    clearTrace();
    EXPECT_FALSE(flash::WriteFlash(h, proto(), at, std::vector<std::uint8_t>(256, 0x33)));
    EXPECT_EQ(count(va73() ? 0x13 : 0x10), 3u);
    hidsim::bus().clearFaults("kb");
    firmware([](auto& fw) { fw.clearErrors(); });
}

TEST_P(KeyboardCommands, EveryCommandIsTriedOnce) {
    auto h = openHandle();
    hidsim::bus().setFault("kb", {.kind = Fault::Kind::NoReply, .count = 1});
    clearTrace();
    EXPECT_FALSE(flash::CMD_ReadFlash(h, proto(), 0, 27));
    EXPECT_EQ(count(0x12), 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, KeyboardCommands, ::testing::Values(Family::VA73, Family::ZA9R), familyName);

}  // namespace
}  // namespace tovi::driver::testing

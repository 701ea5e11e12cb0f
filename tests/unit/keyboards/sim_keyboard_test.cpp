// The simulated keyboards refuse what the real firmware would, so a driver bug cannot pass
// silently: each malformed request gets no reply or status 0 and is recorded as an error.
#include <gtest/gtest.h>

#include "driver/protocol_constants.h"
#include "tests/hidsim/firmware/keyboards/keyboard_firmware.h"
#include "tests/hidsim/firmware/keyboards/sim_keyboard.h"
#include "tests/hidsim/kinds.h"

namespace hidsim::keyboards {
namespace {

namespace proto = tovi::driver::protocol;

std::vector<uint8_t> req(uint8_t id, uint8_t code, std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    std::vector<uint8_t> r(32, 0);
    r[0] = id;
    r[1] = code;
    for (auto [at, v] : bytes) r[at] = v;
    return r;
}

// True when the firmware refused: no reply, or the reply's status byte reads 0.
bool refused(KeyboardFirmware& fw, const std::vector<uint8_t>& r) {
    const auto before = fw.errors().size();
    auto reply = fw.handle(r);
    const bool rejected = !reply || (reply->statusByte >= 0 && reply->bytes[static_cast<size_t>(reply->statusByte)] == 0);
    return rejected && fw.errors().size() == before + 1;
}

TEST(SimKeyboardFirmware, RefusesWhatTheKeyboardWould) {
    for (Family family : {Family::VA73, Family::ZA9R}) {
        SCOPED_TRACE(family == Family::VA73 ? "VA-73" : "ZA-9R");
        KeyboardFirmware fw(family, {});
        const uint8_t id = fw.reportID();
        const uint8_t other = family == Family::VA73 ? 0x0F : 0x0E;
        EXPECT_TRUE(refused(fw, req(other, 0x20, {})));
        EXPECT_TRUE(refused(fw, std::vector<uint8_t>{id, 0x20}));
        EXPECT_TRUE(refused(fw, req(id, 0x22, {})));                       // no DPI commands
        EXPECT_TRUE(refused(fw, req(id, 0x20, {{3, 1}})));                 // DPI mask byte
        EXPECT_TRUE(refused(fw, req(id, 0x20, {{8, 0xC1}, {10, 0x08}})));  // lighting without flags
        EXPECT_TRUE(refused(fw, req(id, 0x11, {{2, 0}, {3, 29}})));        // chunk too long
        EXPECT_TRUE(refused(fw, req(id, 0x11, {{2, 28}, {3, 4}})));        // gap in the FIFO
        EXPECT_TRUE(refused(fw, req(id, 0x12, {{4, 28}})));                // read too long
        EXPECT_TRUE(refused(fw, req(id, 0x12, {{2, 0xFF}, {3, 0xFF}, {4, 27}})));  // outside the flash
        EXPECT_TRUE(refused(fw, req(id, 0x1E, {{2, 'B'}})));               // boot guard
        EXPECT_TRUE(refused(fw, req(id, 0x1F, {{2, 0x3C}})));              // reset guard
        // A commit with a bad guard, then one whose sum does not match the staged data.
        ASSERT_TRUE(fw.handle(req(id, 0x11, {{2, 0}, {3, 2}, {4, 1}, {5, 2}})));
        EXPECT_TRUE(refused(fw, req(id, 0x10, {{4, 2}, {5, 0x00}})));
        ASSERT_TRUE(fw.handle(req(id, 0x11, {{2, 0}, {3, 2}, {4, 1}, {5, 2}})));
        EXPECT_TRUE(refused(fw, req(id, 0x10, {{4, 2}, {5, proto::kWriteGuard}, {6, 0}, {7, 0}})));
        if (family == Family::VA73) {
            EXPECT_TRUE(refused(fw, req(id, 0x13, {{2, 1}, {3, 0xFF}, {4, 0x5A}, {5, 0xC3}})));  // complement
            // Programming 0 bits back to 1: a write without erase.
            fw.flash().load(0x200, std::vector<uint8_t>(256, 0));
            ASSERT_TRUE(fw.handle(req(id, 0x11, {{2, 0}, {3, 2}, {4, 1}, {5, 2}})));
            const uint16_t sum = static_cast<uint16_t>(proto::kChecksum16Seed + 0x0201);
            EXPECT_TRUE(refused(fw, req(id, 0x10, {{2, 0x00}, {3, 0x02}, {4, 2}, {5, proto::kWriteGuard},
                                                   {6, static_cast<uint8_t>(sum)}, {7, static_cast<uint8_t>(sum >> 8)}})));
            // A reload of a layer without its marker.
            fw.flash().load(0, std::vector<uint8_t>{0x04});
            EXPECT_TRUE(refused(fw, req(id, 0x20, {{2, 0x80}})));
        } else {
            EXPECT_TRUE(refused(fw, req(id, 0x13, {{2, 1}, {3, 0xFE}, {4, 0x5A}, {5, 0xC3}})));  // no erase
            EXPECT_TRUE(refused(fw, req(id, 0x21, {})));                                          // no model
            EXPECT_TRUE(refused(fw, req(id, 0x20, {{2, 0x80}})));                                 // no reload
        }
    }
}

TEST(SimKeyboardFirmware, ScenarioKinds) {
    registerVA73Kind();
    registerZA9RKind();
    for (const char* kind : {"va73", "za9r"}) {
        SCOPED_TRACE(kind);
        auto device = makeDevice(kind, nlohmann::json{{"fwid", "0x00730105"}, {"fwVersion", 0x0105}});
        ASSERT_TRUE(device);
        EXPECT_EQ(device->kind(), kind);
        auto sim = std::dynamic_pointer_cast<SimKeyboard>(device);
        ASSERT_TRUE(sim);
        EXPECT_EQ(sim->withFirmware([](auto& fw) { return fw.options().fwid; }), 0x00730105u);
        EXPECT_FALSE(makeDevice(kind, nlohmann::json{{"fwVersion", 0x10000}}));
        EXPECT_FALSE(makeDevice(kind, nlohmann::json{{"colour", 1}}));
    }
}

}  // namespace
}  // namespace hidsim::keyboards

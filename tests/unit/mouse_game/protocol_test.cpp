// The wired mouse's builders and decoders as byte tables, and the flash procedures against the
// simulated mouse's flash.
#include <gtest/gtest.h>

#include <numeric>

#include "driver/flash_writer.h"
#include "driver/mouse_game/mouse_game_protocol.h"
#include "tests/unit/mouse_game/mouse_fixture.h"

namespace tovi::driver::testing {
namespace {

namespace mg = mouse_game;

// A 32-byte report of zeros with the listed offsets set, so byte tables can be written by position
// only.
std::vector<std::uint8_t> bytes32(std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
    std::vector<std::uint8_t> r(32, 0);
    for (auto [at, v] : set) r[at] = v;
    return r;
}

struct BuildCase {
    const char* name;
    std::optional<exchange::Request> request;
    std::vector<std::uint8_t> expected;  // empty: refused
};

// Each builder's request must match its 32-byte table. Builders given a wrong number of entries
// must return no request at all.
TEST(MouseProtocol, BuilderTable) {
    const std::vector<std::uint8_t> lv{1, 2, 7, 9};
    const std::vector<std::uint32_t> usb{3, 2, 1, 0}, wl{0, 1, 2, 3}, three{1, 2, 3};
    AdvanceSetting adv{5, 6, 1, 7, 2, true, false, true, true};
    LEDEffect le{0x13, 1, 5, 6, 3, 0, 0};
    const std::vector<BuildCase> cases = {
        {"state read", mg::buildGetDeviceInfo(0, 0), bytes32({{0, 0x0E}, {1, 0x20}})},
        {"mode select", mg::buildGetDeviceInfo(0x22, 0), bytes32({{0, 0x0E}, {1, 0x20}, {2, 0x22}})},
        {"reload", mg::buildGetDeviceInfo(0x80, 0), bytes32({{0, 0x0E}, {1, 0x20}, {2, 0x80}})},
        {"levels", mg::buildSetDPILevels(lv),
         bytes32({{0, 0x0E}, {1, 0x20}, {3, 0x0F}, {4, 1}, {5, 2}, {6, 7}, {7, 1}})},
        {"levels: three entries refused", mg::buildSetDPILevels(std::span(lv).first(3)), {}},
        {"rates", mg::buildSetReportRate(usb, wl),
         bytes32({{0, 0x0E}, {1, 0x20}, {3, 0xF0}, {4, 0xC0}, {5, 0x90}, {6, 0x60}, {7, 0x30}})},
        {"rates: three entries refused", mg::buildSetReportRate(three, wl), {}},
        {"advanced", mg::buildSetAdvanceSetting(adv),
         bytes32({{0, 0x0E}, {1, 0x20}, {2, 0x40}, {12, 0x65}, {13, 0x71}, {14, 0xD2}})},
        {"lighting", mg::buildSetLEDEffect(le),
         bytes32({{0, 0x0E}, {1, 0x20}, {8, 0xF3}, {10, 0xED}, {11, 0x0B}})},
        {"model", mg::buildGetModelInfo(), bytes32({{0, 0x0E}, {1, 0x21}})},
        {"DPI read", mg::buildGetDPIInfo(0, std::nullopt), bytes32({{0, 0x0E}, {1, 0x22}})},
        {"DPI write", mg::buildGetDPIInfo(0x80, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}),
         bytes32({{0, 0x0E}, {1, 0x22}, {2, 0x80}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 0xFF}, {9, 0xFF}, {10, 0xFF}})},
        {"DPI write: seven values refused", mg::buildGetDPIInfo(0x80, std::vector<std::uint8_t>(7, 1)), {}},
        {"DPI table", mg::buildGetDPIs(), bytes32({{0, 0x0E}, {1, 0x23}})},
        {"boot", mg::buildBoot(), bytes32({{0, 0x0E}, {1, 0x1E}, {2, 0x42}, {3, 0x4F}, {4, 0x4F}, {5, 0x54}})},
        {"reset", mg::buildReset(), bytes32({{0, 0x0E}, {1, 0x1F}, {2, 0x3C}, {3, 0x96}})},
    };
    // An empty expected table means refusal: the request must be absent, and nothing else is
    // checked.
    for (const auto& c : cases) {
        if (c.expected.empty()) {
            EXPECT_FALSE(c.request.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(c.request.has_value()) << c.name;
        EXPECT_TRUE(c.request->valid()) << c.name;
        EXPECT_EQ(hex(c.request->data()), hex(c.expected)) << c.name;
    }
}

TEST(MouseProtocol, DeviceInfoDecoding) {
    // Bytes 8 to 14 are the ones the lighting and advanced builders produce from the same
    // LEDEffect and AdvanceSetting values, so decoding is checked as the inverse of building.
    auto r = bytes32({{0, 0x0E}, {1, 0x20}, {2, 0xE6}, {4, 0xC1}, {5, 0x97}, {6, 0x22}, {7, 0x03},
                      {8, 0xF3}, {10, 0xED}, {11, 0x0B}, {12, 0x65}, {13, 0x71}, {14, 0xD2},
                      {28, 0x31}, {29, 0x05}, {30, 0x47}, {31, 0x4D}});
    auto info = mg::parseDeviceInfo(r);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Mode, 2);
    EXPECT_EQ(*info->DPILevels, (std::vector<std::uint32_t>{1, 7, 2, 3}));
    EXPECT_EQ(*info->USBReports, (std::vector<std::uint32_t>{3, 2, 0, 0}));
    EXPECT_EQ(*info->WLReports, (std::vector<std::uint32_t>{0, 1, 2, 0}));
    EXPECT_EQ(info->LEDEffect, (LEDEffect{0x13, 1, 5, 6, 3, 0, 0}));
    EXPECT_EQ(info->AdvanceSetting, (AdvanceSetting{5, 6, 1, 7, 2, true, false, true, true}));
    // DeviceID is bytes 28 to 31 little-endian: 31 05 47 4D gives 0x4D470531.
    EXPECT_EQ(info->Mouse.DeviceID, 0x4D470531u);
    // Fields this report does not carry stay at their defaults: no FWID, no sensor info, and the
    // keyboard offline.
    EXPECT_EQ(info->FWID, 0u);
    EXPECT_EQ(info->SensorInfo, nullptr);
    EXPECT_FALSE(info->KB.Online);

    // A 16-byte report gives no info.
    EXPECT_EQ(mg::parseDeviceInfo(std::span(r).first(16)), nullptr);
}

TEST(MouseProtocol, ModelAndDPIInfoDecoding) {
    // FWID is bytes 14 to 17 big-endian and FWVersion is bytes 18 and 19 big-endian: 00 71 02 43
    // and 03 02.
    auto model = mg::parseModelInfo(bytes32({{14, 0x00}, {15, 0x71}, {16, 0x02}, {17, 0x43}, {18, 0x03}, {19, 0x02}}));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->FWID, 0x00710243u);
    EXPECT_EQ(model->FWVersion, 0x0302);

    // SensorID is byte 2, the eight DPIValues are bytes 3 to 10, and DPIType is byte 11.
    auto dpi = mg::parseDPIInfo(bytes32({{2, 0x11}, {3, 1}, {10, 8}, {11, 2}}));
    ASSERT_TRUE(dpi);
    EXPECT_EQ(dpi->SensorID, 0x11);
    EXPECT_EQ(dpi->DPIValues, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 8}));
    EXPECT_EQ(dpi->DPIType, 2);
}

struct DPIsCase {
    const char* name;
    std::uint8_t type;
    std::vector<std::uint8_t> reply;
    std::size_t steps;
    std::vector<DPI> check;  // (index in the result is Level - 1)
};

// The DPI table is read as type 1, a list of 3-byte entries, or as type 2, a range. The checks
// look up steps by their level.
TEST(MouseProtocol, DPITableDecoding) {
    std::vector<std::uint8_t> ten = bytes32({});
    // Ten type-1 entries start at offset 2, 3 bytes each: DPI (i + 1) * 100 little-endian, then
    // value i + 10. So level 10 has DPI 1000 and value 19.
    for (int i = 0; i < 10; ++i) {
        ten[2 + 3 * i] = static_cast<std::uint8_t>((i + 1) * 100 & 0xFF);
        ten[3 + 3 * i] = static_cast<std::uint8_t>((i + 1) * 100 >> 8);
        ten[4 + 3 * i] = static_cast<std::uint8_t>(i + 10);
    }
    // In the stopping case, entry one is 0x0190 = 400 with value 3 and entry two is all zero, so
    // the nonzero entry at offset 8 after it is never read. A zero first DPI gives an empty table
    // even when a value is set.
    const std::vector<DPIsCase> cases = {
        {"table, first DPI 0", 1, bytes32({{4, 9}}), 0, {}},
        {"table of ten", 1, ten, 10, {{1, 100, 10}, {10, 1000, 19}}},
        {"table stops at a zero DPI", 1, bytes32({{2, 0x90}, {3, 1}, {4, 3}, {8, 0x20}, {9, 3}}), 1, {{1, 400, 3}}},
        {"range of zero", 2, bytes32({{2, 100}, {6, 100}}), 0, {}},
        {"range, values wrap", 2, bytes32({{2, 50}, {4, 3}, {6, 100}, {8, 250}, {9, 4}}), 3,
         {{1, 100, 250}, {3, 200, 2}}},
        // 520 steps from 50 to 26000: the count bounds the range, levels go on modulo 256.
        {"range beyond 255 steps", 2, bytes32({{2, 50}, {4, 0x08}, {5, 0x02}, {6, 50}, {8, 1}, {9, 1}}), 520,
         {{1, 50, 1}, {255, 12750, 255}}},
        // The largest fields: 64-bit sums, and the range ends where a DPI no longer fits 32 bits.
        {"range of the largest fields", 2,
         bytes32({{2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}, {9, 1}}), 32768,
         {{255, 65535 + 254 * 65535, 254}}},
        {"other type", 3, ten, 0, {}},
    };
    // Every case must parse; an unknown type gives an empty list rather than a failure.
    for (const auto& c : cases) {
        auto steps = mg::parseDPIs(c.type, c.reply);
        ASSERT_TRUE(steps.has_value()) << c.name;
        EXPECT_EQ(steps->size(), c.steps) << c.name;
        for (const auto& want : c.check) {
            ASSERT_GE(steps->size(), want.Level) << c.name;
            // Levels start at 1, so level n is element n - 1.
            const auto& got = (*steps)[want.Level - 1u];
            EXPECT_EQ(got.Level, want.Level) << c.name;
            EXPECT_EQ(got.DPI, want.DPI) << c.name;
            EXPECT_EQ(got.Value, want.Value) << c.name;
        }
    }
    // A 20-byte report is refused for type 1.
    EXPECT_FALSE(mg::parseDPIs(1, std::span(ten).first(20)).has_value()) << "short report";

    // Past the 255th step of a long range: levels wrap, DPIs and values go on.
    const auto range = mg::parseDPIs(2, bytes32({{2, 50}, {4, 0x08}, {5, 0x02}, {6, 50}, {8, 1}, {9, 1}}));
    // In this 520-step range, step 256 is element 255. Its level wraps to 0 while its DPI goes on
    // to 256 * 50 = 12800. The last step, element 519, has level 8 and DPI 520 * 50 = 26000.
    ASSERT_TRUE(range && range->size() == 520u);
    EXPECT_EQ((*range)[255].Level, 0);
    EXPECT_EQ((*range)[255].DPI, 12800);
    EXPECT_EQ((*range)[519].Level, 520 % 256);
    EXPECT_EQ((*range)[519].DPI, 26000);
    EXPECT_EQ((*range)[519].Value, 520 % 256);
    const auto largest = mg::parseDPIs(2, bytes32({{2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}}));
    ASSERT_TRUE(largest && !largest->empty());
    // With every start and step field at 0xFF, the range's last DPI is 65535 * 32768 = 2147450880.
    EXPECT_EQ(largest->back().DPI, 65535 * 32768);
}

// The sum starts at 0x1D2B and adds little-endian 16-bit words modulo 0x10000. Here 0x1D2B +
// 0x0001 + 0xFFFF wraps back to 0x1D2B, and adding 0x1234 gives 0x2F5F.
TEST(MouseProtocol, Checksum16StartsFromTheSeed) {
    EXPECT_EQ(flash::calcChecksum16({}), 0x1D2B);
    const std::vector<std::uint8_t> words{0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12};
    EXPECT_EQ(flash::calcChecksum16(words), static_cast<std::uint16_t>(0x1D2B + 1 + 0xFFFF + 0x1234));
}

// ---- flash procedures against the simulated mouse ----

TEST_F(SimMouse, ReadFlashInPiecesOf27) {
    // 256 bytes are read in 27-byte pieces: nine full ones, then 256 - 243 = 13 bytes. Each read
    // command holds the address little-endian in bytes 2 and 3 and the length in byte 4.
    auto h = openHandle();
    auto block = driver_->ReadFlash(h, 0x1000, 256);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, firmware([](auto& fw) { return fw.flash().read(0x1000, 256); }));
    const auto reads = sent(0x12);
    ASSERT_EQ(reads.size(), 10u);
    for (std::size_t j = 0; j < 10; ++j) {
        EXPECT_EQ(reads[j][2] | (reads[j][3] << 8), 0x1000 + 27 * j);
        EXPECT_EQ(reads[j][4], j < 9 ? 27 : 13);
    }

    clearTrace();
    // Six bytes fit in one piece, so one read command goes out.
    auto six = driver_->ReadFlash(h, 0x1000, 6);
    ASSERT_TRUE(six);
    EXPECT_EQ(six->size(), 6u);
    EXPECT_EQ(count(0x12), 1u);

    hidsim::bus().setFault("mouse", {.kind = hidsim::Fault::Kind::NoReply, .count = 3});
    EXPECT_FALSE(driver_->ReadFlash(h, 0x1000, 60)) << "a failed piece fails the read";
}

// 256 bytes are staged in 28-byte chunks. Byte 2 is the offset, 28 * i, and byte 3 is the length:
// 28 for nine chunks and 256 - 252 = 4 for the last.
TEST_F(SimMouse, FIFOChunksAndTheirLimit) {
    auto h = openHandle();
    std::vector<std::uint8_t> piece(256);
    std::iota(piece.begin(), piece.end(), 0);
    ASSERT_TRUE(driver_->WriteFIFO(h, piece));
    const auto chunks = sent(0x11);
    ASSERT_EQ(chunks.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(chunks[i][2], 28 * i);
        EXPECT_EQ(chunks[i][3], i < 9 ? 28 : 4);
    }
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(),
                           firmware([](auto& fw) { return std::vector<std::uint8_t>(fw.fifo().begin(), fw.fifo().end()); }).begin()));

    clearTrace();
    std::vector<std::uint8_t> big(29, 1);
    // 29 bytes is one over the chunk limit, so CMD_WriteFIFO refuses it before anything reaches
    // the bus.
    EXPECT_FALSE(driver_->CMD_WriteFIFO(h, 0, big));
    EXPECT_TRUE(sent().empty()) << "an oversized chunk is never sent";
}

// A 4096-byte write covers 16 banks of 256 bytes. Every bank is read back in 10 pieces, 160 reads
// in all. Only the banks that differ are erased, staged in 10 FIFO chunks and committed once.
TEST_F(SimMouse, WriteFlashCostTable) {
    auto h = openHandle();
    const auto image = firmware([](auto& fw) { return fw.flash().read(0, 4096); });

    struct Case {
        const char* name;
        std::vector<std::size_t> changedBanks;
        std::size_t reads, erases, fifos, commits;
    };
    const std::vector<Case> cases = {
        {"unchanged image: reads only", {}, 160, 0, 0, 0},
        {"one bank changed", {3}, 160, 1, 10, 1},
        {"two banks changed", {0, 15}, 160, 2, 20, 2},
    };
    for (const auto& c : cases) {
        auto want = image;
        // Flipping one byte in each listed bank makes exactly those banks differ.
        for (auto b : c.changedBanks) want[b * 256 + 7] ^= 0x5A;
        clearTrace();
        EXPECT_TRUE(driver_->WriteFlash(h, 0, want)) << c.name;
        EXPECT_EQ(count(0x12), c.reads) << c.name;
        EXPECT_EQ(count(0x13), c.erases) << c.name;
        EXPECT_EQ(count(0x11), c.fifos) << c.name;
        EXPECT_EQ(count(0x10), c.commits) << c.name;
        for (const auto& w : sent(0x10)) EXPECT_EQ(w[4], 0) << "a full piece is announced as length 0";
        // The counts are taken before the restore below; the restore's own traffic is cleared at
        // the start of the next case.
        EXPECT_EQ(firmware([](auto& fw) { return fw.flash().read(0, 4096); }), want) << c.name;
        // Put the flash back for the next case.
        ASSERT_TRUE(driver_->WriteFlash(h, 0, image));
    }
}

// Data must cover whole 256-byte banks starting on a bank boundary. 200 bytes, or 256 bytes at
// 0x1010, are refused with nothing sent.
TEST_F(SimMouse, WriteFlashRefusesPartialBanksBeforeSending) {
    auto h = openHandle();
    std::vector<std::uint8_t> data(200, 0);
    EXPECT_FALSE(driver_->WriteFlash(h, 0x1000, data));
    EXPECT_FALSE(driver_->WriteFlash(h, 0x1010, std::vector<std::uint8_t>(256, 0)));
    EXPECT_TRUE(sent().empty());
}

TEST_F(SimMouse, CommitOfAShortPieceCarriesItsLength) {
    auto h = openHandle();
    // Bank 0x20 is 0x2000 / 256, the address that is committed below.
    ASSERT_TRUE(driver_->CMD_EraseFlash(h, 0x20));
    std::vector<std::uint8_t> piece(200, 0x33);
    ASSERT_TRUE(driver_->WriteFIFO(h, piece));
    ASSERT_TRUE(driver_->CMD_WriteFlash(h, 0x2000, 200, flash::calcChecksum16(piece)));
    // The commit's byte 4 holds 200, whereas a full 256-byte piece is sent as 0.
    EXPECT_EQ(sent(0x10).back()[4], 200);
    EXPECT_EQ(firmware([](auto& fw) { return fw.flash().read(0x2000, 200); }), piece);
}

TEST_F(SimMouse, AFailedBankWriteIsRetriedFromItsErase) {
    // A bank of zeros, so a fault that zeroes reply byte 5 leaves its ten read replies as
    // they are; it then passes the erase (byte 5 is not compared) and spoils the first FIFO
    // chunk's data echo: three times fail one staging, which is staged again without a new
    // erase; nine times fail all three stagings of the piece, and the bank is written again
    // from its erase.
    struct Case {
        const char* name;
        hidsim::Fault fault;
        bool written;
        std::size_t erases;
    };
    // The counts include the ten read replies first. 14 = 10 reads + 1 erase + 3 failed stagings.
    // 20 = 10 + 1 + 9, after which the bank is erased again. With no count, the erase is never
    // accepted and the write stops after 9 erases.
    const std::vector<Case> cases = {
        {"recovers on the second staging",
         {.kind = hidsim::Fault::Kind::StatusZero, .count = 14, .byteIndex = 5}, true, 1},
        {"recovers on the second bank attempt",
         {.kind = hidsim::Fault::Kind::StatusZero, .count = 20, .byteIndex = 5}, true, 2},
        {"erase never accepted: bounded, then false",
         {.kind = hidsim::Fault::Kind::StatusZero}, false, 9},
    };
    auto h = openHandle();
    const std::vector<std::uint8_t> want(256, 0x11);
    for (const auto& c : cases) {
        // Each case starts from a zeroed bank, with no earlier faults and a clear trace.
        firmware([](auto& fw) { fw.flash().load(0x2000, std::vector<std::uint8_t>(256, 0)); });
        hidsim::bus().clearFaults("mouse");
        hidsim::bus().setFault("mouse", c.fault);
        clearTrace();
        EXPECT_EQ(driver_->WriteFlash(h, 0x2000, want), c.written) << c.name;
        // Retries never read the bank again, so every case shows ten reads.
        EXPECT_EQ(count(0x12), 10u) << c.name;
        EXPECT_EQ(count(0x13), c.erases) << c.name;
        if (c.written) {
            EXPECT_EQ(count(0x10), 1u) << c.name;
            EXPECT_EQ(firmware([](auto& fw) { return fw.flash().read(0x2000, 256); }), want) << c.name;
        }
    }
    hidsim::bus().clearFaults("mouse");
    // Errors the firmware logged during the faults are cleared, so TearDown does not report them.
    firmware([](auto& fw) { fw.clearErrors(); });
}

// The simulated mouse whose reply to the next flash-write command (the commit) never reaches
// the host in time (lost, or late past the exchange): the commit itself is carried out, so the
// staged data is used up.
class LateCommitMouse : public hidsim::SimMouseGame {
public:
    // How many upcoming commits lose their reply; each such commit decrements it.
    int lateCommits = 1;

protected:
    // The fault is set before the base class handles the report. The firmware still writes the
    // flash, but its reply to this command is dropped.
    void onOutputReport(int collection, std::span<const std::uint8_t> report) override {
        if (report.size() > 1 && report[1] == mg::cmd::WriteFlash.code && lateCommits > 0) {
            --lateCommits;
            attachedBus()->setFault(name(), {.kind = hidsim::Fault::Kind::NoReply, .count = 1});
        }
        SimMouseGame::onOutputReport(collection, report);
    }
};

// The fixture's mouse is swapped for a LateCommitMouse on a fresh bus. The flash counters are
// reset after opening, so only this write is counted.
TEST_F(SimMouse, ACommitWhoseReplyDoesNotComeIsStagedAgainWithoutANewErase) {
    hidsim::bus().reset();
    auto late = std::make_shared<LateCommitMouse>();
    mouse_ = late;
    ASSERT_TRUE(hidsim::bus().add("mouse", mouse_));
    auto h = openHandle();
    const std::vector<std::uint8_t> want(256, 0x5A);
    firmware([](auto& fw) { fw.flash().resetCounters(); });
    clearTrace();
    ASSERT_TRUE(driver_->WriteFlash(h, 0x2000, want));
    // The firmware's own counter agrees with the trace: one erase.
    EXPECT_EQ(firmware([](auto& fw) { return fw.flash().counters().erases; }), 1u);
    EXPECT_EQ(count(0x13), 1u);
    // The commit went out twice, each time after the piece was staged: 2 x 10 FIFO commands.
    EXPECT_EQ(count(0x10), 2u);
    EXPECT_EQ(count(0x11), 20u);
    EXPECT_EQ(firmware([](auto& fw) { return fw.flash().read(0x2000, 256); }), want);
    // TearDown: the firmware refused nothing (a commit with nothing staged is refused).
}

}  // namespace
}  // namespace tovi::driver::testing

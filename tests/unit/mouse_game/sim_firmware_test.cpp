/*
 * Drives the simulated mouse firmware with raw reports and checks each reply byte for byte, along
 * with the settings, flash contents, counters and error log the firmware leaves behind. Each
 * fixture test starts from a freshly constructed firmware. send() turns silence into an empty
 * vector. expectRefused() checks the refusal contract: no reply, exactly one logged error naming
 * the problem, and unchanged settings. writeBank() performs the erase, FIFO staging and commit
 * sequence that every flash write needs. Errors accumulate in the log until clearErrors(), so most
 * tests finish by checking that it is empty.
 */
#include "tests/hidsim/firmware/mouse_game/mouse_game_firmware.h"

#include <gtest/gtest.h>

#include "tests/unit/mouse_game/sim_key_image.h"
#include "tests/unit/mouse_game/sim_requests.h"

namespace hidsim::mouse_game {
namespace {

using namespace sim_mouse_test;

// The default state block: mode 0; every mode DPI slot 2 at 1000 Hz both ways (0xF2);
// lighting effect 4, brightness 5, speed 3, colour 0; sleeps 2/5 twice; 1 mm lift-off with
// ripple control and move wake-up (0xC1); radio identity 0x4D470531.
const char* const defaultState = "0e20 00 00 f2f2f2f2 04 00 35 00 52 52 c1 00000000000000000000000000 3105474d";

class MouseGameFirmwareTest : public ::testing::Test {
protected:
  // The reply bytes, or an empty vector when the firmware does not answer.
  std::vector<uint8_t> send(const std::vector<uint8_t>& r) {
    // handle() yields nothing when the firmware stays silent, so collapsing that to an empty
    // vector lets tests compare silence with an ordinary equality.
    auto reply = fw.handle(r);
    return reply ? reply->bytes : std::vector<uint8_t>{};
  }
  void expectRefused(const std::vector<uint8_t>& r, const std::string& why) {
    SCOPED_TRACE(hex(r));
    // The snapshot is taken before sending, so the later comparison proves a refused request
    // changed no setting.
    const auto before = fw.settings();
    EXPECT_EQ(send(r), std::vector<uint8_t>{});
    // ASSERT rather than EXPECT, so errors()[0] is never read from an empty log.
    ASSERT_EQ(fw.errors().size(), 1u);
    EXPECT_NE(fw.errors()[0].find(why), std::string::npos) << fw.errors()[0];
    EXPECT_EQ(fw.settings(), before);
    // Clearing keeps the next call's single-error check from counting this error too.
    fw.clearErrors();
  }
  // Erase, stage in 28-byte chunks and commit one 256-byte bank; returns the commit reply.
  std::vector<uint8_t> writeBank(uint16_t address, const std::vector<uint8_t>& data) {
    // The erase request takes the bank as the address's high byte, e.g. 0x2000 selects bank 0x20,
    // and its reply holds status 1 in byte 4 when accepted.
    EXPECT_EQ(send(erase(static_cast<uint8_t>(address >> 8)))[4], 1);
    // For 256 bytes this stages nine 28-byte pieces at offsets 0 to 224 and a final 4-byte piece
    // at 252; every offset fits the uint8_t cast.
    for (size_t off = 0; off < data.size(); off += 28) {
      std::vector<uint8_t> piece(data.begin() + static_cast<std::ptrdiff_t>(off),
                                 data.begin() + static_cast<std::ptrdiff_t>(std::min(off + 28, data.size())));
      EXPECT_FALSE(send(fifo(static_cast<uint8_t>(off), piece)).empty());
    }
    // The length field is taken modulo 256, so a full bank is committed with length 0, which the
    // bank test below expects echoed.
    return send(commit(address, data.size() % 256, sum16(data)));
  }

  MouseGameFirmware fw;
};

TEST_F(MouseGameFirmwareTest, AnswersIdentityAndStateByteExactly) {
  // The layout matches the options test below: twelve zero bytes, then the firmware ID as
  // big-endian bytes, then the two version bytes.
  EXPECT_EQ(hex(send(request(0x21))), hex(fromHex("0e21 000000000000000000000000 00710243 0302")));
  EXPECT_EQ(hex(send(request(0x20))), hex(fromHex(defaultState)));
  // Byte 2 is the sensor ID, bytes 3 to 10 are the eight DPI register slots, and byte 11 is the
  // DPI table type.
  EXPECT_EQ(hex(send(request(0x22))), hex(fromHex("0e22 11 050b0f171f3bffff 02")));
  // Type 2: step 200, 60 steps from 200 DPI, register values from 0 by 1.
  EXPECT_EQ(hex(send(request(0x23))), hex(fromHex("0e23 c800 3c00 c800 00 01")));
  EXPECT_TRUE(fw.errors().empty());
}

// This is a plain test, not a fixture test, because the Options must reach the constructor.
TEST(MouseGameFirmwareOptions, IdentityAndDpiTablesAreConfigurable) {
  Options o;
  o.fwid = 0x01020304;
  o.fwVersion = 0x0A0B;
  o.sensorID = 0x42;
  o.dpiTable.type = 1;
  o.dpiTable.steps = {{400, 1}, {800, 3}, {0x1234, 0x56}};
  MouseGameFirmware fw(o);
  EXPECT_EQ(hex(fw.handle(request(0x21))->bytes), hex(fromHex("0e21 000000000000000000000000 01020304 0a0b")));
  EXPECT_EQ(fw.handle(request(0x22))->bytes[2], 0x42);
  EXPECT_EQ(fw.handle(request(0x22))->bytes[11], 1);
  // Each type-1 step is a little-endian DPI followed by its register byte: 400 becomes 90 01 01,
  // 800 becomes 20 03 03, and 0x1234 becomes 34 12 56.
  EXPECT_EQ(hex(fw.handle(request(0x23))->bytes), hex(fromHex("0e23 900101 200303 341256")));
  fw.dpiTable().type = 3;  // no table: nothing after the echo
  EXPECT_EQ(hex(fw.handle(request(0x23))->bytes), hex(fromHex("0e23")));
  EXPECT_TRUE(fw.errors().empty());
}

// Each write of the state block, as the host builds it, and the state it leaves.
TEST_F(MouseGameFirmwareTest, StateWritesTakeEffectAndAreReported) {
  // The cases run in order against one firmware, so each expected reply carries every earlier
  // write.
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
    const char* reply;
  } cases[] = {
      {"select mode 2", request(0x20, {0x22}),
       "0e20 02 00 f2f2f2f2 04 00 35 00 52 52 c1 00000000000000000000000000 3105474d"},
      {"DPI levels", request(0x20, {0x00, 0x0F, 0, 1, 6, 7}),
       "0e20 02 00 f0f1f6f7 04 00 35 00 52 52 c1 00000000000000000000000000 3105474d"},
      {"report rates: cable 0-3, radio 3-0", request(0x20, {0x00, 0xF0, 0x30, 0x60, 0x90, 0xC0}),
       "0e20 02 00 306196c7 04 00 35 00 52 52 c1 00000000000000000000000000 3105474d"},
      {"advanced settings", request(0x20, {0x40, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x71, 0x07, 0x33}),
       "0e20 02 00 306196c7 04 00 35 00 71 07 33 00000000000000000000000000 3105474d"},
      {"lighting", request(0x20, {0x00, 0x00, 0, 0, 0, 0, 0xC0 | 0x20 | 0x1F, 0, 0x88 | 0x70 | 0x07, 0x08 | 0x05}),
       "0e20 02 00 306196c7 3f 00 77 05 71 07 33 00000000000000000000000000 3105474d"},
      {"reload and select mode 1", request(0x20, {0xA1}),
       "0e20 01 00 306196c7 3f 00 77 05 71 07 33 00000000000000000000000000 3105474d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Byte 1 is an update mask: its low nibble selects which modes take a new level, and its high
    // nibble selects which take new rates. After the rate case, mode 1's byte is 0x61, meaning the
    // new rate nibble 6 kept the level 1 written just before.
    EXPECT_EQ(hex(send(c.request)), hex(fromHex(c.reply)));
  }
  const Settings& s = fw.settings();
  EXPECT_EQ(s.mode, 1);
  // Mode 3's byte 0xC7 unpacks to level 7 and the two rate fields 3 and 0.
  EXPECT_EQ(s.modes[3], (ModeSettings{7, 3, 0}));
  // Reply byte 0x3F splits into 31 (the low five bits) and 1 (bit 5), 0x77 into two 7s, and 0x05
  // gives 5.
  EXPECT_EQ(s.lighting, (Lighting{31, 1, 7, 7, 5}));
  EXPECT_EQ(s.advanced, (Advanced{1, 7, 7, 0, 3, true, true, false, false}));
  EXPECT_EQ(fw.reloads(), 2u);  // power-on and the one above
  EXPECT_TRUE(fw.errors().empty());
}

TEST_F(MouseGameFirmwareTest, DpiRegisterWriteStoresAllEightSlots) {
  // Control byte 0x80 writes all eight slots at once, and the reply reports them back in bytes 3
  // to 10.
  EXPECT_EQ(hex(send(request(0x22, {0x80, 1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}))),
            hex(fromHex("0e22 11 0102030405ffffff 02")));
  EXPECT_EQ(fw.settings().dpiValues, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(fw.errors().empty());
}

// Requests the real firmware does not take: no reply, nothing changes, one error.
TEST_F(MouseGameFirmwareTest, RefusesMalformedRequestsWithoutAnswering) {
  auto shortReport = request(0x20);
  // One byte short of a full report.
  shortReport.resize(31);
  auto wrongID = request(0x20);
  // Every accepted request starts with 0x0E, as every reply does.
  wrongID[0] = 0x0F;
  expectRefused(shortReport, "31 bytes");
  expectRefused(wrongID, "ID 0x0F");
  expectRefused(request(0x24), "not a command");
  expectRefused(request(0x20, {0x04}), "undefined bits");
  expectRefused(request(0x20, {0x00, 0x0F, 0x08}), "update mask");          // level needs 3 bits
  expectRefused(request(0x20, {0x00, 0x01, 0x00, 0x02}), "update mask");    // mode 1 not in mask
  expectRefused(request(0x20, {0x00, 0x00, 0, 0, 0, 0, 0xC4, 0, 0x88, 0}), "lighting write flags");
  expectRefused(request(0x20, {0x00, 0x00, 0, 0, 0, 0, 0x04}), "no lighting write");
  expectRefused(request(0x20, {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x11}), "no advanced settings write");
  auto stray = request(0x20);
  // The state write leaves byte 20 unused, so any nonzero value there is refused.
  stray[20] = 1;
  expectRefused(stray, "byte 20");
  expectRefused(request(0x21, {1}), "no parameters");
  expectRefused(request(0x22, {0x40}), "control byte 0x40");
  expectRefused(request(0x22, {0x00, 5}), "no values");
  expectRefused(request(0x23, {1}), "no parameters");
}

TEST_F(MouseGameFirmwareTest, WritesABankThroughTheFifoAndReadsItBack) {
  std::vector<uint8_t> data(256);
  // The factor 3 makes neighbouring bytes differ and wrap past 255, so a misplaced or dropped
  // piece cannot go unnoticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  const auto reply = writeBank(0x2000, data);
  // The request echoed (a full piece has length byte 0), its guard replaced by status 1.
  auto expected = commit(0x2000, 0, sum16(data));
  // Byte 5 carries the guard in the request and the status in the reply.
  expected[5] = 1;
  EXPECT_EQ(hex(reply), hex(expected));
  EXPECT_EQ(fw.flash().read(0x2000, 256), data);

  // 27 bytes whatever the length asked; the request's header is echoed.
  auto read = send(readFlash(0x20F5, 5));
  ASSERT_EQ(read.size(), 32u);
  // The echo is ID 0x0E, command 0x12, address 0x20F5 as little-endian f5 20, and length 5.
  EXPECT_EQ(hex(std::vector<uint8_t>(read.begin(), read.begin() + 5)), "0e12f52005");
  // Only 0x100 - 0xF5 = 11 bytes of the written bank remain from 0x20F5, which fill reply bytes 5
  // to 15.
  EXPECT_EQ(std::vector<uint8_t>(read.begin() + 5, read.begin() + 16),
            std::vector<uint8_t>(data.begin() + 0xF5, data.end()));
  // The remaining 16 of the 27 bytes come from 0x2100 onwards, which was never written and reads
  // 0xFF, so reads cross bank boundaries.
  EXPECT_EQ(std::vector<uint8_t>(read.begin() + 16, read.end()), std::vector<uint8_t>(16, 0xFF));
  EXPECT_TRUE(fw.errors().empty());
}

TEST_F(MouseGameFirmwareTest, FifoPiecesAreEchoedWholeAndBounded) {
  const std::vector<uint8_t> piece(28, 0xAB);
  // Offset 228 plus 28 bytes ends exactly at 256; offset 229 would end at 257.
  EXPECT_EQ(send(fifo(228, piece)), fifo(228, piece));
  expectRefused(fifo(229, piece), "overflows the 256-byte FIFO");
  auto tooLong = fifo(0, std::vector<uint8_t>(28, 1));
  // Byte 3 is the piece length; the data that follows is still 28 bytes long.
  tooLong[3] = 29;
  expectRefused(tooLong, "at most 28");
  auto trailing = fifo(0, {1, 2});
  // A 2-byte piece fills bytes 4 and 5, so byte 6 is the first byte that must stay zero.
  trailing[6] = 9;
  expectRefused(trailing, "after the piece");
}

// A commit the firmware refuses answers status 0 in byte 5 and leaves the flash alone.
TEST_F(MouseGameFirmwareTest, CommitChecksGuardSumStagingAndErase) {
  const std::vector<uint8_t> data = {0x10, 0x20, 0x30, 0x40};
  // Bank 0x30 is erased and four bytes are staged at FIFO offset 0, so each case below fails only
  // for its own reason.
  ASSERT_EQ(send(erase(0x30))[4], 1);
  ASSERT_FALSE(send(fifo(0, data)).empty());
  auto badGuard = commit(0x3000, 4, sum16(data));
  badGuard[5] = 0xA4;
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
    const char* why;
  } cases[] = {
      {"guard", badGuard, "guard byte 0xA4"},
      {"sum", commit(0x3000, 4, static_cast<uint16_t>(sum16(data) + 1)), "the staged data sums to"},
      {"not staged", commit(0x3000, 6, sum16(data)), "FIFO byte 4 was not written"},
      {"odd length", commit(0x3000, 3, sum16(data)), "odd length"},
      {"past the end", commit(0xFFFE, 4, sum16(data)), "outside the flash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = send(c.request);
    ASSERT_EQ(reply.size(), 32u);
    // Unlike a refused query, a refused commit still answers, echoing bytes 0 to 4 and reporting
    // status 0.
    EXPECT_EQ(reply[5], 0);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 5),
              std::vector<uint8_t>(c.request.begin(), c.request.begin() + 5));
    ASSERT_EQ(fw.errors().size(), 1u);
    EXPECT_NE(fw.errors()[0].find(c.why), std::string::npos) << fw.errors()[0];
    fw.clearErrors();
  }
  // None of the refused commits touched the bank, so it still reads erased.
  EXPECT_EQ(fw.flash().read(0x3000, 4), std::vector<uint8_t>(4, 0xFF));

  EXPECT_EQ(send(commit(0x3000, 4, sum16(data)))[5], 1);
  EXPECT_EQ(fw.flash().read(0x3000, 4), data);
  // A commit empties the staging: the same commit again has nothing staged.
  EXPECT_EQ(send(commit(0x3000, 4, sum16(data)))[5], 0);
  // The repeated commit logged its own error.
  fw.clearErrors();

  // Staged again but the bank still holds the data: 0 -> 1 bits.
  const std::vector<uint8_t> other = {0xFF, 0x20, 0x30, 0x40};
  ASSERT_FALSE(send(fifo(0, other)).empty());
  // Programming can only clear bits; the bank already holds 0x10 at 0x3000, and turning that into
  // 0xFF needs 0-to-1 changes.
  EXPECT_EQ(send(commit(0x3000, 4, sum16(other)))[5], 0);
  ASSERT_EQ(fw.errors().size(), 1u);
  EXPECT_NE(fw.errors()[0].find("was not erased"), std::string::npos) << fw.errors()[0];
  EXPECT_EQ(fw.flash().counters().refusedPrograms, 2u);  // with "past the end" above
}

TEST_F(MouseGameFirmwareTest, EraseChecksComplementAndGuards) {
  auto badComplement = erase(0x20);
  // Byte 3 must be the complement of the bank byte, as the accepted reply's 20 df shows.
  badComplement[3] = 0x20;
  auto badGuard = erase(0x20);
  // Byte 5 is the erase guard.
  badGuard[5] = 0x00;
  for (const auto& r : {badComplement, badGuard}) {
    const auto reply = send(r);
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(reply[4], 0);
  }
  EXPECT_EQ(fw.errors().size(), 2u);
  // Refused erases leave the erase counter at zero.
  EXPECT_EQ(fw.flash().counters().erases, 0u);
  // Accepted: bytes 0-3 echoed, status 1 in byte 4.
  const auto reply = send(erase(0x20));
  EXPECT_EQ(hex(std::vector<uint8_t>(reply.begin(), reply.begin() + 5)), "0e1320df01");
  // Erases are also counted per bank.
  EXPECT_EQ(fw.flash().bankErases()[0x20], 1u);
}

TEST_F(MouseGameFirmwareTest, ReadChecksLengthAndRange) {
  // A reply holds 5 header bytes plus at most 27 data bytes within its 32 bytes.
  expectRefused(readFlash(0, 28), "at most 27");
  // 0xFFF0 + 27 would end at 0x1000B, past the 64 KiB flash.
  expectRefused(readFlash(0xFFF0, 27), "past the end");
  auto stray = readFlash(0, 1);
  stray[5] = 1;
  expectRefused(stray, "byte 5");
  // A read ending at the last byte is fine; the reply is padded past the end.
  const auto last = send(readFlash(0xFFFF, 1));
  ASSERT_EQ(last.size(), 32u);
  EXPECT_EQ(last[5], 0xFF);
  // Padding beyond the flash is 0x00, unlike unwritten flash, which reads 0xFF.
  EXPECT_EQ(last[6], 0x00);
}

TEST_F(MouseGameFirmwareTest, ReloadLoadsNewKeysAndConfigurationAndRefusesBrokenOnes) {
  KeyImage img;
  // Offset 1056 is layer 1 base 1024 plus 32, and the slot code 0x8420 is 0x8000 | 0x420, a
  // reference to that offset.
  img.macro(1056, 5, 10, {0x2004, 0xC007, 0x0004}, 0x7009);
  img.slot(1, 3, 0x8420);
  img.slot(1, 0, 0x4182);
  // Only layers 0 and 1 are sealed; layers 2 and 3 stay erased.
  img.seal(0);
  img.seal(1);
  // The 4096-byte key image spans banks 0x00 to 0x0F, and the configuration block follows at
  // 0x1000.
  for (size_t b = 0; b < 16; ++b)
    ASSERT_EQ(writeBank(static_cast<uint16_t>(b * 256),
                        std::vector<uint8_t>(img.bytes.begin() + static_cast<std::ptrdiff_t>(b * 256),
                                             img.bytes.begin() + static_cast<std::ptrdiff_t>(b * 256 + 256)))[5],
              1);
  auto config = Options::defaultConfig();
  // firingSpeed() reads this byte, as the check after the reload shows.
  config[4] = 42;
  config[0xFE] ^= 42 ^ 10;  // keep the checksum right
  ASSERT_EQ(writeBank(0x1000, config)[5], 1);

  // Flash written, nothing reloaded yet: the old keys still run.
  EXPECT_EQ(fw.keyFunction(1, 0)->code, 0x4181);
  // Mode byte 0x80 asks for a reload alone; 0xA1 and 0xA2 combine a reload with a mode selection.
  ASSERT_FALSE(send(request(0x20, {0x80})).empty());
  EXPECT_TRUE(fw.errors().empty()) << fw.errors().front();
  EXPECT_EQ(fw.keyFunction(1, 0)->code, 0x4182);
  const auto macro = fw.keyFunction(1, 3)->macro;
  ASSERT_TRUE(macro);
  EXPECT_EQ(macro->steps, (std::vector<uint16_t>{0x2004, 0xC007, 0x0004}));
  EXPECT_EQ(macro->playCount, 5);
  EXPECT_FALSE(fw.keyFunction(2, 0));  // layer 2 erased
  EXPECT_EQ(fw.config().firingSpeed(), 42);

  // A block whose checksum is off: the reload, and the mode switch with it, are refused.
  config[5] ^= 1;
  ASSERT_EQ(writeBank(0x1000, config)[5], 1);
  expectRefused(request(0x20, {0xA2}), "configuration block checksum");
  EXPECT_EQ(fw.config().firingSpeed(), 42);
  EXPECT_EQ(fw.keyFunction(1, 0)->code, 0x4182);
  // Still two reloads (power-on and the accepted one above), because a refused reload is not
  // counted.
  EXPECT_EQ(fw.reloads(), 2u);
}

TEST_F(MouseGameFirmwareTest, ResetRestoresFactorySettingsWithoutAnswering) {
  // State, DPI slots, key bank 0 and the configuration bank are all changed first, so the reset
  // has something to restore.
  send(request(0x20, {0x23, 0x0F, 7, 7, 7, 7}));
  send(request(0x22, {0x80, 1, 1, 1, 1, 1, 1, 1, 1}));
  send(erase(0x00));
  send(erase(0x10));
  ASSERT_TRUE(fw.errors().empty());

  auto badGuard = request(0x1F, {proto::kResetGuard[0], 0x00});
  expectRefused(badGuard, "guard bytes");
  EXPECT_EQ(fw.resets(), 0u);

  // Reset answers nothing at all, even when accepted.
  EXPECT_FALSE(fw.handle(request(0x1F, {proto::kResetGuard[0], proto::kResetGuard[1]})));
  EXPECT_EQ(fw.resets(), 1u);
  EXPECT_EQ(fw.settings(), Options::defaultSettings());
  EXPECT_EQ(fw.flash().read(0, 4096), Options::defaultKeyImage());
  EXPECT_EQ(fw.flash().read(0x1000, 256), Options::defaultConfig());
  // The default key image gives layer 3 a decoded key 7 only after the reset reloads it.
  EXPECT_EQ(fw.keyFunction(3, 7)->code, 0x4802);
  EXPECT_EQ(hex(send(request(0x20))), hex(fromHex(defaultState)));
  EXPECT_TRUE(fw.errors().empty());
}

TEST_F(MouseGameFirmwareTest, BootAnswersThenLeavesForTheBootLoader) {
  // A wrong guard still gets a reply, with status 0 in byte 2.
  const auto bad = send(request(0x1E, {0x42, 0x4F, 0x4F, 0x00}));
  EXPECT_EQ(hex(bad), hex(fromHex("0e1e 00")));
  EXPECT_FALSE(fw.inBootLoader());
  EXPECT_EQ(fw.errors().size(), 1u);
  fw.clearErrors();

  const auto ok = send(request(0x1E, {proto::kBootGuard[0], proto::kBootGuard[1], proto::kBootGuard[2],
                                      proto::kBootGuard[3]}));
  EXPECT_EQ(hex(ok), hex(fromHex("0e1e 01")));
  EXPECT_TRUE(fw.inBootLoader());
  // Once in the boot loader, the firmware answers no request and pushes no report.
  EXPECT_EQ(send(request(0x21)), std::vector<uint8_t>{});
  EXPECT_TRUE(fw.userSelectMode(1).empty());
  EXPECT_TRUE(fw.errors().empty());
}

TEST_F(MouseGameFirmwareTest, UserActionsChangeStateAndGiveThePushedReport) {
  // A user action returns the report the device pushes, in the same layout as a state read.
  EXPECT_EQ(hex(fw.userSelectMode(3)),
            hex(fromHex("0e20 03 00 f2f2f2f2 04 00 35 00 52 52 c1 00000000000000000000000000 3105474d")));
  EXPECT_EQ(hex(fw.userSelectDpiLevel(6)),
            hex(fromHex("0e20 03 00 f2f2f2f6 04 00 35 00 52 52 c1 00000000000000000000000000 3105474d")));
  // Modes above 3 and levels above 7 give no report and leave the state as it was.
  EXPECT_TRUE(fw.userSelectMode(4).empty());
  EXPECT_TRUE(fw.userSelectDpiLevel(8).empty());
  EXPECT_EQ(fw.settings().mode, 3);
}

}  // namespace
}  // namespace hidsim::mouse_game

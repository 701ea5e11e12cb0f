#include "tests/hidsim/firmware/flash.h"

#include <gtest/gtest.h>

#include "tests/hidsim/firmware/checksums.h"

namespace hidsim {
namespace {

TEST(SimFlash, ProgramsOnlyClearBitsAndRefusesTheRestWhole) {
  SimFlash f(1024, 256);
  const std::vector<uint8_t> first = {0xF0, 0x0F, 0x00, 0xFF};
  EXPECT_EQ(f.program(256, first), "");
  EXPECT_EQ(f.read(256, 4), first);

  // Clearing more bits of programmed bytes is what the part allows.
  const std::vector<uint8_t> fewer = {0x30, 0x0F, 0x00, 0x7F};
  EXPECT_EQ(f.program(256, fewer), "");
  EXPECT_EQ(f.read(256, 4), fewer);

  // One byte needing a 0 -> 1 bit refuses the whole program; nothing changes.
  const std::vector<uint8_t> setsBits = {0x00, 0x00, 0x01, 0x00};
  const std::string error = f.program(256, setsBits);
  EXPECT_NE(error.find("0x0102"), std::string::npos) << error;
  EXPECT_NE(error.find("not erased"), std::string::npos) << error;
  EXPECT_EQ(f.read(256, 4), fewer);
  EXPECT_EQ(f.counters().programs, 2u);
  EXPECT_EQ(f.counters().refusedPrograms, 1u);

  // After an erase of its bank the same data goes in.
  EXPECT_EQ(f.eraseBank(1), "");
  EXPECT_EQ(f.read(256, 256), std::vector<uint8_t>(256, 0xFF));
  EXPECT_EQ(f.program(256, setsBits), "");
  EXPECT_EQ(f.bankErases(), (std::vector<size_t>{0, 1, 0, 0}));
}

TEST(SimFlash, RefusesRangesOutsideTheFlash) {
  SimFlash f(1024, 256);
  EXPECT_NE(f.eraseBank(4), "");
  EXPECT_NE(f.program(1022, std::vector<uint8_t>{0, 0, 0}), "");
  EXPECT_EQ(f.read(1022, 3), std::vector<uint8_t>{});
  EXPECT_EQ(f.read(1022, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(f.counters().refusedErases, 1u);
  EXPECT_EQ(f.counters().refusedPrograms, 1u);
  EXPECT_EQ(f.read(0, 1024), std::vector<uint8_t>(1024, 0xFF));
}

TEST(SimFlash, LoadBypassesTheRulesAndCutsAtTheEnd) {
  SimFlash f(512, 256);
  f.load(0, std::vector<uint8_t>{0x00});
  f.load(0, std::vector<uint8_t>{0xFF});  // would need an erase through program()
  f.load(510, std::vector<uint8_t>{1, 2, 3, 4});
  EXPECT_EQ(f.read(0, 1), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(f.read(510, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(f.counters().programs, 0u);
}

// Sums worked out by hand from the seeds 0x5C and 0x1D2B.
TEST(FirmwareChecksums, MatchHandComputedValues) {
  EXPECT_EQ(checksum8(std::vector<uint8_t>{}), 0x5C);
  EXPECT_EQ(checksum8(std::vector<uint8_t>{0x5C}), 0x00);
  EXPECT_EQ(checksum8(std::vector<uint8_t>{0x01, 0x02, 0x04}), 0x5B);
  EXPECT_EQ(sum16(std::vector<uint8_t>{}), 0x1D2B);
  EXPECT_EQ(sum16(std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}), 0x232F);
  // Carries past 16 bits are dropped.
  EXPECT_EQ(sum16(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), 0x1D29);
}

}  // namespace
}  // namespace hidsim

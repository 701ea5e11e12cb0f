// The receiver chip's saved block on disk: its record (what proves it whole and whose it is),
// and the store that keeps one per loader serial, refuses what it cannot prove, and knows of
// the copies of loaders without a serial.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <string>

#include "driver/bootv1/saved_block_record.h"
#include "driver/bootv1/saved_block_store.h"
#include "tests/unit/core/temp_dir.h"

namespace tovi::driver::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using saved_block::Record;

// Fills a kBlockSize buffer with the seed XORed with the low byte of each index, so two different
// seeds give blocks that differ in every byte.
Bytes block(std::uint8_t seed) {
    Bytes b(saved_block::kBlockSize);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed ^ i);
    return b;
}

// Layout: an 8-byte mark, the identity's length in two bytes low first, the identity, the 256-byte
// block, then the CRC-32 of everything before it, low byte first. For "S/N 1" that is 8 + 2 + 5 +
// 256 + 4 = 275 bytes, with the sum at offset 271.
TEST(SavedBlockRecord, LayoutMarkIdentityBlockAndSum) {
    const Record r{"S/N 1", block(0xA0)};
    const std::string bytes = saved_block::encodeRecord(r);
    ASSERT_EQ(bytes.size(), 8u + 2 + 5 + 256 + 4);
    EXPECT_EQ(bytes.substr(0, 8), "TOVISBK1");
    EXPECT_EQ(bytes[8], 5);
    EXPECT_EQ(bytes[9], 0);
    EXPECT_EQ(bytes.substr(10, 5), "S/N 1");
    EXPECT_EQ(Bytes(bytes.begin() + 15, bytes.begin() + 15 + 256), r.block);
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), 15 + 256));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<unsigned char>(bytes[271 + static_cast<std::size_t>(i)]), (crc >> (8 * i)) & 0xFF);
    }

    auto back = saved_block::decodeRecord(bytes);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, r);
    // An empty identity still survives the round trip; this is how a loader without a serial is
    // recorded.
    auto noSerial = saved_block::decodeRecord(saved_block::encodeRecord({"", block(1)}));
    ASSERT_TRUE(noSerial.ok());
    EXPECT_EQ(noSerial->identity, "");

    // encodeRecord reports a refusal by returning an empty string, here for a 255-byte block and
    // for a 1025-character identity.
    EXPECT_EQ(saved_block::encodeRecord({"x", Bytes(255)}), "") << "only whole blocks have a file form";
    EXPECT_EQ(saved_block::encodeRecord({std::string(1025, 'x'), block(0)}), "");
}

// decodeRecord takes only one exact whole record. A wrong mark, a size other than the length field
// implies, a length over the limit, or a sum that no longer matches all give the same error,
// "damaged".
TEST(SavedBlockRecord, AnythingButOneWholeRecordIsDamaged) {
    const std::string good = saved_block::encodeRecord({"SN", block(3)});
    struct Case {
        const char* name;
        std::string bytes;
    };
    auto flipped = [&](std::size_t at) {
        std::string b = good;
        b[at] = static_cast<char>(b[at] ^ 0x01);
        return b;
    };
    std::string longer = good;
    longer.push_back('\0');
    std::string lengthTooLong = good;
    lengthTooLong[8] = static_cast<char>(0x01);
    lengthTooLong[9] = static_cast<char>(0x04);  // 1025
    // Flipping bit 0 of byte 8 turns "SN"'s length 2 into 3, so the file is one byte short for
    // that length. The flips at 10, 100 and the last byte land in the identity, the block and the
    // sum.
    const Case cases[] = {
        {"empty", ""},
        {"256 bytes of 0x5A (a bare block)", std::string(256, '\x5A')},
        {"the mark alone", "TOVISBK1"},
        {"another mark", flipped(7)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"one byte more", longer},
        {"a length that does not fit", flipped(8)},
        {"a length over the limit", lengthTooLong},
        {"a bit of the identity changed", flipped(10)},
        {"a bit of the block changed", flipped(100)},
        {"a bit of the sum changed", flipped(good.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = saved_block::decodeRecord(c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "damaged");
    }
}

// Members are built in declaration order, so folder_ is set before store_ takes it. The folder
// itself does not exist yet, so the first save has to succeed into a missing folder.
class SavedBlocks : public ::testing::Test {
protected:
    test::TempDir dir_;
    std::filesystem::path folder_ = dir_ / "not yet there";
    SavedBlockStore store_{folder_};
};

TEST_F(SavedBlocks, OneRecordPerSerialReadBackOnlyForThatSerial) {
    const Bytes a = block(0x11), b = block(0x22);
    // The file name depends only on the serial and not on the block, so a later save for the same
    // serial replaces the earlier copy.
    EXPECT_EQ(store_.pathFor("S/N 1", a), folder_ / "SavedBlock-532f4e2031.bin") << "any serial, one plain name";
    EXPECT_EQ(store_.pathFor("S/N 1", b), store_.pathFor("S/N 1", a)) << "one per serial";

    // With no file yet, load succeeds with an empty result rather than an error.
    auto none = store_.load("S/N 1");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(*none);

    ASSERT_TRUE(store_.save("S/N 1", a).ok());
    ASSERT_TRUE(store_.save("S/N 2", b).ok());
    EXPECT_EQ(**store_.load("S/N 1"), a);
    EXPECT_EQ(**store_.load("S/N 2"), b);
    EXPECT_FALSE(store_.keepsUnidentified());

    ASSERT_TRUE(store_.save("S/N 1", b).ok());
    EXPECT_EQ(**store_.load("S/N 1"), b) << "replaced";
    EXPECT_FALSE(store_.save("S/N 1", Bytes(255)).ok());
    EXPECT_EQ(**store_.load("S/N 1"), b) << "a refused save leaves the kept block";

    // Forgotten only when the file holds this serial's copy of this block.
    EXPECT_TRUE(store_.remove("S/N 1", a).ok());
    // Removing with block a left the file in place, because it holds b. A copy is deleted only
    // when both its serial and its block match the record.
    EXPECT_TRUE(*store_.load("S/N 1"));
    EXPECT_TRUE(store_.remove("S/N 1", b).ok());
    EXPECT_FALSE(*store_.load("S/N 1"));
    EXPECT_TRUE(store_.remove("S/N 1", b).ok()) << "nothing to remove";
}

// Serials that share the part of them a file name holds are told apart by the record.
TEST_F(SavedBlocks, AnotherDevicesCopyUnderTheNameIsRefused) {
    // The two serials share their first 64 characters and get the same path, so only the identity
    // inside the record tells them apart. Loading for the other serial fails with an error that
    // names the path.
    const std::string first(70, 'A');
    const std::string second = std::string(64, 'A') + "BBBBBB";
    ASSERT_EQ(store_.pathFor(first, {}), store_.pathFor(second, {}));
    ASSERT_TRUE(store_.save(first, block(1)).ok());
    auto r = store_.load(second);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the copy kept in " + store_.pathFor(second, {}).string() + " belongs to another device");
    EXPECT_TRUE(store_.remove(second, block(1)).ok());
    EXPECT_EQ(**store_.load(first), block(1)) << "another device's copy is never removed";
}

// Each case rebuilds an empty folder and plants something at the serial's path. It then expects
// load to fail with a reason, and remove to succeed while leaving that thing untouched.
TEST_F(SavedBlocks, WhatCannotBeProvedWholeSaysWhy) {
    const auto path = store_.pathFor("SN", {});
    const std::string damaged = "the copy kept in " + path.string() + " is damaged";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    const Case cases[] = {
        {"a bare block of 0x5A", [&] { test::writeText(path, std::string(256, '\x5A')); }, damaged},
        {"a changed bit", [&] {
             // Offset 200 lies inside the block (for "SN" the block spans offsets 12-267), so only
             // the sum shows the change.
             std::string b = saved_block::encodeRecord({"SN", block(5)});
             b[200] = static_cast<char>(b[200] ^ 0x40);
             test::writeText(path, b);
         }, damaged},
        {"a megabyte", [&] { test::writeText(path, std::string(1 << 20, '\0')); }, damaged},
        {"a folder", [&] { std::filesystem::create_directories(path); }, path.string() + " is not a plain file"},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, path.string() + " is not a plain file"},
        {"a link to a good copy", [&] {
             // The target is a valid record for this serial, so the refusal comes from the path
             // being a link, not from what it points to.
             test::writeText(folder_ / "elsewhere", saved_block::encodeRecord({"SN", block(5)}));
             std::filesystem::create_symlink(folder_ / "elsewhere", path);
         }, path.string() + " is not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        c.make();
        auto r = store_.load("SN");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(store_.remove("SN", block(5)).ok());
        // symlink_status does not follow links, so a link, a pipe or a folder all still count as
        // present.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "left as found";
    }
}

// With an empty serial each block gets its own file, so nothing is overwritten. load never returns
// such a copy, and keepsUnidentified stays true while any of these files remains.
TEST_F(SavedBlocks, CopiesOfLoadersWithoutASerialAreKeptButNeverLoaded) {
    const Bytes a = block(0x31), b = block(0x32);
    EXPECT_FALSE(store_.keepsUnidentified());
    ASSERT_TRUE(store_.save("", a).ok());
    ASSERT_TRUE(store_.save("", b).ok());
    EXPECT_NE(store_.pathFor("", a), store_.pathFor("", b)) << "one per block";
    EXPECT_EQ(store_.pathFor("", a).filename().string().rfind("SavedBlock-unidentified-", 0), 0u);
    EXPECT_TRUE(store_.keepsUnidentified());
    EXPECT_FALSE(*store_.load("")) << "whose it is cannot be told";

    ASSERT_TRUE(store_.remove("", a).ok());
    EXPECT_FALSE(std::filesystem::exists(store_.pathFor("", a)));
    EXPECT_TRUE(store_.keepsUnidentified());
    ASSERT_TRUE(store_.remove("", b).ok());
    EXPECT_FALSE(store_.keepsUnidentified());

    // The one file an earlier version kept for every loader without a serial.
    test::writeText(folder_ / "SavedBlock.bin", std::string(256, '\x5A'));
    // keepsUnidentified also counts a file named SavedBlock.bin, whatever it holds.
    EXPECT_TRUE(store_.keepsUnidentified());
}

// A store built with an empty path keeps nothing: save and remove succeed without effect, and load
// finds nothing.
TEST(SavedBlockStoreWithoutAFolder, KeepsNothingOnDisk) {
    const SavedBlockStore none{std::filesystem::path()};
    EXPECT_TRUE(none.save("SN", block(1)).ok());
    EXPECT_FALSE(*none.load("SN"));
    EXPECT_FALSE(none.keepsUnidentified());
    EXPECT_TRUE(none.remove("SN", block(1)).ok());
}

}  // namespace
}  // namespace tovi::driver::testing

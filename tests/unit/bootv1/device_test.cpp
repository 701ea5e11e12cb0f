// The boot-loader device against the simulated loader of every family: identity, flashing,
// read-back, begin/end, the receiver's saved block, progress, refusals and faults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <future>
#include <tuple>

#include "common/file_io.h"
#include "driver/bootv1/firmware_image.h"
#include "driver/protocol_constants.h"
#include "driver/bootv1/saved_block_record.h"
#include "driver/bootv1/saved_block_store.h"
#include "tests/hidsim/firmware/checksums.h"
#include "tests/unit/bootv1/bootv1_fixture.h"
#include "tests/unit/core/temp_dir.h"

namespace tovi::driver::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using bl::Family;

constexpr std::uint32_t kAppFWID = 0x00710243;

Bytes image(Family f, std::size_t size, std::uint16_t version = 0x0402, std::uint8_t seed = 7) {
    return bl::makeImage(f, kAppFWID, version, size, seed);
}

Bytes pattern(std::uint8_t seed) {
    Bytes b(256);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed ^ (i * 7));
    return b;
}

Bytes padded(Bytes b, std::size_t size) {
    b.resize(std::max(size, b.size()), 0xFF);
    return b;
}

TEST_F(LoaderTest, FlashesEveryFamilyWithItsGeometry) {
    struct Case {
        Family family;
        std::size_t size;
        std::size_t commits;
        std::size_t begins;
        std::size_t reads;
    };
    const Case cases[] = {
        // 176 commits of 256 and 1610 reads of 28 for a full application area.
        {Family::MouseChip, 0xB000, 176, 1, 1610},
        // Plus the saved block: one commit, read once before and once after.
        {Family::ReceiverChip, 0x1000, 16 + 1, 1, 147 + 10 + 10},
        // 224 pieces of 128, never begun, compared in full.
        {Family::Chip96, 0x7000, 224, 0, 1024},
        {Family::Silent, 0x0800, 8, 0, 74},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.family));
        startCase();
        plug(bl::Options::forFamily(c.family), image(c.family, 0x400, 0x0302, 1));
        const Bytes img = image(c.family, c.size);
        ASSERT_TRUE(device_->UpgradeFireware(writeImage(img), nullptr));
        EXPECT_TRUE(errors().empty()) << errors().front();
        EXPECT_TRUE(started());
        EXPECT_EQ(flash(0, img.size()), img);
        const auto n = counters();
        EXPECT_EQ(n.commits, c.commits);
        EXPECT_EQ(n.begins, c.begins);
        EXPECT_EQ(n.ends, c.begins);
        EXPECT_EQ(n.reads, c.reads);
    }
}

TEST_F(LoaderTest, Chip96PiecesCarryLength128AndFullPiecesLength0) {
    plug(bl::Options::forFamily(Family::Chip96));
    ASSERT_TRUE(device_->UpgradeFireware(writeImage(image(Family::Chip96, 0x200)), nullptr));
    std::vector<std::uint8_t> lengths;
    for (const auto& t : hidsim::bus().trace())
        if (t.bytes.size() == 33 && t.bytes[2] == 0x10) lengths.push_back(t.bytes[5]);
    EXPECT_EQ(lengths, (std::vector<std::uint8_t>{128, 128, 128, 128}));
}

TEST_F(LoaderTest, MouseChipEndCarriesTheSumsOfThePaddedImage) {
    plug(bl::Options::forFamily(Family::MouseChip));
    const Bytes img = image(Family::MouseChip, 1000);
    ASSERT_TRUE(device_->UpgradeFireware(writeImage(img), nullptr));
    Bytes end;
    for (const auto& t : hidsim::bus().trace())
        if (t.bytes.size() == 33 && t.bytes[2] == 0x14) end = t.bytes;
    ASSERT_EQ(end.size(), 33u);
    const auto app = padded(img, 0xB000);
    const auto all = padded(app, 0xC800);
    const std::uint16_t appCS = hidsim::sum16(app), flashCS = hidsim::sum16(all);
    const Bytes expected{0x00, 0x0E, 0x14, 0x00, 0xB0, 0x00, 0xC8, static_cast<std::uint8_t>(appCS),
                         static_cast<std::uint8_t>(appCS >> 8), static_cast<std::uint8_t>(flashCS),
                         static_cast<std::uint8_t>(flashCS >> 8)};
    EXPECT_EQ(Bytes(end.begin(), end.begin() + 11), expected);
    // A full piece of 256 bytes carries length byte 0.
    bool sawFull = false;
    for (const auto& t : hidsim::bus().trace())
        if (t.bytes.size() == 33 && t.bytes[2] == 0x10 && t.bytes[3] == 0 && t.bytes[4] == 0) sawFull = t.bytes[5] == 0;
    EXPECT_TRUE(sawFull);
}

TEST_F(LoaderTest, ReceiverKeepsItsSavedBlockAcrossTheUpgrade) {
    plug(bl::Options::forFamily(Family::ReceiverChip));
    const Bytes before = flash(0xB700, 256);
    ASSERT_NE(before, Bytes(256, 0xFF));
    ASSERT_TRUE(device_->UpgradeFireware(writeImage(image(Family::ReceiverChip, 0x800)), nullptr));
    EXPECT_TRUE(errors().empty()) << errors().front();
    // The begin erased it; it is back, and the loader accepted the end's sums over it.
    EXPECT_EQ(flash(0xB700, 256), before);
    EXPECT_TRUE(keptFiles().empty()) << "no copy left once it is back";
    EXPECT_EQ(counters().ends, 1u);
    EXPECT_TRUE(started());
}

// The receiver's chip goes silent after the begin command erased its saved block.
void silenceAfterBegin(ProgressLog& log, const std::string& loader) {
    log.onProgress = [loader](int p) {
        if (p == 25) hidsim::bus().setFault(loader, {.kind = hidsim::Fault::Kind::NoReply, .count = -1});
    };
}

// An upgrade of the receiver's chip that fails after its begin command (which erases the saved
// block on the chip) and is then tried again: the block kept on disk goes back on the chip, and
// the copy on disk goes once it is back and read back equal.
TEST_F(LoaderTest, AReceiverUpgradeFailingAfterBeginThenRetriedPutsTheSavedBlockBack) {
    enum class Fail { MidWrite, AtTheWriteBack };
    for (Fail fail : {Fail::MidWrite, Fail::AtTheWriteBack}) {
        SCOPED_TRACE(fail == Fail::MidWrite ? "mid-write" : "at the write-back");
        startCase();
        plug(bl::Options::forFamily(Family::ReceiverChip));
        const Bytes block = flash(0xB700, 256);
        ASSERT_NE(block, Bytes(256, 0xFF));
        const std::string file = writeImage(image(Family::ReceiverChip, 0x1000));
        ProgressLog log;
        log.onProgress = [&](int p) {
            if ((fail == Fail::MidWrite && p == 25) || (fail == Fail::AtTheWriteBack && p == 100))
                hidsim::bus().setFault("loader", {.kind = hidsim::Fault::Kind::NoReply, .count = -1});
        };
        EXPECT_FALSE(device_->UpgradeFireware(file, &log));
        EXPECT_EQ(flash(0xB700, 256), Bytes(256, 0xFF)) << "the begin erased it on the chip";
        const auto kept = readFile(SavedBlockStore(userFolder()).pathFor("", block));
        ASSERT_TRUE(kept.ok()) << kept.error();
        auto record = saved_block::decodeRecord(*kept);
        ASSERT_TRUE(record.ok());
        EXPECT_EQ(record->block, block) << "kept whole on disk";

        hidsim::bus().clearFaults("loader");
        loader_->withFirmware([](auto& fw) { fw.clearErrors(); });
        ASSERT_TRUE(device_->UpgradeFireware(file, nullptr));
        EXPECT_EQ(flash(0xB700, 256), block);
        EXPECT_TRUE(keptFiles().empty());
        EXPECT_TRUE(started());
        EXPECT_TRUE(errors().empty()) << errors().front();
    }
}

// A chip whose saved block reads erased, with nothing kept anywhere: there is nothing to put
// back, and the upgrade is a success.
TEST_F(LoaderTest, AnErasedSavedBlockWithNothingKeptIsASuccessfulUpgrade) {
    for (const std::string serial : {"", "RX-7"}) {
        SCOPED_TRACE(serial);
        startCase();
        plugReceiver("loader", serial, Bytes(256, 0xFF));
        loader_ = std::dynamic_pointer_cast<hidsim::SimBootV1>(hidsim::bus().find("loader"));
        open();
        const Bytes img = image(Family::ReceiverChip, 0x800);
        const auto outcome = device_->Upgrade(writeImage(img), nullptr);
        EXPECT_TRUE(outcome.written);
        EXPECT_EQ(outcome.notRestored, "");
        EXPECT_EQ(flash(0, img.size()), img);
        EXPECT_EQ(flash(0xB700, 256), Bytes(256, 0xFF));
        EXPECT_TRUE(started());
        EXPECT_TRUE(keptFiles().empty());
        EXPECT_TRUE(errors().empty()) << errors().front();
    }
}

// Without a per-user folder the receiver's chip is upgraded all the same, its block kept in
// memory: put back after the image, and after a failure past the begin, by the next attempt
// on the same handle.
TEST_F(LoaderTest, WithoutAUserFolderTheSavedBlockIsKeptInMemory) {
    plug(bl::Options::forFamily(Family::ReceiverChip));
    device_->SetUserFolder({});
    const Bytes block = flash(0xB700, 256);
    const std::string file = writeImage(image(Family::ReceiverChip, 0x1000));
    ASSERT_TRUE(device_->UpgradeFireware(file, nullptr));
    EXPECT_EQ(flash(0xB700, 256), block);
    EXPECT_EQ(counters().begins, 1u);

    loader_->withFirmware([](auto& fw) { fw.powerCycle(); });
    hidsim::bus().plug("loader");
    open();
    device_->SetUserFolder({});
    ProgressLog log;
    silenceAfterBegin(log, "loader");
    EXPECT_FALSE(device_->UpgradeFireware(file, &log));
    EXPECT_EQ(flash(0xB700, 256), Bytes(256, 0xFF));
    hidsim::bus().clearFaults("loader");
    loader_->withFirmware([](auto& fw) { fw.clearErrors(); });
    ASSERT_TRUE(device_->UpgradeFireware(file, nullptr));
    EXPECT_EQ(flash(0xB700, 256), block);
    EXPECT_FALSE(std::filesystem::exists(userFolder()));
    EXPECT_TRUE(errors().empty()) << errors().front();
}

// Two receivers without a serial number: the first fails after its begin and leaves the bus
// (its handle, and what it kept, go with it); the second is upgraded, with or without a
// failure of its own; the first, back, is retried. It never gets the second one's block: the
// program cannot tell whose a copy on disk is, so it writes none back and says why.
TEST_F(LoaderTest, TwoReceiversWithoutASerialNeverGetEachOthersBlock) {
    for (const bool secondFails : {false, true}) {
        SCOPED_TRACE(secondFails ? "the second fails too" : "the second succeeds");
        startCase();
        const Bytes first = pattern(0x11), second = pattern(0x22);
        auto rx1 = plugReceiver("rx1", "", first);
        auto rx2 = plugReceiver("rx2", "", second);
        const std::string file = writeImage(image(Family::ReceiverChip, 0x1000));
        const auto savedOf = [](auto& rx) { return rx->withFirmware([](auto& fw) { return fw.flash().read(0xB700, 256); }); };

        auto d1 = openLoader("rx1");
        ProgressLog log1;
        silenceAfterBegin(log1, "rx1");
        EXPECT_FALSE(d1->UpgradeFireware(file, &log1));
        ASSERT_EQ(savedOf(rx1), Bytes(256, 0xFF));
        d1.reset();
        hidsim::bus().clearFaults("rx1");
        ASSERT_TRUE(hidsim::bus().replug("rx1"));
        rx1->withFirmware([](auto& fw) { fw.powerCycle(); fw.clearErrors(); });

        auto d2 = openLoader("rx2");
        ProgressLog log2;
        if (secondFails) silenceAfterBegin(log2, "rx2");
        EXPECT_EQ(d2->UpgradeFireware(file, &log2), !secondFails);
        if (!secondFails) {
            EXPECT_EQ(savedOf(rx2), second);
        }

        d1 = openLoader("rx1");
        const auto outcome = d1->Upgrade(file, nullptr);
        EXPECT_TRUE(outcome.written) << "the image goes in all the same";
        EXPECT_EQ(outcome.notRestored,
                  "The device was upgraded, but its saved block was not put back: the device has no serial "
                  "number, so a copy kept on disk cannot be told to be its own");
        EXPECT_FALSE(d1->UpgradeFireware(file, nullptr)) << "never answered true";
        EXPECT_NE(savedOf(rx1), second);
        EXPECT_EQ(savedOf(rx1), Bytes(256, 0xFF));
        EXPECT_TRUE(rx1->errors().empty()) << rx1->errors().front();
        d1.reset();
        d2.reset();
    }
}

// Receivers with serial numbers each get their own block back from disk, after a replug.
TEST_F(LoaderTest, ReceiversWithSerialsGetTheirOwnBlockBackAfterAReplug) {
    const Bytes first = pattern(0x11), second = pattern(0x22);
    auto rx1 = plugReceiver("rx1", "RX-1", first);
    auto rx2 = plugReceiver("rx2", "RX-2", second);
    const std::string file = writeImage(image(Family::ReceiverChip, 0x1000));
    for (const char* name : {"rx1", "rx2"}) {
        auto d = openLoader(name);
        ProgressLog log;
        silenceAfterBegin(log, name);
        EXPECT_FALSE(d->UpgradeFireware(file, &log));
        hidsim::bus().clearFaults(name);
        ASSERT_TRUE(hidsim::bus().replug(name));
    }
    EXPECT_EQ(keptFiles(), (std::vector<std::string>{"SavedBlock-52582d31.bin", "SavedBlock-52582d32.bin"}));
    for (const auto& [name, rx, block] : {std::tuple{"rx2", rx2, second}, std::tuple{"rx1", rx1, first}}) {
        SCOPED_TRACE(name);
        rx->withFirmware([](auto& fw) { fw.powerCycle(); fw.clearErrors(); });
        auto d = openLoader(name);
        EXPECT_TRUE(d->UpgradeFireware(file, nullptr));
        EXPECT_EQ(rx->withFirmware([](auto& fw) { return fw.flash().read(0xB700, 256); }), block);
        EXPECT_TRUE(rx->errors().empty()) << rx->errors().front();
    }
    EXPECT_TRUE(keptFiles().empty());
}

// No copy can be kept on disk (a file stands where the per-user folder should be): a receiver
// whose upgrade fails after the begin says that its block is kept only until the program ends.
// Replugged within the run (a new handle), a receiver with a serial gets its block back from
// memory; one without a serial cannot be told to be the chip the copy came from, so the retry
// is never a plain success.
TEST_F(LoaderTest, WithoutADiskCopyTheBlockOutlivesAReplugInMemoryAndTheAnswersSaySo) {
    for (const std::string serial : {"RX-1", ""}) {
        SCOPED_TRACE("serial \"" + serial + "\"");
        startCase();
        test::writeText(userFolder(), "not a folder");
        const Bytes block = pattern(0x33);
        auto rx = plugReceiver("rx", serial, block);
        const std::string file = writeImage(image(Family::ReceiverChip, 0x1000));
        auto d = openLoader("rx");
        ProgressLog log;
        silenceAfterBegin(log, "rx");
        const auto failed = d->Upgrade(file, &log);
        EXPECT_FALSE(failed.written);
        EXPECT_TRUE(failed.blockInMemoryOnly);
        d.reset();
        hidsim::bus().clearFaults("rx");
        ASSERT_TRUE(hidsim::bus().replug("rx"));
        rx->withFirmware([](auto& fw) { fw.powerCycle(); fw.clearErrors(); });

        d = openLoader("rx");
        const auto retried = d->Upgrade(file, nullptr);
        EXPECT_TRUE(retried.written);
        const Bytes onChip = rx->withFirmware([](auto& fw) { return fw.flash().read(0xB700, 256); });
        if (serial.empty()) {
            EXPECT_EQ(retried.notRestored,
                      "The device was upgraded, but its saved block was not put back: the device has no serial "
                      "number, so the copy kept in memory cannot be told to be its own");
            EXPECT_EQ(onChip, Bytes(256, 0xFF));
        } else {
            EXPECT_TRUE(retried.ok()) << retried.notRestored;
            EXPECT_EQ(onChip, block);
        }
        EXPECT_TRUE(rx->errors().empty()) << rx->errors().front();
        d.reset();
    }
}

// A copy on disk that is damaged (the item a failed upgrade left, replaced by 256 bytes of
// 0x5A), or another device's (a file put under this one's name), is never written into the
// chip: the image goes in, the block stays erased, the file stays, and the upgrade says why.
TEST_F(LoaderTest, ADamagedOrForeignSavedBlockIsNeverWritten) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        const char* why;
    };
    const Case cases[] = {
        {"damaged", [](const auto& file) { test::writeText(file, std::string(256, '\x5A')); }, "is damaged"},
        {"another device's",
         [](const auto& file) {
             test::writeText(file, saved_block::encodeRecord({"RX-2", pattern(0x22)}));
         },
         "belongs to another device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        auto rx = plugReceiver("rx1", "RX-1", pattern(0x11));
        const std::string file = writeImage(image(Family::ReceiverChip, 0x1000));
        auto d = openLoader("rx1");
        ProgressLog log;
        silenceAfterBegin(log, "rx1");
        EXPECT_FALSE(d->UpgradeFireware(file, &log));
        hidsim::bus().clearFaults("rx1");
        ASSERT_TRUE(hidsim::bus().replug("rx1"));
        rx->withFirmware([](auto& fw) { fw.powerCycle(); fw.clearErrors(); });
        const auto kept = SavedBlockStore(userFolder()).pathFor("RX-1", {});
        c.spoil(kept);
        const auto spoiled = readFile(kept);

        // A later run of the program: what the earlier one kept in memory is gone with it.
        driver_ = std::make_shared<BootV1Driver>();
        d = openLoader("rx1");
        const auto outcome = d->Upgrade(file, nullptr);
        EXPECT_TRUE(outcome.written);
        EXPECT_EQ(outcome.notRestored, "The device was upgraded, but its saved block was not put back: the copy kept in " +
                                           kept.string() + " " + c.why);
        EXPECT_EQ(rx->withFirmware([](auto& fw) { return fw.flash().read(0xB700, 256); }), Bytes(256, 0xFF));
        EXPECT_EQ(readFile(kept).value(), spoiled.value()) << "left as it was found";
        EXPECT_TRUE(rx->errors().empty()) << rx->errors().front();
        d.reset();
    }
}

TEST_F(LoaderTest, OnlyTheSilentFamilyIgnoresTheFirstEightBytes) {
    const Bytes head{1, 2, 3, 4, 5, 6, 7, 8};
    for (Family f : {Family::Silent, Family::MouseChip}) {
        startCase();
        auto options = bl::Options::forFamily(f);
        options.ownHead = head;
        plug(options);
        EXPECT_EQ(device_->UpgradeFireware(writeImage(image(f, 0x200)), nullptr), f == Family::Silent);
    }
}

TEST_F(LoaderTest, ProgressRunsToFiftyWhileWritingAndToHundredWhileReading) {
    plug(bl::Options::forFamily(Family::MouseChip));
    ProgressLog log;
    ASSERT_TRUE(device_->UpgradeFireware(writeImage(image(Family::MouseChip, 1000)), &log));
    const auto v = log.values();
    ASSERT_GE(v.size(), 6u);
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 5), (std::vector<int>{12, 25, 38, 50, 51}));
    EXPECT_EQ(v.back(), 100);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end()) << "a value reported twice";
    for (const auto& p : log.paths()) EXPECT_EQ(p, "sim/loader/0");
}

TEST_F(LoaderTest, ImagesOutsideTheBoundsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        Family family;
        std::size_t size;  // 0 with missing: no file at all
        bool missing;
        bool ok;
        bool identityAsked;
    };
    const Case cases[] = {
        {"no file", Family::MouseChip, 0, true, false, false},
        {"empty", Family::MouseChip, 0, false, false, false},
        {"shorter than the identity", Family::MouseChip, 0x15, false, false, false},
        {"identity only", Family::MouseChip, 0x16, false, true, true},
        {"odd length", Family::MouseChip, 1001, false, true, true},
        {"the application area", Family::Chip96, 0x7000, false, true, true},
        {"one byte more", Family::Chip96, 0x7001, false, false, true},
        {"more than the largest application area", Family::MouseChip, 0xB001, false, false, false},
        {"more than 64 KiB", Family::MouseChip, 0x10001, false, false, false},
        {"a loader of no known family", Family::Other, 0x100, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        plug(bl::Options::forFamily(c.family));
        hidsim::bus().clearTrace();
        Bytes img = c.size >= 0x16 ? image(c.family, c.size) : Bytes(c.size, 0x11);
        const std::string path = c.missing ? (dir_ / "none.bin").string() : writeImage(img);
        EXPECT_EQ(device_->UpgradeFireware(path, nullptr), c.ok);
        const auto codes = sentCodes();
        if (c.ok) {
            img.resize(img.size() + img.size() % 2, 0xFF);
            EXPECT_EQ(flash(0, img.size()), img);
        } else {
            // Nothing but the identity command reached the loader.
            EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](auto x) { return x == 0x20; }));
            EXPECT_EQ(!codes.empty(), c.identityAsked);
        }
        EXPECT_TRUE(errors().empty()) << errors().front();
    }
}

// The read made before a device is sent into its boot loader: a regular file (links followed)
// from the identity area up to the largest application area of the families, and exactly its
// bytes.
TEST_F(LoaderTest, TheImageFileIsCheckedBeforeAnythingIsSent) {
    using bootv1::LoaderFamily;
    for (auto family : {LoaderFamily::Silent, LoaderFamily::Chip96, LoaderFamily::MouseChip,
                        LoaderFamily::ReceiverChip, LoaderFamily::Other}) {
        EXPECT_LE(static_cast<std::size_t>(bootv1::applyFamily({}, family).appSize), bootv1::kLargestAppSize);
    }
    const auto path = dir_ / "firmware.bin";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;  // empty: taken
    };
    const std::string p = path.string();
    const Case cases[] = {
        {"missing", [] {}, "open " + p + ": No such file or directory"},
        {"empty", [&] { writeImage({}); }, p + " holds 0 bytes, too few for an image"},
        {"shorter than the identity", [&] { writeImage(Bytes(0x15, 1)); }, p + " holds 21 bytes, too few for an image"},
        {"the identity alone", [&] { writeImage(Bytes(0x16, 1)); }, ""},
        {"the largest application area", [&] { writeImage(Bytes(0xB000, 1)); }, ""},
        {"one byte more", [&] { writeImage(Bytes(0xB001, 1)); }, p + " holds 45057 bytes, more than a boot loader takes"},
        {"a folder", [&] { std::filesystem::create_directory(path); }, "read " + p + ": Is a directory"},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "read " + p + ": not a regular file"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
         "read " + p + ": not a regular file"},
        {"a link to an image", [&] {
             writeImage(Bytes(0x100, 1), "real.bin");
             std::filesystem::create_symlink(dir_ / "real.bin", path);
         }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        c.make();
        const auto r = bootv1::readImageFile(path);
        EXPECT_EQ(r.error(), c.error);
        if (r) {
            EXPECT_EQ(r->size(), std::filesystem::file_size(path));
        }
    }
}

TEST_F(LoaderTest, IdentityOfTheStoredApplicationByFamily) {
    struct Case {
        const char* name;
        Family family;
        std::vector<std::pair<std::size_t, Bytes>> content;
        std::uint32_t fwid;
        std::uint16_t fwVersion;
    };
    const Case cases[] = {
        {"mouse chip", Family::MouseChip, {{0x10, {0x43, 0x02, 0x71, 0x00, 0x03, 0x02}}}, 0x00710243, 0x0302},
        {"receiver chip", Family::ReceiverChip, {{0x10, {0x01, 0x00, 0x27, 0x00, 0x01, 0x05}}}, 0x00270001, 0x0105},
        {"silent", Family::Silent, {{0x10, {0x00, 0x71, 0x02, 0x43, 0x03, 0x02}}}, 0x00710243, 0x0302},
        {"0x96 block", Family::Chip96, {{0x6FF0, {0x06, 0x00, 0x96, 0x00, 0x03, 0x02}}}, 0x960006, 0x0302},
        {"0x96 signatures", Family::Chip96,
         {{0x01C0, {0xFF, 0x15, 0x48, 0x31, 0x00, 0x4C}}, {0x0D80, {0xED, 0xE7, 0xF2, 0xE7, 0x41, 0x0D, 0x30, 0x28}}},
         0x960007, 0x0402},
        {"no known family", Family::Other, {{0x10, {0x43, 0x02, 0x71, 0x00, 0x03, 0x02}}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        plug(bl::Options::forFamily(c.family));
        loader_->withFirmware([&](auto& fw) {
            for (const auto& [at, bytes] : c.content) fw.flash().load(at, bytes);
        });
        const auto info = device_->GetDeviceInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->FWID, c.fwid);
        EXPECT_EQ(info->FWVersion, c.fwVersion);
    }
}

// Flash reads compare only the frame and code of the reply: a loader that does not echo the
// address is still identified, flashed and read back, for every family.
TEST_F(LoaderTest, ALoaderThatDoesNotEchoTheReadAddressIsIdentifiedAndFlashed) {
    for (Family f : {Family::MouseChip, Family::ReceiverChip, Family::Chip96, Family::Silent}) {
        SCOPED_TRACE(static_cast<int>(f));
        startCase();
        auto options = bl::Options::forFamily(f);
        options.echoReadAddress = false;
        plug(options, image(f, 0x400, 0x0302, 1));
        const auto info = device_->GetDeviceInfo();
        ASSERT_TRUE(info);
        if (f != Family::Chip96) {
            EXPECT_EQ(info->FWID, kAppFWID);
        }
        const Bytes img = image(f, 0x800);
        ASSERT_TRUE(device_->UpgradeFireware(writeImage(img), nullptr));
        EXPECT_EQ(flash(0, img.size()), img);
        EXPECT_TRUE(started());
        EXPECT_TRUE(errors().empty()) << errors().front();
    }
}

TEST_F(LoaderTest, OneLostIdentityReplyDoesNotMakeALoaderSilent) {
    plug(bl::Options::forFamily(Family::MouseChip));
    hidsim::bus().setFault("loader", {.kind = hidsim::Fault::Kind::NoReply, .count = 1});
    ASSERT_TRUE(device_->UpgradeFireware(writeImage(image(Family::MouseChip, 0x400)), nullptr));
    EXPECT_EQ(counters().begins, 1u);
    EXPECT_EQ(counters().ends, 1u);
    EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(LoaderTest, ASilentLoaderIsAskedForItsIdentityThreeTimes) {
    plug(bl::Options::forFamily(Family::Silent));
    ASSERT_TRUE(device_->UpgradeFireware(writeImage(image(Family::Silent, 0x400)), nullptr));
    EXPECT_EQ(counters().identities, 3u);
    EXPECT_EQ(device_->geometry(), (bootv1::Geometry{0, 0xB000, 0x100, false, false}));
}

TEST_F(LoaderTest, GeometryIsSetAnewOnEveryUpgrade) {
    plug(bl::Options::forFamily(Family::MouseChip));
    ASSERT_TRUE(device_->UpgradeFireware(writeImage(image(Family::MouseChip, 0x400)), nullptr));
    EXPECT_EQ(device_->geometry().flashSize, 0xC800);

    // The loader has left for the application: a handle that reaches nothing is not a loader
    // that never answers, and nothing of the last run is kept.
    EXPECT_FALSE(device_->UpgradeFireware(writeImage(image(Family::MouseChip, 0x400)), nullptr));
    EXPECT_EQ(device_->geometry(), bootv1::Geometry{});
    EXPECT_FALSE(device_->GetDeviceInfo());

    // Back as a loader whose answer names no known family.
    loader_->withFirmware([](auto& fw) { fw.powerCycle(); });
    hidsim::bus().plug("loader");
    open();
    hidsim::bus().setFault("loader", {.kind = hidsim::Fault::Kind::WrongEcho, .count = -1, .byteIndex = 4});
    const auto commits = counters().commits;
    EXPECT_FALSE(device_->UpgradeFireware(writeImage(image(Family::MouseChip, 0x400)), nullptr));
    EXPECT_EQ(device_->geometry(), bootv1::Geometry{});
    EXPECT_EQ(counters().commits, commits);
}

TEST_F(LoaderTest, ALoaderAnsweringSomethingElseIsNotTakenForSilent) {
    plug(bl::Options::forFamily(Family::MouseChip));
    // Every identity reply comes back under another command code.
    hidsim::bus().setFault("loader", {.kind = hidsim::Fault::Kind::WrongEcho, .count = -1, .byteIndex = 1});
    EXPECT_FALSE(device_->UpgradeFireware(writeImage(image(Family::MouseChip, 0x400)), nullptr));
    EXPECT_FALSE(device_->GetDeviceInfo());
    const auto codes = sentCodes();
    EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](auto x) { return x == 0x20; }));
}

// A fault in the middle of the flash: false, no 100, and a second attempt through the loader
// writes the image and starts it.
TEST_F(LoaderTest, AFailedFlashLeavesTheLoaderReadyForASecondAttempt) {
    enum class Fault { UnplugMidWrite, NoReplyMidWrite, NoReplyMidRead, BadSumAtEnd };
    for (Fault fault : {Fault::UnplugMidWrite, Fault::NoReplyMidWrite, Fault::NoReplyMidRead, Fault::BadSumAtEnd}) {
        SCOPED_TRACE(static_cast<int>(fault));
        startCase();
        plug(bl::Options::forFamily(Family::MouseChip));
        const Bytes img = image(Family::MouseChip, 0x2000);
        const std::string file = writeImage(img);
        ProgressLog log;
        log.onProgress = [&](int p) {
            if (p == 25 && fault == Fault::UnplugMidWrite)
                hidsim::bus().setFault("loader", {.kind = hidsim::Fault::Kind::UnplugAfterWrites, .writes = 5});
            if (p == 25 && fault == Fault::NoReplyMidWrite)
                hidsim::bus().setFault("loader", {.kind = hidsim::Fault::Kind::NoReply, .count = -1});
            if (p == 75 && fault == Fault::NoReplyMidRead)
                hidsim::bus().setFault("loader", {.kind = hidsim::Fault::Kind::NoReply, .count = -1});
        };
        if (fault == Fault::BadSumAtEnd) loader_->withFirmware([](auto& fw) { fw.disturbBeforeNextEnd(0xC000); });

        EXPECT_FALSE(device_->UpgradeFireware(file, &log));
        const auto v = log.values();
        EXPECT_TRUE(std::find(v.begin(), v.end(), 100) == v.end() || fault == Fault::BadSumAtEnd);
        EXPECT_FALSE(started());

        hidsim::bus().clearFaults("loader");
        if (fault == Fault::UnplugMidWrite) {
            // The chip restarts into its loader; the old handle is gone.
            loader_->withFirmware([](auto& fw) { fw.powerCycle(); });
            hidsim::bus().plug("loader");
            open();
        }
        loader_->withFirmware([](auto& fw) { fw.clearErrors(); });
        EXPECT_TRUE(device_->UpgradeFireware(file, nullptr));
        EXPECT_EQ(flash(0, img.size()), img);
        EXPECT_TRUE(started());
        EXPECT_TRUE(errors().empty()) << errors().front();
    }
}

// The manager asks a loader on each pass whether its handle still reaches it: not once it left
// the bus, even when it is back on the same path; never waiting for an upgrade that runs.
TEST_F(LoaderTest, ReachableUntilTheHandleLosesItsDevice) {
    plug(bl::Options::forFamily(Family::MouseChip));
    EXPECT_TRUE(device_->Reachable());
    EXPECT_TRUE(device_->Reachable()) << "asking costs the handle nothing";

    ProgressLog log;
    std::vector<bool> duringUpgrade;
    log.onProgress = [&](int) {
        duringUpgrade.push_back(std::async(std::launch::async, [&] { return device_->Reachable(); }).get());
    };
    EXPECT_TRUE(device_->UpgradeFireware(writeImage(image(Family::MouseChip, 0x400)), &log));
    ASSERT_FALSE(duringUpgrade.empty());
    EXPECT_TRUE(std::all_of(duringUpgrade.begin(), duringUpgrade.end(), [](bool b) { return b; }));

    loader_->withFirmware([](auto& fw) { fw.powerCycle(); });
    ASSERT_TRUE(hidsim::bus().replug("loader"));
    EXPECT_FALSE(device_->Reachable()) << "back on the same path, but this handle is dead";
    EXPECT_TRUE(device_->Close().ok());
    EXPECT_FALSE(device_->Reachable());
}

TEST_F(LoaderTest, OnlyCloseIdentityAndUpgradeAreSupported) {
    plug(bl::Options::forFamily(Family::MouseChip));
    EXPECT_EQ(device_->Start(nullptr).message(), "device not supported Start()");
    EXPECT_EQ(device_->Stop().message(), "device not supported Stop()");
    EXPECT_FALSE(device_->IsRun());
    EXPECT_FALSE(device_->SetMode(1));
    EXPECT_FALSE(device_->SetLEDEffect({}));
    EXPECT_FALSE(device_->Reset());
    EXPECT_FALSE(device_->GetDPI());
    EXPECT_FALSE(device_->GetConfigData());
    EXPECT_TRUE(sentCodes().empty());

    EXPECT_TRUE(device_->Close().ok());
    EXPECT_EQ(device_->Close().message(), "drvice already close");
    EXPECT_FALSE(device_->GetDeviceInfo());
    EXPECT_FALSE(device_->UpgradeFireware(writeImage(image(Family::MouseChip, 0x100)), nullptr));
    EXPECT_TRUE(sentCodes().empty());

    EXPECT_EQ(driver_->Info().Name, "BootV1");
    ASSERT_EQ(driver_->Info().IDTtable->size(), 1u);
    EXPECT_EQ(driver_->Info().IDTtable->front().ProductID, 0x001B);
    EXPECT_EQ(driver_->Info().IDTtable->front().UsagePage, 0xFF0E);
}

}  // namespace
}  // namespace tovi::driver::testing

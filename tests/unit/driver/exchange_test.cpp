// The command exchange: the acceptance rule as byte tables, and attempts, draining and
// faults against the simulated mouse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "driver/exchange.h"
#include "driver/flash_writer.h"
#include "driver/mouse_game/mouse_game_protocol.h"
#include "tests/unit/mouse_game/mouse_fixture.h"
#include "tests/unit/support/arrivals.h"
#include "tests/unit/support/eventually.h"
#include "tests/unit/support/thread_sleeps.h"

namespace tovi::driver::testing {
namespace {

using exchange::Command;
using exchange::Framing;
using hidsim::Fault;
namespace mg = mouse_game;

// A zero-filled n-byte buffer with the listed positions set; every other byte stays 0.
std::vector<std::uint8_t> report(std::size_t n, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    std::vector<std::uint8_t> r(n, 0);
    for (auto [at, v] : bytes) r[at] = v;
    return r;
}

// One row of the acceptance table: whether reply would be taken as the answer to request under
// this framing and command.
struct AcceptCase {
    const char* name;
    Framing framing;
    Command command;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
    bool accepted;
};

// A 16-bit-address flash write at 0x1234, length 0, guard, sum 0xBEEF.
const auto kWriteReq = report(32, {{0, 0x0E}, {1, 0x10}, {2, 0x34}, {3, 0x12}, {5, 0xA5}, {6, 0xEF}, {7, 0xBE}});
// An erase of bank 5, with its complement 0xFA in byte 3, which the rule does not compare.
const auto kEraseReq = report(32, {{0, 0x0E}, {1, 0x13}, {2, 0x05}, {3, 0xFA}, {4, 0x5A}, {5, 0xC3}});
// A FIFO write of two data bytes, 0xAA and 0xBB, at offset 28.
const auto kFifoReq = report(32, {{0, 0x0E}, {1, 0x11}, {2, 28}, {3, 2}, {4, 0xAA}, {5, 0xBB}});
// A loader framing whose requests are 33 bytes starting 00 0E. Request bytes therefore sit one
// place later than in the 32-byte reply they are compared with.
constexpr Framing kBoot{{0x00, 0x0E}, 2, 33, 32, 1, 100, 1};

// The rows pin the rule. A reply must carry the request's report ID and code, and a flash write
// also needs its address echoed and exactly 1 in byte 5, while its sum is ignored. An erase
// compares the bank and needs byte 4 at 1, withEcho(6) extends the compare over the FIFO data, and
// a plain state read compares only bytes 0 and 1. An all-zero or short reply fails.
TEST(Exchange, AcceptanceRuleTable) {
    const std::vector<AcceptCase> cases = {
        {"flash write echoed with status 1", mg::kFraming, mg::cmd::WriteFlash, kWriteReq,
         report(32, {{0, 0x0E}, {1, 0x10}, {2, 0x34}, {3, 0x12}, {5, 1}}), true},
        {"flash write echoed with status 0", mg::kFraming, mg::cmd::WriteFlash, kWriteReq,
         report(32, {{0, 0x0E}, {1, 0x10}, {2, 0x34}, {3, 0x12}, {5, 0}}), false},
        {"flash write with status 2", mg::kFraming, mg::cmd::WriteFlash, kWriteReq,
         report(32, {{0, 0x0E}, {1, 0x10}, {2, 0x34}, {3, 0x12}, {5, 2}}), false},
        {"flash write, address byte differs", mg::kFraming, mg::cmd::WriteFlash, kWriteReq,
         report(32, {{0, 0x0E}, {1, 0x10}, {2, 0x35}, {3, 0x12}, {5, 1}}), false},
        {"flash write, sum bytes not compared", mg::kFraming, mg::cmd::WriteFlash, kWriteReq,
         report(32, {{0, 0x0E}, {1, 0x10}, {2, 0x34}, {3, 0x12}, {5, 1}, {6, 0x99}}), true},
        {"erase: complement byte not compared", mg::kFraming, mg::cmd::EraseFlash, kEraseReq,
         report(32, {{0, 0x0E}, {1, 0x13}, {2, 0x05}, {3, 0x00}, {4, 1}}), true},
        {"erase: bank differs", mg::kFraming, mg::cmd::EraseFlash, kEraseReq,
         report(32, {{0, 0x0E}, {1, 0x13}, {2, 0x06}, {4, 1}}), false},
        {"erase: status 0", mg::kFraming, mg::cmd::EraseFlash, kEraseReq,
         report(32, {{0, 0x0E}, {1, 0x13}, {2, 0x05}, {4, 0}}), false},
        {"FIFO: header and data echoed", mg::kFraming, mg::cmd::WriteFIFO.withEcho(6), kFifoReq,
         report(32, {{0, 0x0E}, {1, 0x11}, {2, 28}, {3, 2}, {4, 0xAA}, {5, 0xBB}}), true},
        {"FIFO: one data byte differs", mg::kFraming, mg::cmd::WriteFIFO.withEcho(6), kFifoReq,
         report(32, {{0, 0x0E}, {1, 0x11}, {2, 28}, {3, 2}, {4, 0xAA}, {5, 0xBA}}), false},
        {"state read: another command's reply", mg::kFraming, mg::cmd::DeviceInfo,
         report(32, {{0, 0x0E}, {1, 0x20}}), report(32, {{0, 0x0E}, {1, 0x21}}), false},
        {"state read: wrong report ID", mg::kFraming, mg::cmd::DeviceInfo,
         report(32, {{0, 0x0E}, {1, 0x20}}), report(32, {{0, 0x0D}, {1, 0x20}}), false},
        {"time-out leaves the buffer zero", mg::kFraming, mg::cmd::DeviceInfo,
         report(32, {{0, 0x0E}, {1, 0x20}}), report(32, {}), false},
        {"state read: only two bytes compared", mg::kFraming, mg::cmd::DeviceInfo,
         report(32, {{0, 0x0E}, {1, 0x20}, {2, 0x22}}), report(32, {{0, 0x0E}, {1, 0x20}, {2, 0x01}}), true},
        {"boot: status 1", mg::kFraming, mg::cmd::Boot, report(32, {{0, 0x0E}, {1, 0x1E}, {2, 0x42}}),
         report(32, {{0, 0x0E}, {1, 0x1E}, {2, 1}}), true},
        {"boot: status 0", mg::kFraming, mg::cmd::Boot, report(32, {{0, 0x0E}, {1, 0x1E}, {2, 0x42}}),
         report(32, {{0, 0x0E}, {1, 0x1E}, {2, 0}}), false},
        {"short reply cannot echo", mg::kFraming, mg::cmd::ReadFlash, kWriteReq, report(3, {{0, 0x0E}, {1, 0x12}}), false},
        {"loader: reply compared from request byte 1", kBoot, Command{0x12, 2},
         report(33, {{1, 0x0E}, {2, 0x12}, {3, 0x40}}), report(32, {{0, 0x0E}, {1, 0x12}, {2, 0x99}}), true},
        {"loader: leave needs byte 2 = 1", kBoot, Command{0x1E, 2, 2},
         report(33, {{1, 0x0E}, {2, 0x1E}}), report(32, {{0, 0x0E}, {1, 0x1E}, {2, 0}}), false},
    };
    for (const auto& c : cases) {
        // The flash write's request carries its own code; re-stamp the table's requests.
        EXPECT_EQ(exchange::accepts(c.framing, c.command, c.request, c.reply), c.accepted)
            << c.name << "\n request " << hex(c.request) << "\n reply   " << hex(c.reply);
    }
}

// Parameters land at their offsets in a 32-byte zero-filled buffer. le16 puts the low byte first,
// so 0xBEEF at offset 30 gives EF BE.
TEST(Exchange, RequestIsZeroFilledAndRefusesBytesPastItsEnd) {
    exchange::Request req(mg::kFraming, mg::cmd::DeviceInfo);
    req.u8(2, 0x21).le16(30, 0xBEEF);
    ASSERT_TRUE(req.valid());
    EXPECT_EQ(hex(req.data()), hex(report(32, {{0, 0x0E}, {1, 0x20}, {2, 0x21}, {30, 0xEF}, {31, 0xBE}})));

    exchange::Request past(mg::kFraming, mg::cmd::DeviceInfo);
    // le16 at offset 31 would need byte 32, one past the end, so the request becomes invalid
    // rather than truncated.
    past.le16(31, 1);
    EXPECT_FALSE(past.valid());
    exchange::Request overHeader(mg::kFraming, mg::cmd::DeviceInfo);
    overHeader.u8(1, 0x21);
    EXPECT_FALSE(overHeader.valid()) << "parameters cannot overwrite the code";

    // Under the loader framing the same code moves to byte 2, behind 00 0E, and the buffer is 33
    // bytes.
    exchange::Request loader(kBoot, Command{0x20, 2});
    EXPECT_EQ(hex(loader.data().first(3)), "00 0e 20");
    EXPECT_EQ(loader.data().size(), 33u);
}

// ---- attempts against the simulated mouse ----

struct AttemptCase {
    // answered says whether CMD_GetModelInfo returns info, and writes counts the 0x21 requests on
    // the bus.
    const char* name;
    Fault fault;
    bool answered;
    std::size_t writes;
};

// The reader has the reply in hand but has not handed it over yet when the command's time-out
// ends (its thread was held up): the reply is still the command's. The reader's steps are
// played by hand, each once the command's thread has gone to sleep where the step needs it.
TEST(Exchange, AReplyStillBeingHandedOverAtTheTimeOutIsTaken) {
    using namespace std::chrono_literals;
    // The mailbox is driven by hand: readerStarted, then readBegins, readReturned, offer and
    // readDone play the reader's steps one at a time.
    exchange::Mailbox mailbox;
    mailbox.readerStarted();
    const exchange::Request request(mg::kFraming, Command{0x21, 2});
    const auto reply = report(32, {{0, 0x0E}, {1, 0x21}, {2, 7}});
    mailbox.readBegins();  // a read is waiting on the device as the command starts
    // The expectation is registered while a read is already pending, which is the state where a
    // reply's hand-over can straddle the time-out.
    exchange::Mailbox::Expectation expected(mailbox, request);
    const pid_t command = test::currentThreadId();
    // Stays -1 until the command thread records its sleep count just before await, giving the
    // reader a baseline from which to detect the wait.
    std::atomic<std::int64_t> sleepsBeforeWait{-1};
    std::thread reader([&] {
        std::uint64_t sleeps = 0;
        const auto commandSleptAgain = [&] { return test::sleepsAgain(command, sleeps); };
        EXPECT_TRUE(test::eventually([&] { return sleepsBeforeWait >= 0; }));
        sleeps = static_cast<std::uint64_t>(sleepsBeforeWait.load());
        // A sleep past that baseline means await has started waiting.
        EXPECT_TRUE(commandSleptAgain()) << "the command waits";
        sleeps = test::threadSleeps(command);
        mailbox.readReturned();  // that read brings nothing
        mailbox.readDone();      // (which wakes the command, and it waits on)
        EXPECT_TRUE(commandSleptAgain());
        mailbox.readBegins();  // the next one brings the reply ...
        mailbox.readReturned();
        // ... and the reader is held up past the time-out: the command's thread, which nothing
        // wakes now but its time-out, has woken and gone to sleep again.
        sleeps = test::threadSleeps(command);
        EXPECT_TRUE(commandSleptAgain()) << "the time-out ended";
        // offer still returns true after the time-out, because the expectation stays open while a
        // returned read is being handed over.
        EXPECT_TRUE(mailbox.offer(reply));
        mailbox.readDone();
    });
    // Read right before await, so every later sleep of this thread happens inside await.
    sleepsBeforeWait = static_cast<std::int64_t>(test::threadSleeps(command));
    // Long enough that the reader, once it has seen the command wait, is not held up by its
    // own thread's scheduling past both of the wait's time-outs.
    const auto got = expected.await(1s);
    reader.join();
    ASSERT_TRUE(got) << "counted as a time-out";
    EXPECT_EQ(*got, reply);
}

// Each case starts with fresh faults and a fresh trace, and the writes column counts attempts,
// three at most. For example, NoReply with count 2 leaves the first two attempts unanswered, and
// the third takes the reply: three writes.
TEST_F(SimMouse, AttemptsPerFault) {
    const std::vector<AttemptCase> cases = {
        {"no fault", {.kind = Fault::Kind::NoReply, .count = 0}, true, 1},
        {"never answered", {.kind = Fault::Kind::NoReply}, false, 3},
        {"answered at the third attempt", {.kind = Fault::Kind::NoReply, .count = 2}, true, 3},
        {"bad echo once", {.kind = Fault::Kind::WrongEcho, .count = 1}, true, 2},
        {"bad echo always", {.kind = Fault::Kind::WrongEcho}, false, 3},
        {"wrong report ID always", {.kind = Fault::Kind::WrongEcho, .byteIndex = 0}, false, 3},
        {"write fails twice", {.kind = Fault::Kind::WriteError, .count = 2}, true, 3},
        // A failing handle already fails the drain before the write: nothing is sent.
        {"read fails always", {.kind = Fault::Kind::ReadError}, false, 0},
        {"read fails once", {.kind = Fault::Kind::ReadError, .count = 1}, true, 1},
    };
    auto h = openHandle();
    for (const auto& c : cases) {
        hidsim::bus().clearFaults("mouse");
        // Count 0 marks the fault-free row, which sets no fault at all.
        if (c.fault.count != 0) hidsim::bus().setFault("mouse", c.fault);
        clearTrace();
        auto info = driver_->CMD_GetModelInfo(h);
        EXPECT_EQ(info != nullptr, c.answered) << c.name;
        EXPECT_EQ(count(0x21), c.writes) << c.name;
        if (info) {
            // Whichever attempt is answered, the model info decodes the same way.
            EXPECT_EQ(info->FWID, 0x00710243u) << c.name;
            EXPECT_EQ(info->FWVersion, 0x0302) << c.name;
        }
    }
}

// Status 0 counts as a rejected reply and is retried. Two zero replies followed by a good one
// succeed in three writes, while zero every time fails after the same three.
TEST_F(SimMouse, StatusZeroIsRetriedThenFails) {
    auto h = openHandle();
    hidsim::bus().setFault("mouse", {.kind = Fault::Kind::StatusZero, .count = 2});
    EXPECT_TRUE(driver_->CMD_EraseFlash(h, 40)) << "third attempt has status 1";
    EXPECT_EQ(count(0x13), 3u);

    clearTrace();
    hidsim::bus().setFault("mouse", {.kind = Fault::Kind::StatusZero});
    EXPECT_FALSE(driver_->CMD_EraseFlash(h, 40));
    EXPECT_EQ(count(0x13), 3u);
}

TEST_F(SimMouse, FlashWriteWithStatusZeroIsRetriedThenFalse) {
    auto h = openHandle();
    // The erase and the FIFO fill must succeed first, so that only the flash write meets the
    // fault.
    ASSERT_TRUE(driver_->CMD_EraseFlash(h, 0x30));
    const std::vector<std::uint8_t> piece(256, 0x42);
    ASSERT_TRUE(driver_->WriteFIFO(h, piece));
    clearTrace();
    hidsim::bus().setFault("mouse", {.kind = Fault::Kind::StatusZero});
    // The write targets 0x3000 with the 16-bit checksum of the 256 bytes just sent through the
    // FIFO.
    EXPECT_FALSE(driver_->CMD_WriteFlash(h, 0x3000, 0, flash::calcChecksum16(piece)));
    EXPECT_EQ(count(0x10), 3u);
    // The fault and the firmware's recorded errors are cleared, so nothing from this failure is
    // left behind.
    hidsim::bus().clearFaults("mouse");
    firmware([](auto& fw) { fw.clearErrors(); });
}

TEST_F(SimMouse, LateRepliesOfAnEarlierCommandAreNotTakenAsTheAnswer) {
    auto h = openHandle();
    // The replies are held on the bus until all three attempts have timed out.
    hidsim::bus().hold("mouse", hidsim::Bus::HoldPoint::Reports);
    // All three attempts time out with nothing to take, so the call returns null.
    EXPECT_EQ(driver_->CMD_GetModelInfo(h), nullptr);
    EXPECT_EQ(count(0x21), 3u);
    // Releasing delivers the three held replies; they arrive late and sit unread on the handle.
    EXPECT_EQ(hidsim::bus().release("mouse"), 3u);
    EXPECT_EQ(test::arrivals(vendorRecord()->Path), 3u) << "the three late model replies wait to be read";

    clearTrace();
    // The next command drains the waiting model replies before writing, then takes its own reply
    // on the first attempt.
    auto info = driver_->CMD_GetDeviceInfo(h, 0, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(count(0x20), 1u) << "the waiting replies were drained, not spent as attempts";
}

TEST_F(SimMouse, APushedStateReportWaitingIsNotTakenAsTheAnswer) {
    auto h = openHandle();
    ASSERT_TRUE(mouse_->userSelectMode(2));  // pushes a 0x20 report saying mode 2
    // Changing the firmware directly pushes nothing, so mode 3 can only come from the reply to
    // this read, not from the waiting report that says 2.
    firmware([](auto& fw) { fw.settings().mode = 3; });
    auto info = driver_->CMD_GetDeviceInfo(h, 0, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Mode, 3) << "answered by the pushed report instead of the reply";
}

// Reset is sent without waiting for a reply. Under NoReply it still succeeds with one write, two
// write errors cost three writes, and constant write errors fail after three.
TEST_F(SimMouse, ResetIsWrittenUntilOneWriteSucceedsAndNeverRead) {
    auto h = openHandle();
    hidsim::bus().setFault("mouse", {.kind = Fault::Kind::NoReply});
    EXPECT_TRUE(driver_->CMD_Reset(h));
    EXPECT_EQ(count(0x1F), 1u);

    clearTrace();
    hidsim::bus().setFault("mouse", {.kind = Fault::Kind::WriteError, .count = 2});
    EXPECT_TRUE(driver_->CMD_Reset(h));
    EXPECT_EQ(count(0x1F), 3u);

    clearTrace();
    hidsim::bus().setFault("mouse", {.kind = Fault::Kind::WriteError});
    EXPECT_FALSE(driver_->CMD_Reset(h));
    EXPECT_EQ(count(0x1F), 3u);
    // Two resets reached the firmware, from the first two calls; the third call never got a write
    // through.
    EXPECT_EQ(firmware([](auto& fw) { return fw.resets(); }), 2u);
}

}  // namespace
}  // namespace tovi::driver::testing

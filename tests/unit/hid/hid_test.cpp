// The HID access layer over the simulated bus.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/unit/hid/sim_fixture.h"
#include "tests/unit/support/thread_sleeps.h"

namespace tovi::driver::testing {
namespace {

using hidsim::Fault;

// Records come in the order devices joined the bus, then collection order within each: the echo
// device's two collections first, then the one collection of "second".
TEST_F(SimBus, EnumerateGivesOneRecordPerCollectionInBusOrder) {
  // Non-ASCII manufacturer and product strings check that text reaches the records unchanged.
  auto other = std::make_shared<hidsim::EchoDevice>(
      hidsim::Identity{0x32C2, 0x00EC, 0x0203, "S-2", "Maker \u00c9", "Gr\u00fc\u00dfe \u2122 \U0001F5B1"},
      std::vector<hidsim::Collection>{{0xFF0E, 2, 3, ""}});
  // Uses the same vendor and product ids as echo, so one enumerate call finds both devices.
  ASSERT_TRUE(hidsim::bus().add("second", other));

  const auto found = hid::enumerate(0x32C2, 0x00EC);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Path, "sim/echo/0");
  EXPECT_EQ(found[0].UsagePage, 0xFF0F);
  EXPECT_EQ(found[0].Usage, 1);
  EXPECT_EQ(found[0].Interface, 1);
  EXPECT_EQ(found[0].Serial, "ECHO0001");
  EXPECT_EQ(found[0].Manufacturer, "Tovi Sim");
  EXPECT_EQ(found[0].Product, "Echo Device");
  EXPECT_EQ(found[0].Release, 0x0100);
  EXPECT_EQ(found[1].Path, "sim/echo/1");
  EXPECT_EQ(found[1].Interface, 0);
  EXPECT_EQ(found[2].Path, "sim/second/0");
  EXPECT_EQ(found[2].Release, 0x0203);
  EXPECT_EQ(found[2].Manufacturer, "Maker \u00c9");
  EXPECT_EQ(found[2].Product, "Gr\u00fc\u00dfe \u2122 \U0001F5B1");
}

TEST_F(SimBus, EnumerateMatchesVendorAndProductOnly) {
  // A difference in either id alone excludes the device.
  EXPECT_TRUE(hid::enumerate(0x32C2, 0x0024).empty());
  EXPECT_TRUE(hid::enumerate(0x1234, 0x00EC).empty());
  // An unplugged device gives no records; plugging it back restores both collections.
  hidsim::bus().unplug("echo");
  EXPECT_TRUE(hid::enumerate(0x32C2, 0x00EC).empty());
  hidsim::bus().plug("echo");
  EXPECT_EQ(hid::enumerate(0x32C2, 0x00EC).size(), 2u);
}

TEST_F(SimBus, OpenFailuresGiveTheOpenError) {
  HIDDeviceInfo missing;
  // A path that no device on the bus answers to.
  missing.Path = "sim/nothing/0";
  auto r = hid::open(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "hidapi: failed to open device");

  // count 1 makes only the next open fail; the open after it succeeds.
  hidsim::bus().setFault("echo", {.kind = Fault::Kind::OpenError, .count = 1});
  const auto found = hid::enumerate(0x32C2, 0x00EC);
  r = hid::open(found[0]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "hidapi: failed to open device");
  EXPECT_TRUE(hid::open(found[0]).ok()) << "the fault struck once only";
}

TEST_F(SimBus, WriteThenReadGetsTheReplyAndTimesOutWithoutOne) {
  HidDevice dev = openEcho();
  const auto request = command(0x42);
  // The write reports the full 32-byte report command() builds.
  auto w = dev.write(request);
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w.value(), 32u);

  // Prefilled with 0xAA, so bytes the read did not fill would show up in the comparison.
  std::vector<uint8_t> reply(32, 0xAA);
  auto r = dev.readTimeout(reply, 100);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), 32u);
  EXPECT_EQ(reply, request);

  // After one echo the queue is empty: a timeout is a success with 0 bytes, not an error, and
  // timeout 0 returns at once.
  r = dev.readTimeout(reply, 50);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 0u);
  r = dev.readTimeout(reply, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 0u);
}

TEST_F(SimBus, ShortBufferTakesTheReportsFirstBytes) {
  HidDevice dev = openEcho();
  ASSERT_TRUE(dev.write(command(0x10)).ok());
  std::vector<uint8_t> small(4, 0);
  // Only the first four bytes of the 32-byte echo are copied into the small buffer.
  auto r = dev.readTimeout(small, 100);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 4u);
  EXPECT_EQ(small, (std::vector<uint8_t>{0x0E, 0x10, 0x01, 0x00}));
  r = dev.readTimeout(small, 0);
  EXPECT_EQ(r.value(), 0u) << "the rest of the report is gone, as with hidraw";
}

TEST_F(SimBus, EmptyWriteSendsNothingAndSucceeds) {
  HidDevice dev = openEcho();
  // An empty report never reaches the bus: the trace stays empty and 0 bytes are reported.
  auto w = dev.write({});
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.value(), 0u);
  EXPECT_TRUE(hidsim::bus().trace().empty());
}

TEST_F(SimBus, ClosedHandleRefusesEverything) {
  HidDevice dev = openEcho();
  dev.close();
  dev.close();  // again: nothing happens
  EXPECT_FALSE(dev.isOpen());
  std::vector<uint8_t> buf(32);
  // Even an empty write on a closed handle is refused, and lastError stays empty because no hidapi
  // call was made.
  EXPECT_EQ(dev.write(command(1)).error(), "hid: device closed");
  EXPECT_EQ(dev.write({}).error(), "hid: device closed");
  EXPECT_EQ(dev.readTimeout(buf, 10).error(), "hid: device closed");
  EXPECT_EQ(dev.lastError(), "");

  // A default-constructed handle behaves as a closed one.
  HidDevice never;
  EXPECT_EQ(never.write(command(1)).error(), "hid: device closed");

  HidDevice a = openEcho();
  // The move leaves the source closed and the target owning the open handle.
  HidDevice b = std::move(a);
  EXPECT_FALSE(a.isOpen());  // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
  EXPECT_EQ(a.readTimeout(buf, 0).error(), "hid: device closed");
  EXPECT_TRUE(b.write(command(2)).ok());
  // Assigning an empty handle closes the one b held; the bus then counts no open handles.
  b = HidDevice{};
  EXPECT_EQ(hidsim::bus().list()[0].openHandles, 0) << "assignment closed the old handle";
}

TEST_F(SimBus, DestroyingTheHandleClosesIt) {
  { HidDevice dev = openEcho(); }
  EXPECT_EQ(hidsim::bus().list()[0].openHandles, 0);
}

TEST_F(SimBus, UnplugFailsABlockedReadAtOnce) {
  HidDevice dev = openEcho();
  // Preset to 99 so that a read that never returned would not pass as a failure.
  Result<size_t> r = size_t{99};
  std::atomic<pid_t> tid{0};
  std::uint64_t sleeps = 0;  // the reader's, before its read; published with tid
  std::thread reader([&] {
    std::vector<uint8_t> buf(32);
    // The baseline is taken before tid is published; the atomic store of tid orders it, so once
    // the main thread sees tid, sleeps holds the baseline.
    sleeps = test::threadSleeps(test::currentThreadId());
    tid = test::currentThreadId();
    // A timeout of -1 blocks until data arrives or the device goes away.
    r = dev.readTimeout(buf, -1);  // would wait for ever
  });
  // The read is blocked once the reader's thread has gone to sleep since it began it.
  EXPECT_TRUE(test::eventually([&] { return tid != 0; }) && test::sleepsAgain(tid, sleeps));
  // The unplug alone must wake the blocked read; the join would hang otherwise.
  hidsim::bus().unplug("echo");
  reader.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "hidapi: device disconnected");

  EXPECT_EQ(dev.write(command(1)).error(), "hidapi: device disconnected");
  hidsim::bus().plug("echo");
  // Plugging back does not revive the old handle; only a new open works again.
  EXPECT_FALSE(dev.write(command(1)).ok()) << "a handle from before the unplug stays dead";
  HidDevice fresh = openEcho();
  EXPECT_TRUE(fresh.write(command(1)).ok());
}

// Each fault as the HID layer sees it: what the write and the following read give.
struct FaultCase {
  const char* name;
  Fault fault;
  bool writeOK;
  const char* writeError;
  bool readOK;
  const char* readError;
  size_t readLength;
  int changedByte;  // -1: the reply is the echo; else this byte differs
  uint8_t changedTo;
};

// Lets gtest print the case by its name instead of by its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public SimBus, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, StrikesOnceThenTheDeviceAnswersAgain) {
  const FaultCase& c = GetParam();
  HidDevice dev = openEcho();
  ASSERT_TRUE(hidsim::bus().setFault("echo", c.fault));
  const auto request = command(0x21);
  // Taken before the write, so the late reply's delay is measured from the write onward.
  const auto start = std::chrono::steady_clock::now();
  auto w = dev.write(request);
  EXPECT_EQ(w.ok(), c.writeOK);
  if (!c.writeOK) {
    EXPECT_EQ(w.error(), c.writeError);
  }

  std::vector<uint8_t> reply(32, 0);
  if (c.fault.kind == Fault::Kind::LateReply) {
    // Readable no sooner than its delay (scaled) after the write: whatever read comes before,
    // however slowly the machine runs, gets nothing. Then it comes, unchanged.
    ASSERT_EQ(dev.readTimeout(reply, 300000).value(), 32u);
    // The delay is scaled by the bus's time scale; with a scale of 1, the 3000 ms case must take
    // at least 3 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::milliseconds(c.fault.delayMs) * hidsim::bus().timeScale()));
    EXPECT_EQ(reply, request);
  } else {
    auto r = dev.readTimeout(reply, 100);
    ASSERT_EQ(r.ok(), c.readOK) << r.error();
    if (!c.readOK) {
      EXPECT_EQ(r.error(), c.readError);
    } else {
      EXPECT_EQ(r.value(), c.readLength);
      auto expected = request;
      // wrongEcho turns byte 1 into 0xDE, statusZero clears byte 2, and statusZero with byteIndex
      // 0 clears byte 0.
      if (c.changedByte >= 0) expected[static_cast<size_t>(c.changedByte)] = c.changedTo;
      // With readLength 0 nothing was read, so the buffer's contents are not checked.
      if (c.readLength > 0) {
        EXPECT_EQ(reply, expected);
      }
    }
  }

  // The fault had count 1: the next exchange is clean once what is still queued (a reply the
  // failed read left) has been read.
  while (dev.readTimeout(reply, 0).value() > 0) {
  }
  // A fresh command that differs from 0x21, so an echo left from the faulty exchange cannot pass
  // as its reply.
  ASSERT_TRUE(dev.write(command(0x22)).ok());
  std::fill(reply.begin(), reply.end(), 0);
  auto again = dev.readTimeout(reply, 100);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(reply, command(0x22));
}

// Test names come from each case's name; the error texts are hidapi's text with a "hidapi: "
// prefix, "unknown failure" when the text is empty, and "simulated I/O error" for a write error
// whose text is not given.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"noReply", {.kind = Fault::Kind::NoReply, .count = 1}, true, "", true, "", 0, -1, 0},
        FaultCase{"lateReply", {.kind = Fault::Kind::LateReply, .count = 1, .delayMs = 3000}, true, "", true, "", 0,
                  -1, 0},
        FaultCase{"wrongEcho", {.kind = Fault::Kind::WrongEcho, .count = 1}, true, "", true, "", 32, 1, 0xDE},
        FaultCase{"statusZero", {.kind = Fault::Kind::StatusZero, .count = 1}, true, "", true, "", 32, 2, 0},
        FaultCase{"statusZeroAtByte", {.kind = Fault::Kind::StatusZero, .count = 1, .byteIndex = 0}, true, "", true,
                  "", 32, 0, 0},
        FaultCase{"readError", {.kind = Fault::Kind::ReadError, .count = 1, .errorText = "pipe broke"}, true, "",
                  false, "hidapi: pipe broke", 0, -1, 0},
        FaultCase{"readErrorNoText", {.kind = Fault::Kind::ReadError, .count = 1, .errorText = ""}, true, "", false,
                  "hidapi: unknown failure", 0, -1, 0},
        FaultCase{"writeError", {.kind = Fault::Kind::WriteError, .count = 1}, false,
                  "hidapi: simulated I/O error", true, "", 0, -1, 0},
        FaultCase{"writeErrorNoText", {.kind = Fault::Kind::WriteError, .count = 1, .errorText = ""}, false,
                  "hidapi: unknown failure", true, "", 0, -1, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SimBus, LateReplyArrivesWithinALongerTimeOut) {
  HidDevice dev = openEcho();
  // No count is given here; only the 50 ms delay is set.
  hidsim::bus().setFault("echo", {.kind = Fault::Kind::LateReply, .delayMs = 50});
  ASSERT_TRUE(dev.write(command(0x30)).ok());
  std::vector<uint8_t> reply(32);
  auto r = dev.readTimeout(reply, 300000);  // only a hung bus reaches it
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 32u);
  EXPECT_EQ(reply, command(0x30));
}

TEST_F(SimBus, UnplugAfterWritesCutsTheDeviceOffMidOperation) {
  HidDevice dev = openEcho();
  // writes = 2: the second write still succeeds, then the device leaves the bus, so the read after
  // it fails and enumeration finds nothing.
  hidsim::bus().setFault("echo", {.kind = Fault::Kind::UnplugAfterWrites, .writes = 2});
  std::vector<uint8_t> reply(32);
  ASSERT_TRUE(dev.write(command(1)).ok());
  ASSERT_EQ(dev.readTimeout(reply, 100).value(), 32u);
  ASSERT_TRUE(dev.write(command(2)).ok()) << "the second write still reaches the device";
  auto r = dev.readTimeout(reply, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "hidapi: device disconnected");
  EXPECT_TRUE(hid::enumerate(0x32C2, 0x00EC).empty());
}

TEST_F(SimBus, LastErrorIsHidapisTextForTheHandle) {
  HidDevice dev = openEcho();
  hidsim::bus().setFault("echo", {.kind = Fault::Kind::ReadError, .count = 1, .errorText = "r\u00e9ad failed"});
  std::vector<uint8_t> buf(32);
  EXPECT_FALSE(dev.readTimeout(buf, 10).ok());
  // lastError is hidapi's text itself, without the "hidapi: " prefix the Result carries; a
  // successful call clears it.
  EXPECT_EQ(dev.lastError(), "r\u00e9ad failed");
  EXPECT_TRUE(dev.readTimeout(buf, 0).ok());
  EXPECT_EQ(dev.lastError(), "");
}

// A handle knows when a failure means the device has left the bus: hidapi's "device
// disconnected" (an unplug, or a re-enumeration on the same path) or ENODEV's text; other
// failures may pass.
TEST_F(SimBus, AHandleKnowsWhenItsDeviceIsGone) {
  struct Case {
    const char* name;
    // In that row replug stands in for a fault, showing that the same path coming back still
    // leaves the old handle gone.
    std::optional<Fault> fault;  // none: the device re-enumerates on the same path
    bool gone;
  };
  const Case cases[] = {
      {"re-enumerated", std::nullopt, true},
      {"ENODEV on write", Fault{.kind = Fault::Kind::WriteError, .count = 1, .errorText = "hid_write: No such device"},
       true},
      {"other read error", Fault{.kind = Fault::Kind::ReadError, .count = 1, .errorText = "simulated I/O error"},
       false},
      {"read error without text", Fault{.kind = Fault::Kind::ReadError, .count = 1, .errorText = ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HidDevice dev = openEcho();
    EXPECT_FALSE(dev.gone());
    // The faults rely on count 1 or on replug, so each case starts from a working device.
    if (c.fault) {
      hidsim::bus().setFault("echo", *c.fault);
    } else {
      ASSERT_TRUE(hidsim::bus().replug("echo"));
    }
    std::vector<uint8_t> buf(32);
    (void)dev.write(command(1));
    (void)dev.readTimeout(buf, 10);
    EXPECT_EQ(dev.gone(), c.gone);
    // The gone state travels with a moved handle.
    HidDevice moved = std::move(dev);
    EXPECT_EQ(moved.gone(), c.gone);
  }
}

TEST_F(SimBus, EnumerateAndOpenFromManyThreads) {
  std::vector<std::thread> threads;
  // Six threads enumerate, open, write and read 40 times each while one more thread unplugs and
  // plugs echo 20 times.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        auto found = hid::enumerate(0x32C2, 0x00EC);
        // Each step may fail because the unplugger struck in between; the thread then moves on to
        // its next round.
        if (found.empty()) continue;  // unplugged right now
        auto opened = hid::open(found[0]);
        if (!opened.ok()) continue;
        // t*40+i runs from 0 to 239, so every request byte is distinct and fits in a uint8_t.
        auto request = command(static_cast<uint8_t>(t * 40 + i));
        if (!opened.value().write(request).ok()) continue;
        std::vector<uint8_t> reply(32);
        // Another thread's handle on the same collection gets our echo too, and we its:
        // look for ours among what comes.
        for (;;) {
          auto r = opened.value().readTimeout(reply, 200);
          // A 0-byte read means the 200 ms timeout passed with nothing more queued.
          if (!r.ok() || r.value() == 0) break;  // unplugged or nothing more
          if (reply == request) break;
        }
      }
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 20; ++i) {
      hidsim::bus().unplug("echo");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      hidsim::bus().plug("echo");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (auto& t : threads) t.join();
  // Each round's handle is destroyed at the end of its iteration, so after the joins none may
  // remain open.
  EXPECT_EQ(hidsim::bus().list()[0].openHandles, 0);
}

}  // namespace
}  // namespace tovi::driver::testing

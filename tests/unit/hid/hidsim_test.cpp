// The simulated bus itself: what later firmwares and end-to-end tests rely on.
#include <gtest/gtest.h>

#include <hidapi/hidapi.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/hidsim/control.h"
#include "tests/hidsim/kinds.h"
#include "tests/hidsim/scenario.h"
#include "tests/unit/hid/sim_fixture.h"
#include "tests/unit/support/eventually.h"

namespace tovi::driver::testing {
namespace {

using nlohmann::json;

// A firmware that replies on another collection than the one written to and counts what it
// got, the way a receiver answers on its own interface.
class CrossDevice : public hidsim::Device {
public:
  // Identity and two collections on interfaces 0 and 1, both with empty paths; the rest of this
  // file shows the bus naming such collections sim/<name>/<index>.
  CrossDevice()
      : Device({0x32C2, 0x0099, 1, "X", "M", "P"}, {{0xFF0F, 1, 0, ""}, {0xFF0F, 2, 1, ""}}) {}
  std::string kind() const override { return "cross"; }
  // Counts output reports. The test reads it only after reading the reply, so the reply is already
  // out when it checks.
  int received = 0;

protected:
  // 1 - collection swaps 0 and 1, so a write on either collection is answered on the other one.
  // The count goes up before the reply is sent.
  void onOutputReport(int collection, std::span<const uint8_t> report) override {
    ++received;
    reply(1 - collection, std::vector<uint8_t>(report.begin(), report.end()));
  }
};

// First half: two handles on collection 0 each get their own copy of one reply, and a handle on
// collection 1 gets none. Second half: a reply goes to the collection the firmware names, not the
// one written to.
TEST_F(SimBus, RepliesGoToEveryHandleOfTheirCollectionOnly) {
  HidDevice a = openEcho(0);
  HidDevice b = openEcho(0);
  HidDevice other = openEcho(1);
  ASSERT_TRUE(a.write(command(5)).ok());
  std::vector<uint8_t> buf(32);
  // 32 is the full length of command(5), which the echo firmware sends back unchanged.
  EXPECT_EQ(a.readTimeout(buf, 100).value(), 32u);
  EXPECT_EQ(b.readTimeout(buf, 100).value(), 32u) << "hidraw gives every reader a copy";
  // The reply was already queued for both readers of collection 0, so 20 ms is enough to show that
  // none reached collection 1.
  EXPECT_EQ(other.readTimeout(buf, 20).value(), 0u);

  auto cross = std::make_shared<CrossDevice>();
  ASSERT_TRUE(hidsim::bus().add("cross", cross));
  // Enumeration gives one entry per collection, so the two-collection device appears twice.
  auto found = hid::enumerate(0x32C2, 0x0099);
  ASSERT_EQ(found.size(), 2u);
  // The order of found does not matter here: whichever handle is written, CrossDevice replies on
  // the other one.
  HidDevice c0 = std::move(hid::open(found[0]).value());
  HidDevice c1 = std::move(hid::open(found[1]).value());
  ASSERT_TRUE(c0.write(command(7)).ok());
  EXPECT_EQ(c1.readTimeout(buf, 100).value(), 32u);
  // A timeout of 0 polls without waiting, so this shows nothing was queued on the written
  // collection itself.
  EXPECT_EQ(c0.readTimeout(buf, 0).value(), 0u);
  EXPECT_EQ(cross->received, 1);
}

// Three reports reach one handle in the order they were sent: a bus-side push, the reply to a
// write, and a device-side push. The 3-byte pushes and the 32-byte reply tell them apart by
// length.
TEST_F(SimBus, PushedReportsAndRepliesKeepTheirOrder) {
  HidDevice dev = openEcho();
  ASSERT_TRUE(hidsim::bus().push("echo", 0, {0x0E, 0x20, 1}));
  ASSERT_TRUE(dev.write(command(9)).ok());
  // echo_->push sends from the device object itself, while bus().push looks the device up by name.
  ASSERT_TRUE(echo_->push(0, {0x0E, 0x20, 2}));
  std::vector<uint8_t> buf(32);
  ASSERT_EQ(dev.readTimeout(buf, 100).value(), 3u);
  EXPECT_EQ(buf[2], 1);
  ASSERT_EQ(dev.readTimeout(buf, 100).value(), 32u);
  // command(code) puts its code at byte 1, so buf[1] shows which write this reply answers.
  EXPECT_EQ(buf[1], 9);
  ASSERT_EQ(dev.readTimeout(buf, 100).value(), 3u);
  EXPECT_EQ(buf[2], 2);

  // Collection 2 does not exist: the echo device has collections 0 and 1 only.
  EXPECT_FALSE(hidsim::bus().push("echo", 2, {1})) << "no such collection";
  EXPECT_FALSE(hidsim::bus().push("nobody", 0, {1}));
  hidsim::bus().unplug("echo");
  // After unplug the bus still knows the name, but the device's own push is refused.
  EXPECT_FALSE(echo_->push(0, {1})) << "an unplugged device sends nothing";
}

TEST_F(SimBus, LatencyDelaysEachReport) {
  HidDevice dev = openEcho();
  hidsim::bus().setLatency(std::chrono::milliseconds(3000));  // 300 ms at the fast scale
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(dev.write(command(1)).ok());
  std::vector<uint8_t> buf(32);
  // The timeout is far longer than the latency, so the elapsed time comes from the latency alone.
  EXPECT_EQ(dev.readTimeout(buf, 300000).value(), 32u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// ---- holds: a test stops the traffic at a known point, does its steps, and lets it go ----

using Point = hidsim::Bus::HoldPoint;

// Polls the hold on the named device until exactly count calls wait at that point. It returns
// false if that never happens within eventually's limit.
bool heldAt(const std::string& name, Point point, size_t count = 1) {
  return tovi::test::eventually([&] { return hidsim::bus().holdState(name, point).held == count; });
}

// hold(name, point, n) lets n calls pass and stops the next one. Here writes 1 and 2 go through
// and are answered, and write 3 is held.
TEST_F(SimBus, AHeldWriteWaitsInsideHidWriteUntilReleased) {
  HidDevice dev = openEcho();
  ASSERT_TRUE(hidsim::bus().hold("echo", Point::Writes, 2));
  std::vector<uint8_t> buf(32);
  for (uint8_t code : {1, 2}) {
    ASSERT_TRUE(dev.write(command(code)).ok());
    ASSERT_EQ(dev.readTimeout(buf, 100).value(), 32u);
  }
  // toGo counts the passes left before the hold stops a call; after two writes none are left.
  EXPECT_EQ(hidsim::bus().holdState("echo", Point::Writes).toGo, 0);
  // The held write blocks inside hid_write, so it runs on its own thread while this thread
  // inspects the hold and releases it.
  auto third = std::async(std::launch::async, [&] { return dev.write(command(3)).ok(); });
  ASSERT_TRUE(heldAt("echo", Point::Writes));
  const auto state = hidsim::bus().holdState("echo", Point::Writes);
  EXPECT_EQ(state.path, "sim/echo/0");
  EXPECT_EQ(state.bytes, command(3));
  // Held before the firmware saw it: not traced, not answered.
  EXPECT_EQ(hidsim::bus().trace().size(), 2u);
  // readable is what a reader could take now; 0 confirms no reply was made to the held write.
  EXPECT_EQ(hidsim::bus().waiting("sim/echo/0").readable, 0u);
  // The write is still blocked after 50 ms, so the hold does not time out quickly.
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  // release returns how many held calls it let go, here the one write.
  EXPECT_EQ(hidsim::bus().release("echo"), 1u);
  EXPECT_TRUE(third.get());
  ASSERT_EQ(dev.readTimeout(buf, 100).value(), 32u);
  // The whole 32-byte buffer equals command(3): the echo firmware answers the write once it is
  // released.
  EXPECT_EQ(buf, command(3));
  EXPECT_FALSE(hidsim::bus().holdState("echo", Point::Writes).set);
  EXPECT_TRUE(dev.write(command(4)).ok()) << "released for good";
}

// A hold set anew lets the held write go and counts its passes from there: a flash stopped at
// one place and then at a later one.
TEST_F(SimBus, AHoldSetAnewLetsTheHeldWriteGoAndCountsOn) {
  // With 0 passes the very first write is held. The three writes run in a row on one thread, so
  // each waits for the one before.
  HidDevice dev = openEcho();
  ASSERT_TRUE(hidsim::bus().hold("echo", Point::Writes, 0));
  auto writes = std::async(std::launch::async, [&] {
    for (uint8_t code : {1, 2, 3}) {
      if (!dev.write(command(code)).ok()) return false;
    }
    return true;
  });
  ASSERT_TRUE(heldAt("echo", Point::Writes));
  EXPECT_EQ(hidsim::bus().holdState("echo", Point::Writes).bytes, command(1));
  // Setting the hold again frees command(1) and restarts the count. command(2) then passes and
  // command(3) is held next.
  ASSERT_TRUE(hidsim::bus().hold("echo", Point::Writes, 1));
  // The lambda captures nothing, so it names the fixture's static command through SimBus. It polls
  // because the freed writes move on another thread.
  ASSERT_TRUE(tovi::test::eventually([] {
    return hidsim::bus().holdState("echo", Point::Writes).bytes == SimBus::command(3);
  }));
  // Two entries are commands 1 and 2; command 3 is still held, and a held write is not traced.
  EXPECT_EQ(hidsim::bus().trace().size(), 2u);
  hidsim::bus().release("echo");
  EXPECT_TRUE(writes.get());
  EXPECT_EQ(hidsim::bus().trace().size(), 3u);
}

// Set by name, a hold waits for its device: the boot loader a mouse restarts as is held once
// it is on the bus.
TEST_F(SimBus, AHoldOnADeviceNotYetOnTheBusHoldsItOnceItComes) {
  // The hold is set by name before any device named later exists. It takes effect once a device of
  // that name is added.
  ASSERT_TRUE(hidsim::bus().hold("later", Point::Writes, 0));
  ASSERT_TRUE(hidsim::bus().add("later", std::make_shared<hidsim::EchoDevice>(
                                             hidsim::Identity{0x32C2, 0x00ED, 1, "", "", ""},
                                             std::vector<hidsim::Collection>{{0xFF0F, 1, 0, ""}})));
  // at(0) throws on an empty enumeration instead of indexing past the end.
  auto opened = hid::open(hid::enumerate(0x32C2, 0x00ED).at(0));
  ASSERT_TRUE(opened.ok());
  auto write = std::async(std::launch::async, [&] { return opened.value().write(command(1)).ok(); });
  ASSERT_TRUE(heldAt("later", Point::Writes));
  EXPECT_EQ(hidsim::bus().holdState("later", Point::Writes).path, "sim/later/0");
  // A hold belongs to one device name; echo stays unheld and its writes go on below.
  EXPECT_FALSE(hidsim::bus().holdState("echo", Point::Writes).set) << "other devices go on";
  HidDevice other = openEcho();
  EXPECT_TRUE(other.write(command(2)).ok());
  hidsim::bus().release("later");
  EXPECT_TRUE(write.get());
}

// Whatever takes the device away ends its holds: a held write fails as on any unplug, the device
// back is not held, and nothing waits for the bound.
TEST_F(SimBus, AnUnplugWhileHeldFailsTheHeldWriteAndEndsTheHold) {
  // Each case takes the device away differently. Only remove and reset leave no device named echo
  // behind (see the find check below).
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"unplug", [] { hidsim::bus().unplug("echo"); }},
      {"replug", [] { hidsim::bus().replug("echo"); }},
      {"remove", [] { hidsim::bus().remove("echo"); }},
      {"reset", [] { hidsim::bus().reset(); }},
  };
  for (const auto& [what, takeAway] : cases) {
    SCOPED_TRACE(what);
    // Each case starts over: the previous case changed the bus, so it is reset, made fast and
    // given a fresh echo device.
    hidsim::bus().reset();
    hidsim::bus().setFast(true);
    echo_ = std::make_shared<hidsim::EchoDevice>();
    ASSERT_TRUE(hidsim::bus().add("echo", echo_));
    HidDevice dev = openEcho();
    ASSERT_TRUE(hidsim::bus().hold("echo", Point::Writes, 0));
    // Reports are held too, so the test can check that the takeaway also ends a hold that has
    // caught nothing yet.
    ASSERT_TRUE(hidsim::bus().hold("echo", Point::Reports, 0));
    // The lambda returns the Result itself, not ok(), so the error text can be checked.
    auto write = std::async(std::launch::async, [&] { return dev.write(command(1)); });
    ASSERT_TRUE(heldAt("echo", Point::Writes));
    const auto start = std::chrono::steady_clock::now();
    takeAway();
    auto result = write.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "hidapi: device disconnected");
    // Finishing well under half of kLongestHold shows the takeaway ended the write, not the bound
    // that ends any hold.
    EXPECT_LT(std::chrono::steady_clock::now() - start, hidsim::Bus::kLongestHold / 2);
    for (auto point : {Point::Writes, Point::Reports}) EXPECT_FALSE(hidsim::bus().holdState("echo", point).set);

    // After remove or reset the device is gone, so there is nothing to plug back.
    if (hidsim::bus().find("echo") == nullptr) continue;
    hidsim::bus().plug("echo");
    HidDevice again = openEcho();
    ASSERT_TRUE(again.write(command(2)).ok());
    std::vector<uint8_t> buf(32);
    EXPECT_EQ(again.readTimeout(buf, 100).value(), 32u) << "the device back is not held";
  }
}

// What the device sends after the hold stays queued, unread and in its order, for as long as
// the test wants: a reply late past any time-out, and no time-out that must be long enough.
TEST_F(SimBus, HeldReportsStayUnreadInTheirOrderUntilReleased) {
  HidDevice dev = openEcho();
  // One report passes: the reply to command(1). Every report after it is held: the push and the
  // reply to command(2).
  ASSERT_TRUE(hidsim::bus().hold("echo", Point::Reports, 1));
  std::vector<uint8_t> buf(32);
  ASSERT_TRUE(dev.write(command(1)).ok());
  ASSERT_TRUE(hidsim::bus().push("echo", 0, {0x0E, 0x20, 7}));
  ASSERT_TRUE(dev.write(command(2)).ok());
  // readable counts reports a reader can take now; coming counts those held behind the hold,
  // queued but not yet readable.
  const auto waiting = hidsim::bus().waiting("sim/echo/0");
  EXPECT_EQ(waiting.readable, 1u);
  EXPECT_EQ(waiting.coming, 2u);
  const auto state = hidsim::bus().holdState("echo", Point::Reports);
  EXPECT_EQ(state.held, 2u);
  EXPECT_EQ(state.path, "sim/echo/0");
  // bytes shows the first report held, here the 3-byte push.
  EXPECT_EQ(state.bytes, (std::vector<uint8_t>{0x0E, 0x20, 7}));
  ASSERT_EQ(dev.readTimeout(buf, 100).value(), 32u);
  EXPECT_EQ(buf, command(1));
  // The held reports are still queued but a 100 ms read sees none of them.
  EXPECT_EQ(dev.readTimeout(buf, 100).value(), 0u) << "held past the time-out";

  // A reader blocked for ever is woken by the release.
  auto read = std::async(std::launch::async, [&] { return dev.readTimeout(buf, -1).value(); });
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Both held reports are let go together, so release returns 2.
  EXPECT_EQ(hidsim::bus().release("echo"), 2u);
  // The pushed report was held first, so it is read first. Its third byte, 7, tells it apart from
  // the reply.
  ASSERT_EQ(read.get(), 3u);
  EXPECT_EQ(buf[2], 7);
  ASSERT_EQ(dev.readTimeout(buf, 100).value(), 32u);
  EXPECT_EQ(buf, command(2));
}

// A hold nobody releases ends at the bound, loudly, and what it held goes on.
TEST_F(SimBus, AHoldNobodyReleasesEndsLoudlyAtTheBound) {
  HidDevice dev = openEcho();
  // The bound is cut to 200 ms so a hold that is never released ends within the test. The stderr
  // capture starts before the first hold so both warnings are caught.
  hidsim::bus().setLongestHold(std::chrono::milliseconds(200));
  std::vector<uint8_t> buf(32);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(hidsim::bus().hold("echo", Point::Writes, 0));
  auto start = std::chrono::steady_clock::now();
  // Nobody releases this write. It still succeeds, but only once the bound has passed.
  EXPECT_TRUE(dev.write(command(1)).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_FALSE(hidsim::bus().holdState("echo", Point::Writes).set);
  EXPECT_TRUE(dev.write(command(2)).ok()) << "the hold has ended";

  // Replies to commands 1 and 2 were queued before this hold was set, so only the reply to
  // command(3) is held.
  ASSERT_TRUE(hidsim::bus().hold("echo", Point::Reports, 0));
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(dev.write(command(3)).ok());
  for (uint8_t code : {1, 2, 3}) {
    // Blocking reads take the two queued replies at once. The third read waits until the bound
    // ends the report hold.
    ASSERT_EQ(dev.readTimeout(buf, -1).value(), 32u);
    EXPECT_EQ(buf, command(code));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_FALSE(hidsim::bus().holdState("echo", Point::Reports).set);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The 200 ms bound is printed as 0.2 s in both warnings.
  EXPECT_NE(said.find("hidsim: a write to echo (sim/echo/0) was held for 0.2 s and never released"),
            std::string::npos) << said;
  EXPECT_NE(said.find("hidsim: the reports of echo were held for 0.2 s and never released"), std::string::npos)
      << said;
}

TEST_F(SimBus, TraceRecordsEveryWrite) {
  HidDevice dev = openEcho(1);
  // A WriteError fault with count 1 fails one write, then stops.
  hidsim::bus().setFault("echo", {.kind = hidsim::Fault::Kind::WriteError, .count = 1});
  EXPECT_FALSE(dev.write(command(1)).ok());
  EXPECT_TRUE(dev.write(command(2)).ok());
  const auto trace = hidsim::bus().trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].device, "echo");
  EXPECT_EQ(trace[0].collection, 1);
  // openEcho(1) opened collection 1, whose path is sim/echo/1.
  EXPECT_EQ(trace[0].path, "sim/echo/1");
  EXPECT_EQ(trace[0].bytes, command(1));
  // The failed write is traced with delivered false. So the trace records writes the firmware
  // never saw as well as those it did.
  EXPECT_FALSE(trace[0].delivered);
  EXPECT_TRUE(trace[1].delivered);
  // Times are compared with <= because two writes can share a timestamp.
  EXPECT_LE(trace[0].time, trace[1].time);
  hidsim::bus().clearTrace();
  EXPECT_TRUE(hidsim::bus().trace().empty());
}

TEST_F(SimBus, AddRefusesTakenNamesAndPaths) {
  // Four refusals: a name in use, the same device object under a second name, an empty name, and a
  // collection path another device already uses.
  EXPECT_FALSE(hidsim::bus().add("echo", std::make_shared<hidsim::EchoDevice>()));
  EXPECT_FALSE(hidsim::bus().add("again", echo_)) << "a device is on one bus under one name";
  EXPECT_FALSE(hidsim::bus().add("", std::make_shared<hidsim::EchoDevice>()));
  // The default identity with an explicit path that the fixture's echo device already holds.
  auto clash = std::make_shared<hidsim::EchoDevice>(hidsim::EchoDevice::defaultIdentity(),
                                                    std::vector<hidsim::Collection>{{1, 2, 0, "sim/echo/0"}});
  EXPECT_FALSE(hidsim::bus().add("clash", clash));
}

TEST_F(SimBus, CFunctionsBehaveLikeHidapi) {
  // Vendor and product 0 match every device. The two entries are the fixture's echo collections.
  hid_device_info* list = hid_enumerate(0, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->path, "sim/echo/0");
  EXPECT_EQ(list->usage_page, 0xFF0F);
  EXPECT_EQ(std::wstring(list->product_string), L"Echo Device");
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->next, nullptr);
  hid_free_enumeration(list);

  // The serial must match too: the same vendor and product with another serial opens nothing.
  hid_device* dev = hid_open(0x32C2, 0x00EC, L"ECHO0001");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(hid_open(0x32C2, 0x00EC, L"other"), nullptr);
  wchar_t text[6];
  // The buffer holds 6 wide characters, so the product string is cut to 5 plus the terminator.
  EXPECT_EQ(hid_get_product_string(dev, text, 6), 0);
  EXPECT_EQ(std::wstring(text), L"Echo ");
  hid_device_info* info = hid_get_device_info(dev);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->interface_number, 1);

  unsigned char buf[32] = {};
  EXPECT_EQ(hid_set_nonblocking(dev, 1), 0);
  // In non-blocking mode, a read with nothing queued returns 0 at once.
  EXPECT_EQ(hid_read(dev, buf, sizeof buf), 0);
  // The test expects feature reports to fail with -1 while the handle's hid_error stays null.
  EXPECT_EQ(hid_send_feature_report(dev, buf, sizeof buf), -1);
  EXPECT_EQ(hid_error(dev), nullptr);
  EXPECT_STREQ(hid_version_str(), "0.13.1");
  EXPECT_EQ(hid_open_path("sim/none"), nullptr);
  // With a null handle, hid_error reports the last error not tied to a handle, here the failed
  // hid_open_path.
  EXPECT_NE(hid_error(nullptr), nullptr);
  hid_close(dev);
}

// What the device layer's reader and its commands rely on: each on a handle of its own on the
// same collection, at the same time.
TEST_F(SimBus, TwoHandlesOnOnePathWorkAtTheSameTime) {
  HidDevice reading = openEcho(0);
  HidDevice writing = openEcho(0);
  // A promise carries the reader thread's Result back to the test thread.
  std::promise<Result<size_t>> got;
  std::thread reader([&] {
    std::vector<uint8_t> buf(32);
    // The 5 s timeout leaves room for the reader to catch the first of the twenty replies,
    // whenever the writes happen.
    got.set_value(reading.readTimeout(buf, 5000));
  });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(writing.write(command(3)).ok());
  auto r = got.get_future().get();
  reader.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), 32u);
}

// A handle nobody reads keeps the oldest reports up to hidraw's buffer and drops the rest.
TEST_F(SimBus, AHandleNobodyReadsHoldsABoundedQueue) {
  HidDevice idle = openEcho(0);
  HidDevice busy = openEcho(0);
  std::vector<uint8_t> buf(32);
  // Each round writes and reads on busy, so idle's queue grows by one report per round. The code
  // in byte 1 numbers the rounds.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(busy.write(command(static_cast<uint8_t>(i))).ok());
    ASSERT_EQ(busy.readTimeout(buf, 1000).value(), 32u);
  }
  size_t kept = 0;
  // A zero timeout drains idle without waiting; the loop stops at the first empty read.
  while (idle.readTimeout(buf, 0).value() == 32u) {
    // The kept reports are numbered from 0 in order, so the first round's reply comes first.
    EXPECT_EQ(buf[1], kept) << "the oldest are kept";
    ++kept;
  }
  // The count can reach handleQueueLimit only if the limit is at most the 100 rounds written.
  EXPECT_EQ(kept, hidsim::Bus::handleQueueLimit);
}

// hidapi 0.13.1's rule, which the bus enforces in every test: a thread entering a handle that
// another thread is in ends the run, naming both calls; so does a call on a closed handle.
using SimBusDeathTest = SimBus;

TEST_F(SimBusDeathTest, ASecondThreadInAHandleEndsTheRun) {
  // The threadsafe style runs the death statement in a freshly started copy of the test program.
  // That child has the fixture's bus set up again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        hid_device* dev = hid_open_path("sim/echo/0");
        std::thread reader([dev] {
          unsigned char b[32];
          // The blocking read keeps one thread inside the handle while the loop below enters it
          // again.
          hid_read_timeout(dev, b, sizeof b, -1);  // waits for ever: nothing is written
        });
        // Whichever of the two comes second into the handle ends the run.
        for (;;) (void)hid_error(dev);
      },
      "hidsim: hid_(error|read_timeout) on thread .* entered the handle of sim/echo/0 while thread .* is in "
      "(hid_read_timeout|hid_error|a call) on it: hidapi 0.13.1 allows one call at a time per handle");
}

// A write held inside hid_write is a call in its handle like any other.
TEST_F(SimBusDeathTest, AHeldWriteKeepsItsHandleMarked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hold stops the write inside hid_write, so the writer thread stays in the handle while the
  // main thread enters it to read.
  EXPECT_DEATH(
      {
        hid_device* dev = hid_open_path("sim/echo/0");
        hidsim::bus().hold("echo", hidsim::Bus::HoldPoint::Writes, 0);
        std::thread writer([dev] {
          unsigned char b[32] = {0x0E, 1};
          hid_write(dev, b, sizeof b);
        });
        tovi::test::eventually([] { return hidsim::bus().holdState("echo", hidsim::Bus::HoldPoint::Writes).held > 0; });
        unsigned char b[32];
        hid_read_timeout(dev, b, sizeof b, 0);
      },
      "hidsim: hid_read_timeout on thread .* entered the handle of sim/echo/0 while thread .* is in hid_write on it");
}

TEST_F(SimBusDeathTest, ACallOnAClosedHandleEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        hid_device* dev = hid_open_path("sim/echo/0");
        hid_close(dev);
        unsigned char b[32] = {};
        hid_write(dev, b, sizeof b);
      },
      "hidsim: hid_write on a handle of sim/echo/0 that was already closed");
}

TEST(HidsimScenario, DemoScenarioPlugsTheEchoDevice) {
  // A local Bus, apart from the shared bus() the SimBus tests use.
  hidsim::Bus bus;
  // An empty string means the scenario loaded; any other value is the error text.
  ASSERT_EQ(hidsim::loadScenarioFile(HIDSIM_DEMO_SCENARIO, bus), "");
  const auto devices = bus.list();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].kind, "echo");
  EXPECT_TRUE(devices[0].plugged);
  EXPECT_EQ(devices[0].identity.vendorID, 0x32C2);
}

TEST(HidsimScenario, FieldsReplaceTheKindsDefaults) {
  hidsim::Bus bus;
  // a overrides identity fields, its collection and its faults, while its serial stays the echo
  // default. productID and usagePage are given as hex strings, and release as a plain number.
  const json scenario = json::parse(R"({"timeScale": 0.5, "devices": [
      {"name": "a", "kind": "echo", "productID": "0x0024", "release": 513, "product": "Mouse",
       "collections": [{"usagePage": "0xFF0F", "usage": 1, "interface": 2, "path": "/dev/sim-a"}],
       "faults": [{"kind": "noReply", "count": 2}]},
      {"name": "b", "kind": "echo", "plugged": false, "options": {"replyLength": 16}}]})");
  ASSERT_EQ(hidsim::applyScenario(scenario, bus), "");
  EXPECT_EQ(bus.timeScale(), 0.5);
  const auto found = bus.enumerate(0x32C2, 0x0024);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].collection.path, "/dev/sim-a");
  EXPECT_EQ(found[0].collection.interface, 2);
  EXPECT_EQ(found[0].identity.release, 513);
  EXPECT_EQ(found[0].identity.product, "Mouse");
  // The serial was not set, so the echo kind's default serial is kept.
  EXPECT_EQ(found[0].identity.serial, "ECHO0001");
  // 0x00EC is the echo kind's default product ID. a replaced it, and b, which keeps it, is not
  // plugged in.
  EXPECT_TRUE(bus.enumerate(0x32C2, 0x00EC).empty()) << "b is not plugged in";

  std::wstring error;
  hid_device_* h = bus.open("/dev/sim-a", error);
  ASSERT_NE(h, nullptr);
  const uint8_t request[] = {0x0E, 0x01};
  uint8_t reply[32];
  // write returns the 2 bytes given. The noReply fault drops the first two replies, so a
  // zero-timeout read sees nothing twice and then the 32-byte reply.
  for (int expected : {0, 0, 32}) {  // the scenario's fault drops two replies
    ASSERT_EQ(bus.write(h, request, sizeof request), 2);
    EXPECT_EQ(bus.read(h, reply, sizeof reply, 0), expected);
  }
  bus.close(h);
}

TEST(HidsimScenario, BadScenariosSayWhyAndAddNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"devices": [{"name": "a", "kind": "toaster"}]})", "unknown kind"},
      {R"({"devices": [{"kind": "echo"}]})", "needs a \"name\""},
      {R"({"devices": [{"name": "a", "kind": "echo"}, {"name": "a", "kind": "echo"}]})", "two devices named a"},
      {R"({"devices": [{"name": "a", "kind": "echo", "vendorID": 70000}]})", "out of range"},
      {R"({"devices": [{"name": "a", "kind": "echo", "vendorID": "0xZZ"}]})", "not a number"},
      {R"({"devices": [{"name": "a", "kind": "echo", "faults": [{"kind": "gremlin"}]}]})", "unknown fault kind"},
      {R"({"devices": [{"name": "a", "kind": "echo", "options": {"replyLength": -1}}]})", "bad options"},
      {R"({"devices": [{"name": "a", "kind": "echo"}, {"name": "b", "kind": "echo",
          "collections": [{"path": "sim/a/0"}]}]})", "already on the bus"},
      {R"({"devices": {}})", "must be a list"},
      {R"({"holdEnumerations": 1, "devices": [{"name": "a", "kind": "echo"}]})", "true or false"},
      {R"([1])", "must be a JSON object"},
  };
  // Each case is applied to a new, empty bus. A list that stays empty after the error shows a bad
  // scenario adds no device, even one it read before the bad one.
  for (const auto& [text, why] : cases) {
    hidsim::Bus bus;
    const std::string error = hidsim::applyScenario(json::parse(text), bus);
    EXPECT_NE(error.find(why), std::string::npos) << text << " -> " << error;
    EXPECT_TRUE(bus.list().empty()) << text;
  }
  hidsim::Bus bus;
  EXPECT_NE(hidsim::loadScenarioFile("/nonexistent/scenario.json", bus), "");
}

TEST(HidsimControl, CommandsDriveTheBus) {
  hidsim::Bus bus;
  // Each call parses the text and returns controlCommand's JSON answer; an answer carries ok and,
  // on refusal, error.
  auto run = [&](const char* text) { return hidsim::controlCommand(json::parse(text), bus); };
  EXPECT_TRUE(run(R"({"cmd": "plug", "device": {"name": "e", "kind": "echo"}})")["ok"].get<bool>());
  auto listed = run(R"({"cmd": "list"})");
  ASSERT_EQ(listed["devices"].size(), 1u);
  EXPECT_EQ(listed["devices"][0]["collections"][0]["path"], "sim/e/0");

  std::wstring error;
  hid_device_* h = bus.open("sim/e/0", error);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(run(R"({"cmd": "push", "name": "e", "report": "0e2001"})")["ok"].get<bool>());
  // A report can be a hex string or an array of byte values; both reach the reader the same way.
  EXPECT_TRUE(run(R"({"cmd": "push", "name": "e", "report": [14, 32, 2]})")["ok"].get<bool>());
  uint8_t buf[8];
  // A zero timeout reads the two pushes in order, told apart by their third byte.
  ASSERT_EQ(bus.read(h, buf, sizeof buf, 0), 3);
  EXPECT_EQ(buf[2], 1);
  ASSERT_EQ(bus.read(h, buf, sizeof buf, 0), 3);
  EXPECT_EQ(buf[2], 2);

  EXPECT_TRUE(run(R"({"cmd": "fault", "name": "e", "fault": {"kind": "writeError", "count": 1}})")["ok"].get<bool>());
  const uint8_t out[] = {0x0E, 0x01};
  EXPECT_EQ(bus.write(h, out, sizeof out), -1);
  // clear returns the trace, then empties it, so the next trace command returns nothing. Bytes are
  // listed as a hex string.
  auto traced = run(R"({"cmd": "trace", "clear": true})");
  ASSERT_EQ(traced["trace"].size(), 1u);
  EXPECT_EQ(traced["trace"][0]["bytes"], "0e01");
  EXPECT_EQ(traced["trace"][0]["delivered"], false);
  EXPECT_TRUE(run(R"({"cmd": "trace"})")["trace"].empty());

  EXPECT_TRUE(run(R"({"cmd": "unplug", "name": "e"})")["ok"].get<bool>());
  // Once the device is unplugged, even a read that would block forever returns -1 at once.
  EXPECT_EQ(bus.read(h, buf, sizeof buf, -1), -1);
  EXPECT_FALSE(run(R"({"cmd": "list"})")["devices"][0]["plugged"].get<bool>());
  // plug by name alone puts back a device the bus still knows.
  EXPECT_TRUE(run(R"({"cmd": "plug", "name": "e"})")["ok"].get<bool>());
  bus.close(h);

  // Among the refusals: an odd-length hex string, a byte over 255, a count given as a string, a
  // hold on both points at once, a negative pass count, a hold with no name, and a line with no
  // cmd.
  const char* refused[] = {
      R"({"cmd": "unplug", "name": "nobody"})",
      R"({"cmd": "push", "name": "e", "report": "0e2"})",
      R"({"cmd": "push", "name": "e", "report": [300]})",
      R"({"cmd": "fault", "name": "e", "fault": {"kind": "noReply", "count": "x"}})",
      R"({"cmd": "device", "name": "e", "request": {}})",
      R"({"cmd": "latency", "us": -1})",
      R"({"cmd": "holdEnumerations"})",
      R"({"cmd": "hold", "name": "e"})",
      R"({"cmd": "hold", "name": "e", "writes": 1, "reports": 1})",
      R"({"cmd": "hold", "name": "e", "writes": -1})",
      R"({"cmd": "hold", "name": "e", "reports": "1"})",
      R"({"cmd": "hold", "writes": 1})",
      R"({"cmd": "held"})",
      R"({"cmd": "release"})",
      R"({"cmd": "explode"})",
      R"({"name": "e"})",
  };
  for (const char* text : refused) {
    const auto answer = run(text);
    EXPECT_FALSE(answer["ok"].get<bool>()) << text;
    EXPECT_FALSE(answer["error"].get<std::string>().empty()) << text;
  }
  // controlLine takes raw text and answers with JSON text, including when the text does not parse.
  EXPECT_EQ(json::parse(hidsim::controlLine("{not json", bus))["error"], "not valid JSON");
}

// A test keeps the host's scan under way: the enumeration waits until the control says so.
TEST(HidsimControl, AHeldEnumerationWaitsForItsRelease) {
  hidsim::Bus bus;
  // holdEnumerations true makes every enumeration wait until the control lets it go.
  ASSERT_EQ(hidsim::applyScenario(json::parse(R"({"holdEnumerations": true,
      "devices": [{"name": "e", "kind": "echo"}]})"), bus), "");
  auto scan = std::async(std::launch::async, [&] { return bus.enumerate(0, 0).size(); });
  // enumerations() counts scans that have started, so the test knows the scan is waiting and not
  // yet to begin.
  EXPECT_TRUE(tovi::test::eventually([&] { return bus.enumerations() == 1; }));
  EXPECT_EQ(scan.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // hold false releases the waiting scan and holds no later one.
  EXPECT_TRUE(hidsim::controlCommand(json::parse(R"({"cmd": "holdEnumerations", "hold": false})"), bus)["ok"].get<bool>());
  EXPECT_GT(scan.get(), 0u);
  EXPECT_GT(bus.enumerate(0, 0).size(), 0u);  // released for good
}

// What a page test sees of a hold: set before the device comes, reached, what it holds, let go.
TEST(HidsimControl, HoldHeldAndReleaseDriveAHold) {
  hidsim::Bus bus;
  auto run = [&](const char* text) { return hidsim::controlCommand(json::parse(text), bus); };
  // A hold set by name before any device e is plugged.
  ASSERT_TRUE(run(R"({"cmd": "hold", "name": "e", "writes": 1})")["ok"].get<bool>());
  // Before anything is stopped, held is false and the writes hold shows one pass still to go.
  EXPECT_EQ(run(R"({"cmd": "held", "name": "e"})"),
            json::parse(R"({"ok": true, "held": false, "writes": {"set": true, "toGo": 1, "held": 0},
                            "reports": {"set": false, "toGo": 0, "held": 0}})"));
  ASSERT_TRUE(run(R"({"cmd": "plug", "device": {"name": "e", "kind": "echo"}})")["ok"].get<bool>());
  std::wstring error;
  hid_device_* h = bus.open("sim/e/0", error);
  ASSERT_NE(h, nullptr);
  const uint8_t first[] = {0x0E, 0x01};
  const uint8_t second[] = {0x0E, 0x02};
  // This write uses the one pass; the next write is stopped and must run on another thread.
  ASSERT_EQ(bus.write(h, first, sizeof first), 2);
  auto held = std::async(std::launch::async, [&] { return bus.write(h, second, sizeof second); });
  // held turns true once a call is stopped; what, path and bytes then describe it.
  ASSERT_TRUE(tovi::test::eventually([&] { return run(R"({"cmd": "held", "name": "e"})")["held"].get<bool>(); }));
  const auto answer = run(R"({"cmd": "held", "name": "e"})");
  EXPECT_EQ(answer["what"], "write");
  EXPECT_EQ(answer["path"], "sim/e/0");
  EXPECT_EQ(answer["bytes"], "0e02");
  EXPECT_EQ(answer["writes"]["held"], 1);
  // released counts the calls let go, here the one write, which then returns its 2 bytes.
  EXPECT_EQ(run(R"({"cmd": "release", "name": "e"})"), json::parse(R"({"ok": true, "released": 1})"));
  EXPECT_EQ(held.get(), 2);

  // The write hold ended with the release, so this write goes through and only its reply is
  // stopped.
  ASSERT_TRUE(run(R"({"cmd": "hold", "name": "e", "reports": 0})")["ok"].get<bool>());
  ASSERT_EQ(bus.write(h, first, sizeof first), 2);
  const auto reports = run(R"({"cmd": "held", "name": "e"})");
  EXPECT_EQ(reports["what"], "report");
  EXPECT_EQ(reports["reports"]["held"], 1);
  EXPECT_EQ(run(R"({"cmd": "release", "name": "e"})")["released"], 1);
  // Nothing is held after the first release, so the second one frees nothing.
  EXPECT_EQ(run(R"({"cmd": "release", "name": "e"})")["released"], 0);
  bus.close(h);
}

TEST(HidsimControl, SocketAnswersEachLine) {
  // mkdtemp replaces the XXXXXX in place, so dir must be a writable array.
  char dir[] = "/tmp/hidsim-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/control.sock";
  hidsim::Bus bus;
  std::string error;
  auto server = hidsim::ControlServer::start(path, bus, error);
  ASSERT_TRUE(server) << error;
  // A second server on the same path is refused while the first is still listening.
  EXPECT_FALSE(hidsim::ControlServer::start(path, bus, error)) << "a live socket is not taken over";

  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr was zeroed and the copy stops one byte short, so sun_path stays null-terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Two commands in a single write; the server must split them at newlines and answer each one.
  const std::string two = R"({"cmd":"plug","device":{"name":"e","kind":"echo"}})"
                          "\n"
                          R"({"cmd":"list"})"
                          "\n";
  ASSERT_EQ(::write(fd, two.data(), two.size()), static_cast<ssize_t>(two.size()));
  std::string got;
  char c;
  int lines = 0;
  // Reads one byte at a time until two newline-ended answers have arrived.
  while (lines < 2 && ::read(fd, &c, 1) == 1) {
    got.push_back(c);
    if (c == '\n') ++lines;
  }
  ::close(fd);
  // The text after the first newline is the answer to list, which shows the device plugged by the
  // first line.
  const auto second = json::parse(got.substr(got.find('\n') + 1));
  EXPECT_EQ(second["devices"][0]["name"], "e");

  // Destroying the server removes its socket file.
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the socket file goes with the server";
  std::ofstream(path) << "not a socket";
  // A plain file at the path is refused, with an error naming the problem.
  EXPECT_FALSE(hidsim::ControlServer::start(path, bus, error));
  EXPECT_NE(error.find("not a socket"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovi::driver::testing

namespace tovi::driver::testing {
namespace {

// Answers, then restarts as another device, the way a firmware enters its boot loader.
class RestartingDevice : public hidsim::Device {
public:
  // One collection, path assigned by the bus. Product 0x0024 is what the test enumerates before
  // the restart.
  RestartingDevice() : Device({0x32C2, 0x0024, 1, "", "", ""}, {{0xFF0F, 1, 0, ""}}) {}
  std::string kind() const override { return "restarting"; }

protected:
  // The reply is queued first, then unplugAfterQueued takes the device off the bus. That order
  // lets readers still get the reply and see the disconnect only after it.
  void onOutputReport(int collection, std::span<const uint8_t> report) override {
    reply(collection, std::vector<uint8_t>(report.begin(), report.end()));
    attachedBus()->unplugAfterQueued(name());
    // The loader comes up as a separate echo device with its own product and usage page.
    attachedBus()->add("loader", std::make_shared<hidsim::EchoDevice>(
                                     hidsim::Identity{0x32C2, 0x001B, 1, "", "", ""},
                                     std::vector<hidsim::Collection>{{0xFF0E, 1, 0, ""}}));
  }
};

TEST_F(SimBus, ADeviceCanAnswerThenRestartAsAnother) {
  ASSERT_TRUE(hidsim::bus().add("mouse", std::make_shared<RestartingDevice>()));
  auto opened = hid::open(hid::enumerate(0x32C2, 0x0024).at(0));
  ASSERT_TRUE(opened.ok());
  HidDevice& dev = opened.value();
  ASSERT_TRUE(dev.write(command(0x1E)).ok());
  // By the time the write returns, the mouse is gone from enumeration and the loader is on it.
  EXPECT_TRUE(hid::enumerate(0x32C2, 0x0024).empty());
  EXPECT_EQ(hid::enumerate(0x32C2, 0x001B).size(), 1u);
  std::vector<uint8_t> buf(32);
  auto r = dev.readTimeout(buf, 100);
  ASSERT_TRUE(r.ok()) << "the answer sent before the restart still arrives";
  EXPECT_EQ(buf, command(0x1E));
  // Once the reply queued before the restart is read, the old handle reports the disconnect.
  EXPECT_EQ(dev.readTimeout(buf, 100).error(), "hidapi: device disconnected");
  EXPECT_FALSE(dev.write(command(1)).ok());
}

}  // namespace
}  // namespace tovi::driver::testing

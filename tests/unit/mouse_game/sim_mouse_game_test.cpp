#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"

#include <gtest/gtest.h>

#include "tests/hidsim/bus.h"
#include "tests/hidsim/kinds.h"
#include "tests/unit/mouse_game/sim_requests.h"
#include "tests/unit/support/eventually.h"

namespace hidsim {
namespace {

using namespace sim_mouse_test;
using nlohmann::json;

// One mouse on a bus of its own, its vendor collection open.
class SimMouseGameTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(bus.add("mouse", mouse));
    std::wstring error;
    handle = bus.open("sim/mouse/1", error);
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override { bus.close(handle); }

  std::vector<uint8_t> exchange(const std::vector<uint8_t>& r) {
    EXPECT_EQ(bus.write(handle, r.data(), r.size()), 32);
    return readOne();
  }
  std::vector<uint8_t> readOne(int ms = 100) {
    std::vector<uint8_t> buf(64);
    const int n = bus.read(handle, buf.data(), buf.size(), ms);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }

  Bus bus;
  std::shared_ptr<SimMouseGame> mouse = std::make_shared<SimMouseGame>();
  hid_device_* handle = nullptr;
};

TEST_F(SimMouseGameTest, ShowsTheMouseCollectionsAndAnswersOnTheVendorOne) {
  const auto found = bus.enumerate(0x32C2, 0x0024);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].collection.usagePage, 0x0001);
  EXPECT_EQ(found[1].collection.usagePage, 0xFF0F);
  EXPECT_EQ(found[1].collection.usage, 0x0001);
  EXPECT_EQ(found[1].collection.path, "sim/mouse/1");

  EXPECT_EQ(hex(exchange(request(0x21))), hex(fromHex("0e21 000000000000000000000000 00710243 0302")));
  EXPECT_TRUE(mouse->errors().empty());

  // The mouse collection takes no output reports.
  std::wstring error;
  hid_device_* other = bus.open("sim/mouse/0", error);
  ASSERT_NE(other, nullptr);
  const auto r = request(0x21);
  bus.write(other, r.data(), r.size());
  bus.close(other);
  EXPECT_EQ(readOne(20), std::vector<uint8_t>{});
  EXPECT_EQ(mouse->errors().size(), 1u);
}

// A scenario may describe the mouse with other collections; the protocol follows 0xFF0F/1.
TEST(SimMouseGameCollections, TheProtocolFollowsTheVendorCollection) {
  Bus bus;
  auto mouse = std::make_shared<SimMouseGame>(SimMouseGame::defaultIdentity(),
                                              std::vector<Collection>{{0xFF0F, 0x0001, 0, ""}});
  ASSERT_TRUE(bus.add("only-vendor", mouse));
  std::wstring error;
  hid_device_* h = bus.open("sim/only-vendor/0", error);
  ASSERT_NE(h, nullptr);
  const auto r = request(0x21);
  bus.write(h, r.data(), r.size());
  std::vector<uint8_t> buf(32);
  EXPECT_EQ(bus.read(h, buf.data(), buf.size(), 100), 32);
  EXPECT_TRUE(mouse->userSelectMode(1));
  EXPECT_EQ(bus.read(h, buf.data(), buf.size(), 100), 32);
  EXPECT_EQ(buf[1], 0x20);
  bus.close(h);
  EXPECT_TRUE(mouse->errors().empty());
}

TEST_F(SimMouseGameTest, ARefusedCommitCarriesItsStatusByteForFaults) {
  // A status-0 fault clears byte 5 of an accepted commit, which the firmware names.
  ASSERT_EQ(exchange(erase(0x20))[4], 1);
  ASSERT_FALSE(exchange(fifo(0, {1, 2})).empty());
  bus.setFault("mouse", {Fault::Kind::StatusZero, 1});
  EXPECT_EQ(exchange(commit(0x2000, 2, static_cast<uint16_t>(0x1D2B + 0x0201)))[5], 0);
  EXPECT_TRUE(mouse->errors().empty());  // the firmware itself took it
}

TEST_F(SimMouseGameTest, UserActionsPushTheStateReport) {
  EXPECT_TRUE(mouse->userSelectMode(2));
  EXPECT_TRUE(mouse->userSelectDpiLevel(5));
  EXPECT_EQ(hex(readOne()), hex(fromHex("0e20 02 00 f2f2f2f2 04 00 35 00 52 52 c1 00000000000000000000000000 3105474d")));
  EXPECT_EQ(hex(readOne()), hex(fromHex("0e20 02 00 f2f2f5f2 04 00 35 00 52 52 c1 00000000000000000000000000 3105474d")));
  EXPECT_FALSE(mouse->userSelectMode(4));

  EXPECT_EQ(mouse->control({{"op", "selectMode"}, {"mode", 1}})["ok"], true);
  EXPECT_EQ(readOne()[2], 1);
  EXPECT_EQ(mouse->control({{"op", "selectMode"}, {"mode", 9}})["ok"], false);
  const json state = mouse->control({{"op", "state"}});
  EXPECT_EQ(state["mode"], 1);
  EXPECT_EQ(state["modes"][2]["dpiLevel"], 5);
  EXPECT_EQ(state["keyLayers"][0][7]["code"], 0x4802);
  EXPECT_EQ(state["errors"], json::array());
  EXPECT_EQ(mouse->control({{"op", "nonsense"}})["ok"], false);

  bus.unplug("mouse");
  EXPECT_FALSE(mouse->userSelectMode(0));
}

TEST_F(SimMouseGameTest, BootRunsTheHookAfterItsReplyIsQueued) {
  int calls = 0;
  mouse->setBootHook([&](SimMouseGame&) { ++calls; });  // runs under the device lock
  const auto reply = exchange(request(0x1E, {proto::kBootGuard[0], proto::kBootGuard[1], proto::kBootGuard[2],
                                             proto::kBootGuard[3]}));
  EXPECT_EQ(hex(reply), hex(fromHex("0e1e 01")));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(mouse->withFirmware([](auto& fw) { return fw.inBootLoader(); }));
  EXPECT_EQ(bus.list()[0].plugged, true);  // the hook replaced leaving the bus
}

// By default the mouse leaves the process bus shortly after answering the boot command.
TEST(SimMouseGameBoot, LeavesTheBusAfterAnswering) {
  auto mouse = std::make_shared<SimMouseGame>();
  ASSERT_TRUE(bus().add("booting-mouse", mouse));
  std::wstring error;
  hid_device_* h = bus().open("sim/booting-mouse/1", error);
  ASSERT_NE(h, nullptr);
  const auto r = request(0x1E, {proto::kBootGuard[0], proto::kBootGuard[1], proto::kBootGuard[2],
                                proto::kBootGuard[3]});
  ASSERT_EQ(bus().write(h, r.data(), r.size()), 32);
  std::vector<uint8_t> buf(32);
  ASSERT_EQ(bus().read(h, buf.data(), buf.size(), 100), 32);
  EXPECT_EQ(buf[2], 1);

  auto plugged = [] {
    for (const auto& s : bus().list())
      if (s.name == "booting-mouse") return s.plugged;
    return false;
  };
  EXPECT_TRUE(tovi::test::eventually([&] { return !plugged(); }));
  EXPECT_EQ(bus().read(h, buf.data(), buf.size(), 10), -1);
  bus().close(h);
  bus().remove("booting-mouse");
}

TEST(SimMouseGameKind, ScenarioOptionsConfigureTheFirmware) {
  registerMouseGameKind();  // false when the built-in kinds already hold it
  const json options = {{"fwid", "0x00710244"},  {"fwVersion", 0x0402},       {"deviceID", "0xCAFE0001"},
                        {"sensorID", 7},         {"dpiType", 1},              {"dpiSteps", {{400, 1}, {800, 3}}},
                        {"mode", 2},             {"dpiValues", {1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                        {"dpiLevels", {0, 1, 1, 0}}, {"usbReports", {3, 2, 1, 0}}, {"wlReports", {0, 1, 2, 3}}};
  auto device = std::dynamic_pointer_cast<SimMouseGame>(makeDevice("mouse_game", options));
  ASSERT_TRUE(device);
  device->withFirmware([](mouse_game::MouseGameFirmware& fw) {
    EXPECT_EQ(fw.options().fwid, 0x00710244u);
    EXPECT_EQ(fw.options().deviceID, 0xCAFE0001u);
    EXPECT_EQ(fw.options().dpiTable.steps.size(), 2u);
    EXPECT_EQ(fw.settings().mode, 2);
    EXPECT_EQ(fw.settings().modes[1], (mouse_game::ModeSettings{1, 2, 1}));
    EXPECT_EQ(fw.settings().dpiValues[1], 3);
    EXPECT_TRUE(fw.errors().empty());
  });
  EXPECT_TRUE(makeDevice("mouse_game", nullptr));

  const json refused[] = {
      {{"colour", 1}},
      {{"fwid", "0xZZ"}},
      {{"fwVersion", 0x10000}},
      {{"mode", 4}},
      {{"dpiLevels", {0, 1, 2}}},
      {{"usbReports", {4, 0, 0, 0}}},
      {{"dpiSteps", json::array({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}})}},
      {{"dpiRange", {{"stride", 2}}}},
      json::array(),
  };
  for (const auto& o : refused) {
    SCOPED_TRACE(o.dump());
    std::string error;
    EXPECT_FALSE(mouseGameOptionsFromJson(o, error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(makeDevice("mouse_game", o));
  }
}

}  // namespace
}  // namespace hidsim

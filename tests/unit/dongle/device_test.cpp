// The receiver's own device: identity, lifecycle, the reader's forwarding, the boot switch.
#include <gtest/gtest.h>

#include "tests/hidsim/kinds.h"
#include "tests/unit/dongle/dongle_fixture.h"
#include "tests/unit/dongle/reports.h"
#include "tests/unit/support/eventually.h"

namespace tovi::driver::testing {
namespace {

using hidsim::dongle::Slot;

TEST_F(SimDongle, IdentityOfTheReceiverAndItsPairedMouse) {
    auto rx = open();
    ASSERT_TRUE(rx);
    auto info = rx->GetDeviceInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->FWID, 0x00720027u);
    EXPECT_EQ(info->FWVersion, 0x0101);
    EXPECT_EQ(info->Mouse.DeviceID, 0x4D470531u);
    EXPECT_EQ(info->Mouse.FWID, 0x00710243u);
    EXPECT_EQ(info->Mouse.FWVersion, 0x0302);
    EXPECT_TRUE(info->Mouse.Online);
    EXPECT_EQ(info->Mouse.Battery, 80);
    EXPECT_EQ(info->KB.FWID, 0u);  // no keyboard paired
    EXPECT_FALSE(info->KB.Online);
    EXPECT_EQ(info->Mode, 0);
    EXPECT_FALSE(info->SensorInfo);
    EXPECT_EQ(sent().size(), 4u);  // model, status, mouse identity, keyboard identity
}

TEST_F(SimDongle, AKeyboardIdentityLeftUnansweredStillGivesTheReceiver) {
    plug({.answerKeyboardID = false});
    auto rx = open();
    ASSERT_TRUE(rx);
    auto info = rx->GetDeviceInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->FWID, 0x00720027u);
    EXPECT_EQ(info->Mouse.FWID, 0x00710243u);
    EXPECT_EQ(info->KB.FWID, 0u);
    EXPECT_EQ(sent(0x2E).size(), 3u);  // tried three times
}

// A receiver silent about its keyboard is asked again on later calls, less and less often;
// one that answers is not asked again.
TEST_F(SimDongle, TheKeyboardIdentityIsAskedAgainLessAndLessOften) {
    plug({.answerKeyboardID = false});
    auto rx = open();
    ASSERT_TRUE(rx);
    for (int call = 1; call <= 10; ++call) EXPECT_FALSE(rx->PairedKeyboard()) << call;
    EXPECT_EQ(sent(0x2E).size(), 3u * 3u);  // asked at calls 1, 3 and 7, three attempts each

    plug();
    rx = open();
    ASSERT_TRUE(rx);
    for (int call = 1; call <= 3; ++call) {
        const auto kb = rx->PairedKeyboard();
        ASSERT_TRUE(kb);
        EXPECT_EQ(kb->FWID, 0u);  // answered: nothing paired
    }
    EXPECT_EQ(sent(0x2E).size(), 1u);
}

TEST_F(SimDongle, AFailedIdentityCommandBeforeTheKeyboardGivesNone) {
    auto rx = open();
    hidsim::bus().setFault("rx", {.kind = hidsim::Fault::Kind::NoReply});
    EXPECT_FALSE(rx->GetDeviceInfo());
    EXPECT_EQ(sent().size(), 3u);  // the model command's attempts, nothing after it
}

TEST_F(SimDongle, LifecycleErrorsAndClosedHandle) {
    auto rx = open();
    Reports reports;
    ASSERT_TRUE(rx->Start(&reports).ok());
    EXPECT_EQ(rx->Start(&reports).message(), "device already started");
    EXPECT_TRUE(rx->IsRun());
    ASSERT_TRUE(rx->Stop().ok());
    EXPECT_FALSE(rx->IsRun());
    EXPECT_TRUE(rx->Stop().ok());
    ASSERT_TRUE(rx->Start(&reports).ok());  // a second reader
    EXPECT_TRUE(rx->IsRun());
    ASSERT_TRUE(rx->Stop().ok());

    EXPECT_TRUE(rx->Close().ok());
    EXPECT_EQ(rx->Close().message(), "drvice already close");
    hidsim::bus().clearTrace();
    EXPECT_FALSE(rx->GetDeviceInfo());
    EXPECT_FALSE(rx->UpgradeFireware("x", nullptr));
    auto mouse = rx->NewDongleMouseDevice();
    EXPECT_FALSE(mouse->GetDeviceInfo());
    EXPECT_FALSE(mouse->SetMode(1));
    EXPECT_FALSE(mouse->Reset());
    EXPECT_TRUE(sent().empty());
}

TEST_F(SimDongle, ConfiguresNothingItself) {
    auto rx = open();
    EXPECT_FALSE(rx->SetMode(1));
    EXPECT_FALSE(rx->SetLEDEffect({}));
    EXPECT_FALSE(rx->Reset());
    EXPECT_FALSE(rx->SetKeyDefine({}));
    EXPECT_FALSE(rx->GetDPI());
    EXPECT_FALSE(rx->GetConfigData());
    EXPECT_FALSE(rx->GetCustomLE());
    EXPECT_TRUE(sent().empty());
}

TEST_F(SimDongle, ReaderForwardsStatusAndMouseStateUnderTheirKeys) {
    auto rx = open();
    Reports reports;
    ASSERT_TRUE(rx->Start(&reports).ok());
    const std::string key = rx->hid().Path;

    ASSERT_TRUE(rx_->setLink(Slot::Mouse, true, true, 55));
    ASSERT_TRUE(reports.waitFor(1));
    ASSERT_TRUE(rx_->userSelectMode(2));
    ASSERT_TRUE(reports.waitFor(2));
    // Dropped: another code (the keyboard's state), a short report, another report ID.
    std::vector<std::uint8_t> kbState(32, 0);
    kbState[0] = 0x0E;
    kbState[1] = 0xA0;
    hidsim::bus().push("rx", 2, kbState);
    hidsim::bus().push("rx", 2, std::vector<std::uint8_t>(31, 0x0E));
    std::vector<std::uint8_t> otherID = rx_->withFirmware([](auto& fw) { return fw.statusReport(); });
    otherID[0] = 0x0F;
    hidsim::bus().push("rx", 2, otherID);
    // Neither peripheral online: forwarded with every state field false or 0.
    ASSERT_TRUE(rx_->setLink(Slot::Mouse, false, false, 0));
    ASSERT_TRUE(reports.waitFor(3));
    ASSERT_TRUE(rx->Stop().ok());

    const auto got = reports.got();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, key);
    EXPECT_TRUE(got[0].second.Mouse.Online);
    EXPECT_TRUE(got[0].second.Mouse.Charge);
    EXPECT_EQ(got[0].second.Mouse.Battery, 55);
    EXPECT_EQ(got[0].second.FWID, 0u);
    EXPECT_EQ(got[1].first, key + "_mouse");
    EXPECT_EQ(got[1].second.Mode, 2);
    EXPECT_EQ(got[1].second.Mouse.DeviceID, 0u);
    EXPECT_EQ(got[2].first, key);
    EXPECT_FALSE(got[2].second.Mouse.Online);
    EXPECT_FALSE(got[2].second.Mouse.Charge);
    EXPECT_EQ(got[2].second.Mouse.Battery, 0);
    EXPECT_FALSE(got[2].second.KB.Online);
}

TEST_F(SimDongle, ReaderKeepsRunningThroughReadErrors) {
    auto rx = open();
    Reports reports;
    ASSERT_TRUE(rx->Start(&reports).ok());
    hidsim::bus().setFault("rx", {.kind = hidsim::Fault::Kind::ReadError, .count = 3});
    // Only the reader reads: once the fault is spent, it has met all three errors.
    EXPECT_TRUE(test::eventually([&] { return hidsim::bus().faults("rx").empty() || !rx->IsRun(); }));
    EXPECT_TRUE(rx->IsRun());
    ASSERT_TRUE(rx_->setLink(Slot::Mouse, true, false, 40));
    EXPECT_TRUE(reports.waitFor(1));
    EXPECT_TRUE(rx->IsRun());
    ASSERT_TRUE(rx->Stop().ok());
}

// A read error that says the receiver has left the bus ends its reader (other read errors do
// not, see above), so the manager closes it and opens it afresh once it is back.
TEST_F(SimDongle, AReceiverThatLeftTheBusEndsItsReader) {
    for (const bool replugged : {false, true}) {
        SCOPED_TRACE(replugged ? "replugged on the same path" : "unplugged");
        plug();
        auto rx = open();
        Reports reports;
        ASSERT_TRUE(rx->Start(&reports).ok());
        if (replugged) {
            ASSERT_TRUE(hidsim::bus().replug("rx"));
        } else {
            ASSERT_TRUE(hidsim::bus().unplug("rx"));
        }
        test::eventually([&] { return !(rx->IsRun()); });
        EXPECT_FALSE(rx->IsRun());
        EXPECT_TRUE(rx->Stop().ok());
        EXPECT_TRUE(rx->Close().ok());
    }
}

TEST_F(SimDongle, ALateEchoOfAMouseCommandIsForwardedLikeAReportOfTheMouse) {
    auto rx = open();
    auto mouse = rx->NewDongleMouseDevice();
    ASSERT_TRUE(mouse->GetDeviceInfo());  // the receiver has said the mouse is online
    Reports reports;
    ASSERT_TRUE(rx->Start(&reports).ok());
    // Late beyond all three attempts: the receiver's replies are held on the bus until the
    // command has given up.
    hidsim::bus().hold("rx", hidsim::Bus::HoldPoint::Reports);
    EXPECT_FALSE(mouse->SetMode(2));
    EXPECT_EQ(hidsim::bus().release("rx"), 3u);
    ASSERT_TRUE(reports.waitFor(1));
    ASSERT_TRUE(rx->Stop().ok());
    const auto got = reports.got();
    EXPECT_EQ(got[0].first, rx->hid().Path + "_mouse");
    EXPECT_EQ(got[0].second.Mode, 2);
}

TEST(DongleKind, ScenarioOptions) {
    hidsim::registerDongleKind();
    EXPECT_TRUE(hidsim::makeDevice("dongle", nullptr));
    const auto parse = [](const char* text) { return nlohmann::json::parse(text); };
    EXPECT_TRUE(hidsim::makeDevice("dongle", parse(R"({"fwid": "0x00720027", "mouse": {"online": false, "battery": 20}})")));
    EXPECT_TRUE(hidsim::makeDevice("dongle", parse(R"({"mouse": false})")));
    EXPECT_TRUE(hidsim::makeDevice("dongle", parse(R"({"mouse": {"fwid": "0x00710243"}})")));
    EXPECT_FALSE(hidsim::makeDevice("dongle", parse(R"({"colour": 1})")));
    EXPECT_FALSE(hidsim::makeDevice("dongle", parse(R"({"mouse": {"battery": 101}})")));
    EXPECT_FALSE(hidsim::makeDevice("dongle", parse(R"({"mouse": {"online": 1}})")));
}

TEST_F(SimDongle, UpgradeFirewareOnlyRestartsIntoTheBootLoader) {
    auto rx = open();
    EXPECT_TRUE(rx->UpgradeFireware("/no/such/file.bin", nullptr));
    ASSERT_EQ(sent(0x1E).size(), 1u);
    EXPECT_TRUE(rx_->withFirmware([](auto& fw) { return fw.inBootLoader(); }));
}

TEST_F(SimDongle, PairedDevicesHaveNoReaderOfTheirOwn) {
    auto rx = open();
    for (auto paired : {rx->NewDongleMouseDevice(), rx->NewDongleKBDevice()}) {
        EXPECT_EQ(paired->Start(nullptr).message(), "device not supported Start()");
        EXPECT_EQ(paired->Stop().message(), "device not supported Stop()");
        EXPECT_FALSE(paired->IsRun());
        EXPECT_TRUE(paired->Close().ok());
        EXPECT_TRUE(paired->Close().ok());
        EXPECT_FALSE(paired->UpgradeFireware("firmware.bin", nullptr));
    }
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace tovi::driver::testing

// The paired mouse's and keyboard's operations and the receiver's reader at once: one lock
// over the receiver's handle, so no reply is taken by another thread (run under
// ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/unit/dongle/dongle_fixture.h"
#include "tests/unit/dongle/reports.h"

namespace tovi::driver::testing {
namespace {

using hidsim::dongle::Slot;

TEST_F(SimDongle, MouseKeyboardAndReaderAtOnceNeverTakeEachOthersReplies) {
    hidsim::keyboards::Options o;
    o.fwid = 0x00730028;
    o.fwVersion = 0x0104;
    rx_->pairVA73(o);
    rx_->withFirmware([](auto& fw) { fw.link(Slot::Keyboard).online = true; });
    auto rx = open();
    ASSERT_TRUE(rx);
    auto mouse = rx->NewDongleMouseDevice();
    auto kb = rx->NewDongleKBDevice();
    Reports reports;
    ASSERT_TRUE(rx->Start(&reports).ok());

    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::thread mouseOps([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!mouse->SetMode(static_cast<std::uint8_t>(i % 2))) ++failures;
            if (!mouse->GetDPI()) ++failures;
        }
    });
    std::thread kbOps([&] {
        for (int i = 0; i < kRounds; ++i) {
            LEDEffect le{};
            le.BLMode = static_cast<std::uint8_t>(i % 16);
            le.Brightness = static_cast<std::uint8_t>(i % 8);
            if (!kb->SetLEDEffect(le)) ++failures;
            if (!kb->GetDeviceInfo()) ++failures;
        }
    });
    // Meanwhile the receiver reports its link state on its own. Its status reports share no
    // code with the mouse's and keyboard's replies, so whatever the reader forwards under the
    // mouse's key can only be a reply it took from an operation.
    std::thread pushes([&] {
        for (int i = 0; i < kRounds; ++i) {
            (void)rx_->setLink(Slot::Mouse, true, i % 2 == 0, static_cast<std::uint8_t>(i));
            std::this_thread::yield();
        }
    });
    mouseOps.join();
    kbOps.join();
    pushes.join();
    ASSERT_TRUE(rx_->setLink(Slot::Mouse, true, false, 99));
    ASSERT_TRUE(reports.waitFor(1));
    ASSERT_TRUE(rx->Stop().ok());

    // Each status report can spoil at most one attempt of one command (one read per attempt),
    // and a command fails only when all three of its attempts were spoiled.
    EXPECT_LE(3 * failures.load(), kRounds + 1);
    for (const auto& [path, info] : reports.got()) {
        EXPECT_EQ(path, rx->hid().Path) << "the reader took a reply to a mouse command";
    }
    // A command is resent only when a status report came in before its reply (one read per
    // attempt), so at most once per pushed report.
    const auto mouseSent = rx_->withFirmware([](auto& fw) { return fw.relayed(Slot::Mouse); });
    const auto kbSent = rx_->withFirmware([](auto& fw) { return fw.relayed(Slot::Keyboard); });
    EXPECT_GE(mouseSent, 2u * kRounds);
    EXPECT_GE(kbSent, 3u * kRounds);
    EXPECT_LE(mouseSent + kbSent, 5u * kRounds + kRounds);
}

}  // namespace
}  // namespace tovi::driver::testing

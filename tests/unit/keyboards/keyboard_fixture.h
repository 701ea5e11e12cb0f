// A clean simulated bus per test with one simulated keyboard ("kb") plugged in, the family's
// driver, and helpers that count what the host sent it.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/keyboards/va73_driver.h"
#include "driver/keyboards/za9r_driver.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/keyboards/sim_keyboard.h"
#include "tests/unit/support/thread_sleeps.h"

namespace tovi::driver::testing {

using hidsim::keyboards::Family;

// Each byte becomes two lowercase hex digits, high nibble first, joined by single spaces: {0x5A,
// 0x05, 0x04} gives "5a 05 04", and an empty span gives an empty string, which is the form the
// byte-image tests compare against.
inline std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Every family other than VA73 gets the second identity pair; the manager tests build their model
// list and check the reported FWID from these same values, so changing one pair keeps both sides
// consistent.
inline hidsim::keyboards::Options simOptions(Family family) {
    hidsim::keyboards::Options o;
    o.fwid = family == Family::VA73 ? 0x00730105 : 0x00920203;
    o.fwVersion = family == Family::VA73 ? 0x0105 : 0x0203;
    return o;
}

// Runs once per family: SetUp plugs a fresh keyboard named "kb" onto a reset bus, and TearDown
// checks that its firmware refused nothing.
class SimKeyboardTest : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override { plug(GetParam()); }
    // The opened device is released before the firmware errors are read and the bus is reset; the
    // streamed message, and so errors.front(), is only evaluated when the expectation fails, that
    // is, when the list is not empty.
    void TearDown() override {
        device_.reset();
        if (kb_) {
            const auto errors = kb_->errors();
            EXPECT_TRUE(errors.empty()) << "the firmware refused: " << errors.front();
        }
        hidsim::bus().reset();
    }

    // The bus is reset and put into fast mode before the keyboard is added; an ASSERT failure here
    // returns from plug only, and gtest still stops the test after SetUp.
    void plug(Family family) {
        family_ = family;
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
        kb_ = std::make_shared<hidsim::SimKeyboard>(family, simOptions(family));
        ASSERT_TRUE(hidsim::bus().add("kb", kb_));
    }

    bool va73() const { return family_ == Family::VA73; }
    // Combined with vendor 0x32C2 in vendorRecord; it must match what the simulated keyboard of
    // the current family enumerates as.
    std::uint16_t productID() const { return va73() ? 0x0028 : 0x0015; }

    // A keyboard can enumerate several interfaces; only the first record with usage page 0xFF0F
    // and usage 1 is used, and nullptr comes back when none is found.
    std::shared_ptr<HIDDeviceInfo> vendorRecord() {
        for (const auto& r : hid::enumerate(0x32C2, productID())) {
            if (r.UsagePage == 0xFF0F && r.Usage == 1) return std::make_shared<HIDDeviceInfo>(r);
        }
        return nullptr;
    }

    // Both drivers are built for every fixture object; this picks the one for the plugged family.
    std::shared_ptr<Driver> driver() {
        if (va73()) return va73Driver_;
        return za9rDriver_;
    }

    // Failures are recorded as non-fatal expectations and give nullptr, so the calling test
    // decides whether to go on.
    std::shared_ptr<Device> openDevice() {
        auto hid = vendorRecord();
        EXPECT_TRUE(hid);
        if (!hid) return nullptr;
        auto opened = driver()->Open(hid);
        EXPECT_TRUE(opened.ok()) << opened.error();
        return opened.ok() ? opened.value() : nullptr;
    }

    // Opens the vendor interface directly through hid::open, without the driver; an empty
    // HidDevice stands for failure.
    HidDevice openHandle() {
        auto hid = vendorRecord();
        EXPECT_TRUE(hid);
        if (!hid) return {};
        auto opened = hid::open(*hid);
        EXPECT_TRUE(opened.ok()) << opened.error();
        return opened.ok() ? std::move(opened.value()) : HidDevice{};
    }

    // Delivered writes since the last clearTrace(), by command code (-1: all).
    std::vector<std::vector<std::uint8_t>> sent(int code = -1) const {
        // Only writes to "kb" with at least two bytes count, because the command code is read from
        // the second byte; writes to other devices on the bus are ignored.
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& t : hidsim::bus().trace()) {
            if (t.device != "kb" || t.bytes.size() < 2) continue;
            if (code < 0 || t.bytes[1] == code) out.push_back(t.bytes);
        }
        return out;
    }
    std::size_t count(int code) const { return sent(code).size(); }
    static void clearTrace() { hidsim::bus().clearTrace(); }

    // Passes the callable to the simulated keyboard's withFirmware and returns whatever it
    // returns.
    template <class F>
    auto firmware(F&& f) {
        return kb_->withFirmware(std::forward<F>(f));
    }

    Family family_ = Family::VA73;
    std::shared_ptr<VA73Driver> va73Driver_ = std::make_shared<VA73Driver>();
    std::shared_ptr<ZA9RDriver> za9rDriver_ = std::make_shared<ZA9RDriver>();
    std::shared_ptr<hidsim::SimKeyboard> kb_;
    std::shared_ptr<Device> device_;
};

// Gives the parameterised test names a readable family suffix instead of an index.
inline std::string familyName(const ::testing::TestParamInfo<Family>& info) {
    return info.param == Family::VA73 ? "VA73" : "ZA9R";
}

// Records what a reader forwards; lets a test wait for it.
class Reports : public DeviceNotifier {
public:
    void Panic() override {
        std::lock_guard g(m_);
        ++panics_;
    }
    // The reader's thread id is recorded on every call, and waiters are woken every time, but only
    // a non-null shared_ptr<DeviceInfo> payload is stored; any other payload is dropped.
    void ReadData(const std::string& path, std::any data) override {
        std::lock_guard g(m_);
        reader_ = test::currentThreadId();
        if (auto* info = std::any_cast<std::shared_ptr<DeviceInfo>>(&data); info && *info) {
            got_.push_back({path, **info});
        }
        cv_.notify_all();
    }
    // Waits up to ten seconds for at least n stored reports; returns false on timeout.
    bool waitFor(std::size_t n) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::seconds(10), [&] { return got_.size() >= n; });
    }
    std::vector<std::pair<std::string, DeviceInfo>> got() {
        std::lock_guard g(m_);
        return got_;
    }
    int panics() {
        std::lock_guard g(m_);
        return panics_;
    }
    // The thread that forwarded the last report: the reader's.
    pid_t reader() {
        std::lock_guard g(m_);
        return reader_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, DeviceInfo>> got_;
    pid_t reader_ = 0;
    int panics_ = 0;
};

// ---- profile builders ----

inline MacroContent step(const char* type, const char* code) { return {type, "", code, ""}; }

// The content is `steps` copies of a KeyDown KeyA step, so a block's size depends only on the
// count; cycles defaults to "1".
inline std::shared_ptr<MacroDefine> macro(const char* type, std::size_t steps, const char* cycles = "1") {
    auto m = std::make_shared<MacroDefine>();
    m->Name = "m";
    m->Type = type;
    m->Cycles = cycles;
    m->Content = std::vector<MacroContent>(steps, step("KeyDown", "KeyA"));
    return m;
}

inline KeyDefine key(std::uint32_t index, std::string value, std::shared_ptr<MacroDefine> m = nullptr) {
    KeyDefine k;
    k.Index = index;
    k.Value = std::move(value);
    k.Macro = std::move(m);
    return k;
}

// KeySet is always engaged, even for an empty list, and each inner vector becomes one key set in
// order; this makes it differ from a default-constructed Profile.
inline Profile profileOf(std::vector<std::vector<KeyDefine>> sets) {
    Profile p;
    p.KeySet.emplace();
    for (auto& s : sets) p.KeySet->push_back(std::move(s));
    return p;
}

}  // namespace tovi::driver::testing

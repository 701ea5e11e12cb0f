// Tiny simulated devices for the manager's tests, and the driver and device that speak to
// them through the real HID access layer over the simulated bus.
//
// Firmware commands (report ID 0x0E, 32 bytes, the reply echoes ID and code):
//   0x01 identity: reply bytes 2-5 FWID, 6-7 FWVersion (little-endian), 8 SensorID; a
//        receiver adds its paired mouse at 9-15 and keyboard at 16-22 (FWID, FWVersion,
//        online)
//   0x02 write key tables, 0x03 set mode (byte 2): reply byte 2 is the status (1 = done)
//   0x05 a receiver's paired device (byte 2: 0 mouse, 1 keyboard): reply byte 2 its mode
// Pushed reports, forwarded by the reader as a DeviceInfo:
//   0x0E 0x80 <mode>                     the device's own state
//   0x0E 0x20 <mouse online, charge, battery, keyboard online, charge, battery>
//                                        a receiver's status
//   0x0E 0x60 <mode>                     a receiver's paired mouse, under its key
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/loop_lock.h"
#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/receiver_device.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/device.h"

namespace tovi::driver::testing {

inline constexpr std::uint8_t kReportID = 0x0E;
inline constexpr std::uint8_t kIdentity = 0x01;
inline constexpr std::uint8_t kWriteKeys = 0x02;
inline constexpr std::uint8_t kSetMode = 0x03;
inline constexpr std::uint8_t kPaired = 0x05;
inline constexpr std::uint8_t kPushed = 0x80;
inline constexpr std::uint8_t kStatus = 0x20;
inline constexpr std::uint8_t kPairedMouseState = 0x60;

// A receiver's view of one paired peripheral.
struct PairedPartState {
    std::uint32_t fwid = 0;
    std::uint16_t version = 0;
    bool online = false;
};

class TestFirmware : public hidsim::Device {
public:
    TestFirmware(std::uint16_t productID, std::uint16_t usagePage, std::uint32_t fwid,
                 std::uint16_t version, std::string path = "")
        : hidsim::Device({0x32C2, productID, 0x0100, "SN1", "Tovi Sim", "Manager test"},
                         {{usagePage, 0x0001, 1, std::move(path)}}),
          fwid_(fwid),
          version_(version) {}

    std::string kind() const override { return "manager-test"; }
    int identityRequests() const { return identityRequests_.load(); }
    bool pushMode(std::uint8_t mode) { return pushReport(kPushed, {mode}); }
    // Receivers: what the identity reply says of the paired devices.
    void setPaired(PairedPartState mouse, PairedPartState keyboard) {
        auto lk = lock();
        mouse_ = mouse;
        keyboard_ = keyboard;
    }
    bool pushReport(std::uint8_t code, std::vector<std::uint8_t> body) {
        std::vector<std::uint8_t> r(32, 0);
        r[0] = kReportID;
        r[1] = code;
        for (std::size_t i = 0; i < body.size() && i + 2 < r.size(); ++i) r[2 + i] = body[i];
        return push(0, std::move(r));
    }

protected:
    void onOutputReport(int collection, std::span<const std::uint8_t> report) override {
        if (report.size() < 2 || report[0] != kReportID) return;
        std::vector<std::uint8_t> r(32, 0);
        r[0] = kReportID;
        r[1] = report[1];
        switch (report[1]) {
        case kIdentity:
            ++identityRequests_;
            for (int i = 0; i < 4; ++i) r[2 + i] = static_cast<std::uint8_t>(fwid_ >> (8 * i));
            r[6] = static_cast<std::uint8_t>(version_);
            r[7] = static_cast<std::uint8_t>(version_ >> 8);
            r[8] = 0x42;
            putPart(r, 9, mouse_);
            putPart(r, 16, keyboard_);
            reply(collection, std::move(r));
            break;
        case kPaired:
            r[2] = report.size() > 2 && report[2] == 0 ? 3 : 1;
            reply(collection, std::move(r));
            break;
        case kWriteKeys:
        case kSetMode:
            r[2] = 1;
            reply(collection, std::move(r), 2);
            break;
        default:
            break;
        }
    }

private:
    static void putPart(std::vector<std::uint8_t>& r, std::size_t at, const PairedPartState& p) {
        for (int i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(p.fwid >> (8 * i));
        r[at + 4] = static_cast<std::uint8_t>(p.version);
        r[at + 5] = static_cast<std::uint8_t>(p.version >> 8);
        r[at + 6] = p.online ? 1 : 0;
    }

    std::uint32_t fwid_;
    std::uint16_t version_;
    PairedPartState mouse_;
    PairedPartState keyboard_;
    std::atomic<int> identityRequests_{0};
};

// A device over one HID handle. With a reader (wired kinds) it reads 100 ms slices under its
// lock, letting a waiting operation in between two slices, and ends on the first read error;
// without one (boot loader kind) Start and Stop are refused.
class TestDevice : public Device, public std::enable_shared_from_this<TestDevice> {
public:
    TestDevice(std::shared_ptr<HIDDeviceInfo> hid, HidDevice handle, bool hasReader)
        : hid_(std::move(hid)), handle_(std::move(handle)), hasReader_(hasReader) {}
    ~TestDevice() override {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }

    std::atomic<int> stopCalls{0};
    std::atomic<int> closeCalls{0};
    bool isOpen() {
        const auto lk = mu_.take();
        return handle_.isOpen();
    }

    Status Close() override {
        const auto lk = mu_.take();
        if (!handle_.isOpen()) return Status::Fail("drvice already close");
        handle_.close();
        ++closeCalls;
        return Status::Ok();
    }
    std::shared_ptr<ConfigData> GetConfigData() override { return nullptr; }
    List<LEDDefine> GetCustomLE() override { return std::nullopt; }
    List<DPI> GetDPI() override { return std::nullopt; }
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override {
        const auto lk = mu_.take();
        auto r = exchange(kIdentity, 0);
        if (!r) return nullptr;
        auto info = std::make_shared<DeviceInfo>();
        for (int i = 0; i < 4; ++i) info->FWID |= std::uint32_t{(*r)[2 + i]} << (8 * i);
        info->FWVersion = static_cast<std::uint16_t>((*r)[6] | ((*r)[7] << 8));
        info->SensorID = (*r)[8];
        getPart(*r, 9, info->Mouse);
        getPart(*r, 16, info->KB);
        return info;
    }
    // A receiver's paired device, through this device's handle and lock.
    std::shared_ptr<DeviceInfo> pairedInfo(bool mouse) {
        const auto lk = mu_.take();
        auto r = exchange(kPaired, mouse ? 0 : 1);
        if (!r) return nullptr;
        auto info = std::make_shared<DeviceInfo>();
        info->Mode = (*r)[2];
        return info;
    }
    bool IsRun() override { return running_.load(); }
    bool Reset() override { return false; }
    bool SetAdvanceSetting(const AdvanceSetting&) override { return false; }
    bool SetConfigData(const ConfigData&) override { return false; }
    bool SetCustomLE(const List<LEDDefine>&) override { return false; }
    bool SetDPI(const List<DPI>&, const List<std::uint32_t>&) override { return false; }
    bool SetKeyDefine(Profile) override {
        const auto lk = mu_.take();
        auto r = exchange(kWriteKeys, 0);
        return r && (*r)[2] == 1;
    }
    bool SetLEDEffect(const LEDEffect&) override { return false; }
    bool SetMode(std::uint8_t mode) override {
        const auto lk = mu_.take();
        auto r = exchange(kSetMode, mode);
        return r && (*r)[2] == 1;
    }
    bool SetReportRate(const List<std::uint32_t>&, const List<std::uint32_t>&) override {
        return false;
    }
    Status Start(DeviceNotifier* notifier) override {
        if (!hasReader_) return Status::Fail("device not supported Start()");
        if (running_) return Status::Fail("device already started");
        if (reader_.joinable()) reader_.join();
        stop_ = false;
        running_ = true;
        reader_ = std::thread([this, notifier] { read(notifier); });
        return Status::Ok();
    }
    Status Stop() override {
        if (!hasReader_) return Status::Fail("device not supported Stop()");
        ++stopCalls;
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        return Status::Ok();
    }
    bool UpdateLE(const List<LEDDefine>&) override { return false; }
    bool UpgradeFireware(const std::string&, DriverNotifier*) override { return false; }

private:
    using Reply = std::array<std::uint8_t, 32>;

    static void getPart(const Reply& r, std::size_t at, RFDeviceInfo& part) {
        for (int i = 0; i < 4; ++i) part.FWID |= std::uint32_t{r[at + i]} << (8 * i);
        part.FWVersion = static_cast<std::uint16_t>(r[at + 4] | (r[at + 5] << 8));
        part.Online = r[at + 6] != 0;
    }

    // Caller holds mu_.
    std::optional<Reply> exchange(std::uint8_t code, std::uint8_t arg) {
        std::array<std::uint8_t, 32> req{};
        req[0] = kReportID;
        req[1] = code;
        req[2] = arg;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!handle_.write(req)) return std::nullopt;
            Reply r{};
            auto n = handle_.readTimeout(r, 100);
            if (n && *n == r.size() && r[0] == kReportID && r[1] == code) return r;
        }
        return std::nullopt;
    }

    void read(DeviceNotifier* notifier) {
        while (!stop_) {
            auto lk = mu_.takeForRound();
            if (!handle_.isOpen()) {
                lk.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            Reply r{};
            auto n = handle_.readTimeout(r, 100);
            if (!n) break;  // read error: the reader ends
            if (*n != r.size() || r[0] != kReportID) continue;
            auto info = std::make_shared<DeviceInfo>();
            if (r[1] == kPushed) {
                info->Mode = r[2];
                notifier->ReadData(hid_->Path, info);
            } else if (r[1] == kPairedMouseState) {
                info->Mode = r[2];
                notifier->ReadData(pairedMouseKey(hid_->Path), info);
            } else if (r[1] == kStatus) {
                info->Mouse.Online = r[2] != 0;
                info->Mouse.Charge = r[3] != 0;
                info->Mouse.Battery = r[4];
                info->KB.Online = r[5] != 0;
                info->KB.Charge = r[6] != 0;
                info->KB.Battery = r[7];
                notifier->ReadData(hid_->Path, info);
            }
        }
        running_ = false;
    }

    std::shared_ptr<HIDDeviceInfo> hid_;
    LoopLock mu_;   // the reader's for each slice; a waiting operation goes first
    HidDevice handle_;
    const bool hasReader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread reader_;
};

// A receiver's paired mouse or keyboard: no handle, lock or reader of its own.
class TestPairedDevice : public Device {
public:
    TestPairedDevice(std::shared_ptr<TestDevice> receiver, bool mouse)
        : receiver_(std::move(receiver)), mouse_(mouse) {}

    Status Close() override { return Status::Ok(); }
    std::shared_ptr<ConfigData> GetConfigData() override { return nullptr; }
    List<LEDDefine> GetCustomLE() override { return std::nullopt; }
    List<DPI> GetDPI() override { return std::nullopt; }
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override { return receiver_->pairedInfo(mouse_); }
    bool IsRun() override { return false; }
    bool Reset() override { return false; }
    bool SetAdvanceSetting(const AdvanceSetting&) override { return false; }
    bool SetConfigData(const ConfigData&) override { return false; }
    bool SetCustomLE(const List<LEDDefine>&) override { return false; }
    bool SetDPI(const List<DPI>&, const List<std::uint32_t>&) override { return false; }
    bool SetKeyDefine(Profile) override { return false; }
    bool SetLEDEffect(const LEDEffect&) override { return false; }
    bool SetMode(std::uint8_t) override { return receiver_->pairedInfo(mouse_) != nullptr; }
    bool SetReportRate(const List<std::uint32_t>&, const List<std::uint32_t>&) override {
        return false;
    }
    Status Start(DeviceNotifier*) override { return Status::Fail("device not supported Start()"); }
    Status Stop() override { return Status::Fail("device not supported Stop()"); }
    bool UpdateLE(const List<LEDDefine>&) override { return false; }
    bool UpgradeFireware(const std::string&, DriverNotifier*) override { return false; }

private:
    std::shared_ptr<TestDevice> receiver_;
    bool mouse_;
};

class TestReceiverDevice : public TestDevice, public ReceiverDevice {
public:
    using TestDevice::TestDevice;
    std::shared_ptr<Device> NewDongleMouseDevice() override {
        return std::make_shared<TestPairedDevice>(shared_from_this(), true);
    }
    std::shared_ptr<Device> NewDongleKBDevice() override {
        return std::make_shared<TestPairedDevice>(shared_from_this(), false);
    }
    // The identity the probe gave is all there is: no keyboard is paired.
    std::optional<RFDeviceInfo> PairedKeyboard() override { return RFDeviceInfo{}; }
};

class TestDriver : public Driver {
public:
    enum class Kind { Boot, Reader, Receiver };
    TestDriver(std::string name, HIDDeviceID id, Kind kind)
        : name_(std::move(name)), id_(id), kind_(kind) {}

    DriverInfo Info() const override { return {name_, std::vector<HIDDeviceID>{id_}}; }
    // The n-th call of Open (counting from 1, probes included) fails like a HID open.
    std::atomic<int> failOpenAt{0};
    // Open throws: a fault inside the manager's pass.
    std::atomic<bool> throwOnOpen{false};

    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override {
        if (throwOnOpen) throw std::runtime_error("simulated fault");
        if (++opens_ == failOpenAt.load()) return Error{"hidapi: failed to open device"};
        auto handle = hid::open(*hid);
        if (!handle) return Error{handle.error()};
        auto device = kind_ == Kind::Receiver
                          ? std::make_shared<TestReceiverDevice>(hid, std::move(*handle), true)
                          : std::make_shared<TestDevice>(hid, std::move(*handle), kind_ == Kind::Reader);
        std::lock_guard lk(mu_);
        opened_.push_back(device);
        return std::shared_ptr<Device>(device);
    }
    // Every device this driver opened (probes included), oldest first.
    std::vector<std::shared_ptr<TestDevice>> opened() {
        std::lock_guard lk(mu_);
        return opened_;
    }

private:
    std::string name_;
    HIDDeviceID id_;
    Kind kind_;
    std::atomic<int> opens_{0};
    std::mutex mu_;
    std::vector<std::shared_ptr<TestDevice>> opened_;
};

}  // namespace tovi::driver::testing

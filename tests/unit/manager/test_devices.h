// Tiny simulated devices for the manager's tests, and the driver and device that speak to
// them through the real HID access layer over the simulated bus.
//
// Firmware commands (report ID 0x0E, 32 bytes, the reply echoes ID and code):
//   0x01 identity: reply bytes 2-5 FWID, 6-7 FWVersion (little-endian), 8 SensorID
//   0x02 write key tables, 0x03 set mode (byte 2): reply byte 2 is the status (1 = done)
// Pushed report: 0x0E 0x80 <mode>, forwarded by the reader as a DeviceInfo with that Mode.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/hid.h"
#include "driver/interfaces.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/device.h"

namespace tovi::driver::testing {

inline constexpr std::uint8_t kReportID = 0x0E;
inline constexpr std::uint8_t kIdentity = 0x01;
inline constexpr std::uint8_t kWriteKeys = 0x02;
inline constexpr std::uint8_t kSetMode = 0x03;
inline constexpr std::uint8_t kPushed = 0x80;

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
    bool pushMode(std::uint8_t mode) {
        std::vector<std::uint8_t> r(32, 0);
        r[0] = kReportID;
        r[1] = kPushed;
        r[2] = mode;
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
    std::uint32_t fwid_;
    std::uint16_t version_;
    std::atomic<int> identityRequests_{0};
};

// A device over one HID handle. With a reader (wired kinds) it reads 100 ms slices under its
// lock and ends on the first read error, as the wired families do; without one (boot loader
// kind) Start and Stop are refused.
class TestDevice : public Device {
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
        std::lock_guard lk(mu_);
        return handle_.isOpen();
    }

    Status Close() override {
        std::lock_guard lk(mu_);
        if (!handle_.isOpen()) return Status::Fail("drvice already close");
        handle_.close();
        ++closeCalls;
        return Status::Ok();
    }
    std::shared_ptr<ConfigData> GetConfigData() override { return nullptr; }
    List<LEDDefine> GetCustomLE() override { return std::nullopt; }
    List<DPI> GetDPI() override { return std::nullopt; }
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override {
        std::lock_guard lk(mu_);
        auto r = exchange(kIdentity, 0);
        if (!r) return nullptr;
        auto info = std::make_shared<DeviceInfo>();
        for (int i = 0; i < 4; ++i) info->FWID |= std::uint32_t{(*r)[2 + i]} << (8 * i);
        info->FWVersion = static_cast<std::uint16_t>((*r)[6] | ((*r)[7] << 8));
        info->SensorID = (*r)[8];
        return info;
    }
    bool IsRun() override { return running_.load(); }
    bool Reset() override { return false; }
    bool SetAdvanceSetting(const AdvanceSetting&) override { return false; }
    bool SetConfigData(const ConfigData&) override { return false; }
    bool SetCustomLE(const List<LEDDefine>&) override { return false; }
    bool SetDPI(const List<DPI>&, const List<std::uint32_t>&) override { return false; }
    bool SetKeyDefine(Profile) override {
        std::lock_guard lk(mu_);
        auto r = exchange(kWriteKeys, 0);
        return r && (*r)[2] == 1;
    }
    bool SetLEDEffect(const LEDEffect&) override { return false; }
    bool SetMode(std::uint8_t mode) override {
        std::lock_guard lk(mu_);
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
            std::unique_lock lk(mu_);
            if (!handle_.isOpen()) {
                lk.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            Reply r{};
            auto n = handle_.readTimeout(r, 100);
            if (!n) break;  // read error: the reader ends
            if (*n == r.size() && r[0] == kReportID && r[1] == kPushed) {
                auto info = std::make_shared<DeviceInfo>();
                info->Mode = r[2];
                notifier->ReadData(hid_->Path, info);
            }
        }
        running_ = false;
    }

    std::shared_ptr<HIDDeviceInfo> hid_;
    std::mutex mu_;
    HidDevice handle_;
    const bool hasReader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread reader_;
};

class TestDriver : public Driver {
public:
    TestDriver(std::string name, HIDDeviceID id, bool hasReader)
        : name_(std::move(name)), id_(id), hasReader_(hasReader) {}

    DriverInfo Info() const override { return {name_, std::vector<HIDDeviceID>{id_}}; }
    // The n-th call of Open (counting from 1, probes included) fails like a HID open.
    std::atomic<int> failOpenAt{0};

    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override {
        if (++opens_ == failOpenAt.load()) return Error{"hidapi: failed to open device"};
        auto handle = hid::open(*hid);
        if (!handle) return Error{handle.error()};
        auto device = std::make_shared<TestDevice>(hid, std::move(*handle), hasReader_);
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
    bool hasReader_;
    std::atomic<int> opens_{0};
    std::mutex mu_;
    std::vector<std::shared_ptr<TestDevice>> opened_;
};

}  // namespace tovi::driver::testing

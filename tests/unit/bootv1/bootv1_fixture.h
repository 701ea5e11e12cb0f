// A simulated boot loader on the bus, opened through the product's driver, and image files in
// a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/bootv1/bootv1_device.h"
#include "driver/bootv1/bootv1_driver.h"
#include "driver/hid.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/bootv1/sim_bootv1.h"

namespace tovi::driver::testing {

namespace bl = hidsim::bootv1;

// Records the progress a device reports.
class ProgressLog : public DriverNotifier {
public:
    void DeviceChanged(const std::string&, std::shared_ptr<DeviceInfo>) override {}
    void DeviceListChanged(DeviceMap) override {}
    void Panic() override {}
    void UpgradeProgress(const std::string& path, std::int32_t progress) override {
        std::function<void(int)> hook;
        {
            std::lock_guard lk(mu_);
            paths_.push_back(path);
            values_.push_back(progress);
            hook = onProgress;
        }
        if (hook) hook(progress);
    }
    std::vector<int> values() {
        std::lock_guard lk(mu_);
        return values_;
    }
    std::vector<std::string> paths() {
        std::lock_guard lk(mu_);
        return paths_;
    }
    // Runs on the upgrade's thread at each report (e.g. to inject a fault mid-write).
    std::function<void(int)> onProgress;

private:
    std::mutex mu_;
    std::vector<int> values_;
    std::vector<std::string> paths_;
};

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { startCase(); }
    void TearDown() override { endCase(); }

    // A case of a table of cases: what the case before left (devices, the bus, the folder) is
    // gone, and it starts as a test does.
    void startCase() {
        endCase();
        hidsim::bus().setFast(true);
        dir_ = std::filesystem::temp_directory_path() /
               ("tovi_bootloader_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(cases_++));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void endCase() {
        device_.reset();
        loader_.reset();
        hidsim::bus().reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Plugs a loader of the family holding `factory` from address 0, and opens it.
    void plug(bl::Options options, const std::vector<std::uint8_t>& factory = {}) {
        loader_ = std::make_shared<hidsim::SimBootV1>(options);
        if (!factory.empty()) loader_->withFirmware([&](auto& fw) { fw.flash().load(0, factory); });
        ASSERT_TRUE(hidsim::bus().add("loader", loader_));
        open();
    }
    void open() {
        device_ = openLoader("loader");
        ASSERT_TRUE(device_);
        record_ = std::make_shared<HIDDeviceInfo>(device_->hid());
    }
    // The loader added under `name`, opened from its enumeration record (so with its serial
    // number) with the user folder set; null when it is not on the bus.
    std::shared_ptr<BootV1Device> openLoader(const std::string& name) {
        const std::string path = "sim/" + name + "/0";
        for (const auto& r : hid::enumerate(0x32C2, 0x001B)) {
            if (r.Path != path) continue;
            auto opened = driver_->Open(std::make_shared<HIDDeviceInfo>(r));
            EXPECT_TRUE(opened.ok()) << opened.error();
            auto device = opened.ok() ? std::dynamic_pointer_cast<BootV1Device>(opened.value()) : nullptr;
            if (device) device->SetUserFolder(userFolder());
            return device;
        }
        ADD_FAILURE() << "no loader at " << path;
        return nullptr;
    }
    // A receiver chip's loader under `name` with this USB serial number and saved block.
    std::shared_ptr<hidsim::SimBootV1> plugReceiver(const std::string& name, const std::string& serial,
                                                        const std::vector<std::uint8_t>& block) {
        auto loader = std::make_shared<hidsim::SimBootV1>(bl::Options::forFamily(bl::Family::ReceiverChip));
        auto identity = hidsim::SimBootV1::defaultIdentity();
        identity.serial = serial;
        loader->setIdentity(identity);
        loader->withFirmware([&](auto& fw) {
            EXPECT_TRUE(fw.flash().eraseBank(0xB7).empty());
            fw.flash().load(bl::savedBlockAt, block);
        });
        EXPECT_TRUE(hidsim::bus().add(name, loader));
        return loader;
    }
    // Where the device keeps the receiver chip's saved block during an upgrade.
    std::filesystem::path userFolder() const { return dir_ / "user"; }
    // The files kept there.
    std::vector<std::string> keptFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(userFolder(), ec), end; !ec && it != end; it.increment(ec)) {
            names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string writeImage(const std::vector<std::uint8_t>& bytes, const std::string& name = "firmware.bin") {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    std::vector<std::uint8_t> flash(std::size_t at, std::size_t n) {
        return loader_->withFirmware([&](auto& fw) { return fw.flash().read(at, n); });
    }
    bl::BootV1Firmware::Counters counters() {
        return loader_->withFirmware([](auto& fw) { return fw.counters(); });
    }
    std::vector<std::string> errors() { return loader_->errors(); }
    bool started() {
        return loader_->withFirmware([](auto& fw) { return fw.started(); });
    }
    // Written reports' command codes (byte 2 of the frame) to the loader.
    std::vector<std::uint8_t> sentCodes() {
        std::vector<std::uint8_t> codes;
        for (const auto& t : hidsim::bus().trace())
            if (t.device == "loader" && t.bytes.size() > 2) codes.push_back(t.bytes[2]);
        return codes;
    }

    std::shared_ptr<BootV1Driver> driver_ = std::make_shared<BootV1Driver>();
    std::shared_ptr<hidsim::SimBootV1> loader_;
    std::shared_ptr<HIDDeviceInfo> record_;
    std::shared_ptr<BootV1Device> device_;
    std::filesystem::path dir_;
    int cases_ = 0;
};

}  // namespace tovi::driver::testing

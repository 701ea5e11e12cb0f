#include "driver/mouse_game_device.h"

#include <array>
#include <chrono>
#include <vector>

#include "driver/mouse_game_driver.h"
#include "driver/mouse_game_image.h"
#include "driver/mouse_game_protocol.h"

namespace tovi::driver {

using namespace mouse_game;

namespace {
constexpr int kReadSliceMs = 100;
constexpr auto kAbsentHandlePause = std::chrono::milliseconds(kReadSliceMs);
}  // namespace

void MouseGameDevice::Ack::raise() {
    {
        std::lock_guard g(m);
        done = true;
    }
    cv.notify_all();
}

void MouseGameDevice::Ack::wait() {
    std::unique_lock g(m);
    cv.wait(g, [this] { return done; });
}

MouseGameDevice::MouseGameDevice(std::shared_ptr<const MouseGameDriver> driver,
                                 std::shared_ptr<HIDDeviceInfo> hid, HidDevice device)
    : driver_(std::move(driver)), hid_(std::move(hid)), device_(std::move(device)) {}

MouseGameDevice::~MouseGameDevice() {
    (void)Stop();
    std::lock_guard t(threadMu_);
    if (reader_.joinable()) reader_.join();
}

std::unique_lock<std::mutex> MouseGameDevice::lockOperation() {
    {
        std::lock_guard g(gateMu_);
        ++waiting_;
    }
    std::unique_lock l(lk_);
    {
        std::lock_guard g(gateMu_);
        --waiting_;
    }
    gateCv_.notify_all();
    return l;
}

void MouseGameDevice::waitReaderTurn(const Signal& stop) {
    std::unique_lock g(gateMu_);
    gateCv_.wait(g, [&] { return waiting_ == 0 || stop.raised.load(); });
}

// ---- lifecycle ----

Status MouseGameDevice::Start(DeviceNotifier* notifier) {
    std::lock_guard t(threadMu_);
    auto l = lockOperation();
    if (stop_) return Error{"device already started"};
    // A reader that ended on a read error cleared stop_ in its last locked step; it takes lk
    // no more, so it can be collected here.
    if (reader_.joinable()) reader_.join();
    notifier_ = notifier;
    stop_ = std::make_shared<Signal>();
    reader_ = std::thread(&MouseGameDevice::readData, this, stop_, notifier);
    readerId_ = reader_.get_id();
    return Status::Ok();
}

Status MouseGameDevice::Stop() {
    std::shared_ptr<Ack> ack;
    std::thread::id id;
    {
        auto l = lockOperation();
        if (!stop_) return Status::Ok();
        if (!stopping_) stopping_ = std::make_shared<Ack>();
        ack = stopping_;
        id = readerId_;
        {
            std::lock_guard g(gateMu_);
            stop_->raised = true;
        }
        gateCv_.notify_all();
    }
    ack->wait();
    if (id != std::this_thread::get_id()) {
        std::lock_guard t(threadMu_);
        if (reader_.joinable() && reader_.get_id() == id) reader_.join();
    }
    return Status::Ok();
}

bool MouseGameDevice::IsRun() {
    auto l = lockOperation();
    return stop_ != nullptr;
}

Status MouseGameDevice::Close() {
    auto l = lockOperation();
    if (!device_) return Error{"drvice already close"};
    device_->close();
    device_.reset();
    return Status::Ok();
}

// ---- the reader ----

void MouseGameDevice::endReader() {
    std::shared_ptr<Ack> ack;
    {
        std::lock_guard l(lk_);
        stop_.reset();
        ack = std::move(stopping_);
        stopping_.reset();
    }
    if (ack) ack->raise();
}

void MouseGameDevice::readData(std::shared_ptr<Signal> stop, DeviceNotifier* notifier) {
    try {
        for (;;) {
            if (stop->raised.load()) {
                endReader();
                return;
            }
            waitReaderTurn(*stop);
            std::unique_lock l(lk_);
            if (stop->raised.load()) continue;
            if (!device_) {
                // Closed while running: read nothing, keep honouring the stop signal.
                l.unlock();
                std::unique_lock g(gateMu_);
                gateCv_.wait_for(g, kAbsentHandlePause, [&] { return stop->raised.load(); });
                continue;
            }
            std::array<std::uint8_t, kReportLength> report{};
            auto n = device_->readTimeout(report, kReadSliceMs);
            if (!n) {
                // Unplugged or failed: end quietly; the manager sees IsRun false and recovers.
                stop_.reset();
                auto ack = std::move(stopping_);
                stopping_.reset();
                l.unlock();
                if (ack) ack->raise();
                return;
            }
            if (*n == kReportLength && report[0] == kReportID && report[1] == cmd::DeviceInfo.code) {
                auto info = parseDeviceInfo(report);
                if (info && notifier) notifier->ReadData(hid_->Path, info);
            }
        }
    } catch (...) {
        if (notifier) notifier->Panic();
        endReader();
    }
}

// ---- operations ----

std::shared_ptr<DeviceInfo> MouseGameDevice::GetDeviceInfo() {
    auto l = lockOperation();
    if (!device_) return nullptr;
    auto& d = *device_;
    auto model = driver_->CMD_GetModelInfo(d);
    if (!model) return nullptr;
    auto info = driver_->CMD_GetDeviceInfo(d, 0, 0);
    if (!info) return nullptr;
    auto dpi = driver_->CMD_GetDPIInfo(d, kDPIRead, std::nullopt);
    if (!dpi) return nullptr;

    auto sensor = std::make_shared<SensorInfo>();
    sensor->DPIType = dpi->DPIType;
    if (dpi->DPIType == 1 || dpi->DPIType == 2) {
        // A failed table read leaves the steps unknown but does not fail the operation.
        sensor->DPIs = driver_->CMD_GetDPIs(d, dpi->DPIType);
    }
    info->FWID = model->FWID;
    info->FWVersion = model->FWVersion;
    info->SensorID = dpi->SensorID;
    info->SensorInfo = std::move(sensor);
    return info;
}

List<DPI> MouseGameDevice::GetDPI() {
    auto l = lockOperation();
    if (!device_) return std::nullopt;
    auto dpi = driver_->CMD_GetDPIInfo(*device_, kDPIRead, std::nullopt);
    if (!dpi) return std::nullopt;
    std::vector<DPI> out;
    for (std::uint8_t v : dpi->DPIValues) out.push_back(DPI{0, 0, v});
    return out;
}

bool MouseGameDevice::SetDPI(const List<DPI>& dpis, const List<std::uint32_t>& levels) {
    const std::size_t count = dpis ? dpis->size() : 0;
    if (count > kDPISlots || !validLevels(levels)) return false;
    std::vector<std::uint8_t> values;
    if (dpis) {
        for (const auto& d : *dpis) values.push_back(d.Value);
    }
    values.resize(kDPISlots, 0xFF);
    std::vector<std::uint8_t> lv;
    for (std::uint32_t v : *levels) lv.push_back(static_cast<std::uint8_t>(v));

    auto l = lockOperation();
    if (!device_) return false;
    if (!driver_->CMD_GetDPIInfo(*device_, kDPIWrite, values)) return false;
    return driver_->CMD_SetDPILevels(*device_, lv) != nullptr;
}

bool MouseGameDevice::SetMode(std::uint8_t mode) {
    if (mode > 3) return false;
    auto l = lockOperation();
    if (!device_) return false;
    return driver_->CMD_GetDeviceInfo(*device_, (mode & 3) | block::kSelectMode, 0) != nullptr;
}

bool MouseGameDevice::SetReportRate(const List<std::uint32_t>& usb, const List<std::uint32_t>& wl) {
    if (!validRates(usb) || !validRates(wl)) return false;
    auto l = lockOperation();
    if (!device_) return false;
    return driver_->CMD_SetReportRate(*device_, *usb, *wl) != nullptr;
}

bool MouseGameDevice::SetAdvanceSetting(const AdvanceSetting& setting) {
    if (!validAdvanceSetting(setting)) return false;
    auto l = lockOperation();
    if (!device_) return false;
    return driver_->CMD_SetAdvanceSetting(*device_, setting) != nullptr;
}

bool MouseGameDevice::SetLEDEffect(const LEDEffect& effect) {
    if (!validLEDEffect(effect)) return false;
    auto l = lockOperation();
    if (!device_) return false;
    auto reply = driver_->CMD_SetLEDEffect(*device_, effect);
    return reply && reply->LEDEffect == effect;
}

std::shared_ptr<ConfigData> MouseGameDevice::GetConfigData() {
    auto l = lockOperation();
    if (!device_) return nullptr;
    auto block = driver_->ReadFlash(*device_, kConfigAddress, kConfigBlockSize);
    if (!block) return nullptr;
    auto config = decodeConfigData(*block);
    if (!config) return nullptr;
    return std::make_shared<ConfigData>(std::move(config).value());
}

bool MouseGameDevice::SetConfigData(const ConfigData& config) {
    // Refuse what the block cannot hold before touching the device.
    std::vector<std::uint8_t> probe(kConfigBlockSize, 0);
    if (!encodeConfigData(probe, config)) return false;

    auto l = lockOperation();
    if (!device_) return false;
    auto block = driver_->ReadFlash(*device_, kConfigAddress, kConfigBlockSize);
    if (!block) return false;
    if (!encodeConfigData(*block, config)) return false;
    if (!driver_->WriteFlash(*device_, kConfigAddress, *block)) return false;
    return driver_->CMD_GetDeviceInfo(*device_, block::kReload, 0) != nullptr;
}

bool MouseGameDevice::SetKeyDefine(Profile profile) {
    auto image = encodeFlashData(driver_->macroOPMap, profile);
    if (!image) return false;

    auto l = lockOperation();
    if (!device_) return false;
    if (!driver_->WriteFlash(*device_, kKeyImageAddress, *image)) return false;
    return driver_->CMD_GetDeviceInfo(*device_, block::kReload, 0) != nullptr;
}

bool MouseGameDevice::Reset() {
    auto l = lockOperation();
    if (!device_) return false;
    return driver_->CMD_Reset(*device_);
}

bool MouseGameDevice::UpgradeFireware(const std::string& /*path*/, DriverNotifier* /*notifier*/) {
    // Only the restart into the boot loader; the upgrade itself runs on the boot-loader device.
    auto l = lockOperation();
    if (!device_) return false;
    return driver_->CMD_Boot(*device_);
}

List<LEDDefine> MouseGameDevice::GetCustomLE() { return std::nullopt; }

bool MouseGameDevice::SetCustomLE(const List<LEDDefine>& /*colours*/) { return false; }

bool MouseGameDevice::UpdateLE(const List<LEDDefine>& /*colours*/) { return false; }

}  // namespace tovi::driver

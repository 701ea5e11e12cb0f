// The device layer's shared vocabulary: the records that describe a known device, its identity
// and state, models, key profiles and macros. Every record is also a JSON shape passed between
// the pages, the core and the device layer, so field names, order and widths are exact.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"

namespace tovi::driver {

using json::field;
using json::List;

class Driver;
class Device;

// One entry of the model list.
struct Model {
    std::string ModelID;
    std::string Name;
    std::string Type;
    std::uint32_t FWID = 0;
    std::uint16_t FWVersion = 0;

    static constexpr auto jsonFields() {
        return std::tuple{field("ModelID", &Model::ModelID), field("Name", &Model::Name),
                          field("Type", &Model::Type), field("FWID", &Model::FWID),
                          field("FWVersion", &Model::FWVersion)};
    }
};

// One HID identity a family driver claims.
struct HIDDeviceID {
    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
    std::uint16_t UsagePage = 0;
    std::uint16_t Usage = 0;

    static constexpr auto jsonFields() {
        return std::tuple{field("VendorID", &HIDDeviceID::VendorID),
                          field("ProductID", &HIDDeviceID::ProductID),
                          field("UsagePage", &HIDDeviceID::UsagePage),
                          field("Usage", &HIDDeviceID::Usage)};
    }
};

// What a family driver says about itself.
struct DriverInfo {
    std::string Name;
    List<HIDDeviceID> IDTtable;

    static constexpr auto jsonFields() {
        return std::tuple{field("Name", &DriverInfo::Name), field("IDTtable", &DriverInfo::IDTtable)};
    }
};

// One enumerated HID collection (a device with several collections yields several).
struct HIDDeviceInfo {
    std::string Path;
    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
    std::uint16_t Release = 0;
    std::string Serial;
    std::string Manufacturer;
    std::string Product;
    std::uint16_t UsagePage = 0;
    std::uint16_t Usage = 0;
    std::int32_t Interface = 0;

    static constexpr auto jsonFields() {
        return std::tuple{field("Path", &HIDDeviceInfo::Path),
                          field("VendorID", &HIDDeviceInfo::VendorID),
                          field("ProductID", &HIDDeviceInfo::ProductID),
                          field("Release", &HIDDeviceInfo::Release),
                          field("Serial", &HIDDeviceInfo::Serial),
                          field("Manufacturer", &HIDDeviceInfo::Manufacturer),
                          field("Product", &HIDDeviceInfo::Product),
                          field("UsagePage", &HIDDeviceInfo::UsagePage),
                          field("Usage", &HIDDeviceInfo::Usage),
                          field("Interface", &HIDDeviceInfo::Interface)};
    }
};

// A peripheral as the receiver sees it (or a wired device's own radio identity).
struct RFDeviceInfo {
    std::uint32_t DeviceID = 0;
    std::uint32_t FWID = 0;
    std::uint32_t RealFWID = 0;
    std::uint16_t FWVersion = 0;
    bool Online = false;
    bool Charge = false;
    std::uint8_t Battery = 0;

    static constexpr auto jsonFields() {
        return std::tuple{field("DeviceID", &RFDeviceInfo::DeviceID),
                          field("FWID", &RFDeviceInfo::FWID),
                          field("RealFWID", &RFDeviceInfo::RealFWID),
                          field("FWVersion", &RFDeviceInfo::FWVersion),
                          field("Online", &RFDeviceInfo::Online),
                          field("Charge", &RFDeviceInfo::Charge),
                          field("Battery", &RFDeviceInfo::Battery)};
    }
};

// One DPI step of a sensor.
struct DPI {
    std::uint8_t Level = 0;
    std::int32_t DPI = 0;
    std::uint8_t Value = 0;

    static constexpr auto jsonFields() {
        return std::tuple{field("Level", &DPI::Level), field("DPI", &DPI::DPI),
                          field("Value", &DPI::Value)};
    }
};

// A sensor and its DPI steps.
struct SensorInfo {
    std::string Name;
    std::uint8_t DPIType = 0;
    List<driver::DPI> DPIs;

    static constexpr auto jsonFields() {
        return std::tuple{field("Name", &SensorInfo::Name), field("DPIType", &SensorInfo::DPIType),
                          field("DPIs", &SensorInfo::DPIs)};
    }
};

// The wired mouse's DPI-information answer; stays inside the device layer.
struct DPIInfo {
    std::uint8_t SensorID = 0;
    std::vector<std::uint8_t> DPIValues;
    std::uint8_t DPIType = 0;
};

// A lighting effect.
struct LEDEffect {
    std::uint8_t BLMode = 0;
    std::uint8_t BLDirection = 0;
    std::uint8_t Brightness = 0;
    std::uint8_t Speed = 0;
    std::uint8_t Color = 0;
    std::uint8_t Gain = 0;
    std::uint8_t Smooth = 0;

    static constexpr auto jsonFields() {
        return std::tuple{field("BLMode", &LEDEffect::BLMode),
                          field("BLDirection", &LEDEffect::BLDirection),
                          field("Brightness", &LEDEffect::Brightness),
                          field("Speed", &LEDEffect::Speed), field("Color", &LEDEffect::Color),
                          field("Gain", &LEDEffect::Gain), field("Smooth", &LEDEffect::Smooth)};
    }
    bool operator==(const LEDEffect&) const = default;
};

// Power and sensor settings.
struct AdvanceSetting {
    std::uint8_t WLPrimarySleep = 0;
    std::uint8_t WLDeepSleep = 0;
    std::uint8_t BLEPrimarySleep = 0;
    std::uint8_t BLEDeepSleep = 0;
    std::uint8_t SilentAltitude = 0;
    bool UltraLowDelay = false;
    bool UltraLowPower = false;
    bool RippleControl = false;
    bool MoveWakeUp = false;

    static constexpr auto jsonFields() {
        return std::tuple{field("WLPrimarySleep", &AdvanceSetting::WLPrimarySleep),
                          field("WLDeepSleep", &AdvanceSetting::WLDeepSleep),
                          field("BLEPrimarySleep", &AdvanceSetting::BLEPrimarySleep),
                          field("BLEDeepSleep", &AdvanceSetting::BLEDeepSleep),
                          field("SilentAltitude", &AdvanceSetting::SilentAltitude),
                          field("UltraLowDelay", &AdvanceSetting::UltraLowDelay),
                          field("UltraLowPower", &AdvanceSetting::UltraLowPower),
                          field("RippleControl", &AdvanceSetting::RippleControl),
                          field("MoveWakeUp", &AdvanceSetting::MoveWakeUp)};
    }
    bool operator==(const AdvanceSetting&) const = default;
};

// A device's identity and state; which fields a family fills is the family's business.
struct DeviceInfo {
    std::uint32_t FWID = 0;
    std::uint32_t RealFWID = 0;
    std::uint16_t FWVersion = 0;
    std::uint8_t Mode = 0;
    std::uint8_t SensorID = 0;
    std::shared_ptr<driver::SensorInfo> SensorInfo;
    List<std::uint32_t> DPILevels;
    List<std::uint32_t> USBReports;
    List<std::uint32_t> WLReports;
    driver::LEDEffect LEDEffect;
    driver::AdvanceSetting AdvanceSetting;
    RFDeviceInfo Mouse;
    RFDeviceInfo KB;

    static constexpr auto jsonFields() {
        return std::tuple{field("FWID", &DeviceInfo::FWID),
                          field("RealFWID", &DeviceInfo::RealFWID),
                          field("FWVersion", &DeviceInfo::FWVersion),
                          field("Mode", &DeviceInfo::Mode),
                          field("SensorID", &DeviceInfo::SensorID),
                          field("SensorInfo", &DeviceInfo::SensorInfo),
                          field("DPILevels", &DeviceInfo::DPILevels),
                          field("USBReports", &DeviceInfo::USBReports),
                          field("WLReports", &DeviceInfo::WLReports),
                          field("LEDEffect", &DeviceInfo::LEDEffect),
                          field("AdvanceSetting", &DeviceInfo::AdvanceSetting),
                          field("Mouse", &DeviceInfo::Mouse),
                          field("KB", &DeviceInfo::KB)};
    }
};

// Everything the manager knows of one device; the value type of the device map.
struct DeviceData {
    std::shared_ptr<driver::Driver> Driver;
    std::shared_ptr<driver::Model> Model;
    std::shared_ptr<HIDDeviceInfo> HID;
    std::shared_ptr<DeviceInfo> Info;
    std::shared_ptr<driver::Device> Device;
    bool RFDevice = false;
    std::string Dongle;
    bool IsSet = false;

    static constexpr auto jsonFields() {
        return std::tuple{field("Driver", &DeviceData::Driver), field("Model", &DeviceData::Model),
                          field("HID", &DeviceData::HID), field("Info", &DeviceData::Info),
                          field("Device", &DeviceData::Device),
                          field("RFDevice", &DeviceData::RFDevice),
                          field("Dongle", &DeviceData::Dongle), field("IsSet", &DeviceData::IsSet)};
    }
};

// The device map: device key -> what is known of the device.
using DeviceMap = std::map<std::string, std::shared_ptr<DeviceData>>;

// One indexed colour ("#rrggbb") or value.
struct LEDDefine {
    std::uint32_t Index = 0;
    std::string Value;

    static constexpr auto jsonFields() {
        return std::tuple{field("Index", &LEDDefine::Index), field("Value", &LEDDefine::Value)};
    }
    bool operator==(const LEDDefine&) const = default;
};

// The mouse's configuration block.
struct ConfigData {
    std::uint8_t XdBMult = 0;
    std::uint8_t XdBDiv = 0;
    std::uint8_t YdBMult = 0;
    std::uint8_t YdBDiv = 0;
    std::uint8_t FiringSpeed = 0;
    DPI SnipeDPIPlus;
    DPI SnipeDPISub;
    List<LEDDefine> DPILEDs;
    List<LEDDefine> LEColors;

    static constexpr auto jsonFields() {
        return std::tuple{field("XdBMult", &ConfigData::XdBMult),
                          field("XdBDiv", &ConfigData::XdBDiv),
                          field("YdBMult", &ConfigData::YdBMult),
                          field("YdBDiv", &ConfigData::YdBDiv),
                          field("FiringSpeed", &ConfigData::FiringSpeed),
                          field("SnipeDPIPlus", &ConfigData::SnipeDPIPlus),
                          field("SnipeDPISub", &ConfigData::SnipeDPISub),
                          field("DPILEDs", &ConfigData::DPILEDs),
                          field("LEColors", &ConfigData::LEColors)};
    }
};

// One step of a macro.
struct MacroContent {
    std::string Type;  // "KeyDown", "KeyUp", "MouseDown", "MouseUp" or "Delay"
    std::string Name;
    std::string Code;
    std::string Lang;

    static constexpr auto jsonFields() {
        return std::tuple{field("Type", &MacroContent::Type), field("Name", &MacroContent::Name),
                          field("Code", &MacroContent::Code), field("Lang", &MacroContent::Lang)};
    }
};

// A macro as bound to a key.
struct MacroDefine {
    std::string Category;
    std::string Name;
    std::string Type;    // "0" play Cycles times, "1" while held, "2" until pressed again
    std::string Cycles;  // decimal text
    List<MacroContent> Content;

    static constexpr auto jsonFields() {
        return std::tuple{field("Category", &MacroDefine::Category),
                          field("Name", &MacroDefine::Name), field("Type", &MacroDefine::Type),
                          field("Cycles", &MacroDefine::Cycles),
                          field("Content", &MacroDefine::Content)};
    }
};

// A macro as stored in the macro library.
struct Macrofile {
    std::uint32_t Version = 0;
    std::string Name;
    std::string Type;
    std::string Cycles;
    List<MacroContent> Content;

    static constexpr auto jsonFields() {
        return std::tuple{field("Version", &Macrofile::Version), field("Name", &Macrofile::Name),
                          field("Type", &Macrofile::Type), field("Cycles", &Macrofile::Cycles),
                          field("Content", &Macrofile::Content)};
    }
};

// The function of one key.
struct KeyDefine {
    std::uint32_t Index = 0;
    std::string Name;
    std::string Value;  // "0x" and four hex digits; "0x8000" binds Macro
    std::string Lang;
    std::string Show;
    std::string Image;
    std::shared_ptr<MacroDefine> Macro;

    static constexpr auto jsonFields() {
        return std::tuple{field("Index", &KeyDefine::Index), field("Name", &KeyDefine::Name),
                          field("Value", &KeyDefine::Value), field("Lang", &KeyDefine::Lang),
                          field("Show", &KeyDefine::Show), field("Image", &KeyDefine::Image),
                          field("Macro", &KeyDefine::Macro)};
    }
};

// One DPI level of a profile, stored and returned unchanged.
struct DPISet {
    bool Open = false;
    bool Select = false;
    std::uint8_t Level = 0;
    std::int32_t DPI = 0;
    std::uint8_t Value = 0;
    std::string Color;

    static constexpr auto jsonFields() {
        return std::tuple{field("Open", &DPISet::Open), field("Select", &DPISet::Select),
                          field("Level", &DPISet::Level), field("DPI", &DPISet::DPI),
                          field("Value", &DPISet::Value), field("Color", &DPISet::Color)};
    }
};

// The operating system's mouse settings.
struct SystemConfig {
    std::uint32_t MouseSpeed = 0;
    bool PointerAccuracy = false;
    std::int32_t WheelScrollLines = 0;
    std::int32_t WheelScrollChars = 0;
    std::uint32_t DoubleClickTime = 0;

    static constexpr auto jsonFields() {
        return std::tuple{field("MouseSpeed", &SystemConfig::MouseSpeed),
                          field("PointerAccuracy", &SystemConfig::PointerAccuracy),
                          field("WheelScrollLines", &SystemConfig::WheelScrollLines),
                          field("WheelScrollChars", &SystemConfig::WheelScrollChars),
                          field("DoubleClickTime", &SystemConfig::DoubleClickTime)};
    }
    bool operator==(const SystemConfig&) const = default;
};

// One key profile; only KeySet is written to a device.
struct Profile {
    std::uint32_t Version = 0;
    std::string ModelID;
    std::string Name;
    List<std::string> LinkApps;
    List<List<KeyDefine>> KeySet;  // list L is mode L's key layer
    List<DPISet> DPIs;
    driver::LEDEffect LEDEffect;
    List<std::uint32_t> USBReports;
    List<std::uint32_t> WLReports;
    driver::ConfigData ConfigData;
    driver::AdvanceSetting AdvanceSetting;
    driver::SystemConfig SystemConfig;

    static constexpr auto jsonFields() {
        return std::tuple{field("Version", &Profile::Version),
                          field("ModelID", &Profile::ModelID),
                          field("Name", &Profile::Name),
                          field("LinkApps", &Profile::LinkApps),
                          field("KeySet", &Profile::KeySet),
                          field("DPIs", &Profile::DPIs),
                          field("LEDEffect", &Profile::LEDEffect),
                          field("USBReports", &Profile::USBReports),
                          field("WLReports", &Profile::WLReports),
                          field("ConfigData", &Profile::ConfigData),
                          field("AdvanceSetting", &Profile::AdvanceSetting),
                          field("SystemConfig", &Profile::SystemConfig)};
    }
};

// Device keys: a wired device's or receiver's HID path; a paired device adds a suffix.
inline std::string pairedMouseKey(const std::string& receiverKey) { return receiverKey + "_mouse"; }
inline std::string pairedKeyboardKey(const std::string& receiverKey) { return receiverKey + "_kb"; }

}  // namespace tovi::driver

// The payload records of the page's requests: one record per request that takes a payload,
// named after the request, holding exactly the fields the request carries (JSON keys are the
// field names). Decoded with the record codec, so keys in other letter cases match and numbers
// out of a field's range refuse the whole payload.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "common/json.h"
#include "core/app_config.h"
#include "driver/records.h"

namespace tovi::core {

// The DPI part of "SetDPI": the chosen DPI steps and the four per-mode level indexes.
struct DPIRequest {
    json::List<driver::DPI> DPIs;
    json::List<std::uint32_t> DPILevels;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("DPIs", &DPIRequest::DPIs),
                          json::field("DPILevels", &DPIRequest::DPILevels)};
    }
};

// The report rates of "SetReportRate", one code per mode.
struct ReportRate {
    json::List<std::uint32_t> USBReports;
    json::List<std::uint32_t> WLReports;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("USBReports", &ReportRate::USBReports),
                          json::field("WLReports", &ReportRate::WLReports)};
    }
};

namespace payload {

struct Reset {
    std::string Device;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &Reset::Device)};
    }
};

struct GetDPI {
    std::string Device;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &GetDPI::Device)};
    }
};

struct SetDPI {
    std::string Device;
    DPIRequest DPI;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &SetDPI::Device), json::field("DPI", &SetDPI::DPI)};
    }
};

struct SetMode {
    std::string Device;
    std::uint8_t Mode = 0;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &SetMode::Device),
                          json::field("Mode", &SetMode::Mode)};
    }
};

struct GetCustomLE {
    std::string Device;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &GetCustomLE::Device)};
    }
};

struct SetCustomLE {
    std::string Device;
    json::List<driver::LEDDefine> CustomLE;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &SetCustomLE::Device),
                          json::field("CustomLE", &SetCustomLE::CustomLE)};
    }
};

struct SetLEDEffect {
    std::string Device;
    driver::LEDEffect LEDEffect;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &SetLEDEffect::Device),
                          json::field("LEDEffect", &SetLEDEffect::LEDEffect)};
    }
};

struct SetReportRate {
    std::string Device;
    core::ReportRate ReportRate;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &SetReportRate::Device),
                          json::field("ReportRate", &SetReportRate::ReportRate)};
    }
};

struct SetAdvanceSetting {
    std::string Device;
    driver::AdvanceSetting AdvanceSetting;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &SetAdvanceSetting::Device),
                          json::field("AdvanceSetting", &SetAdvanceSetting::AdvanceSetting)};
    }
};

struct GetConfigData {
    std::string Device;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &GetConfigData::Device)};
    }
};

struct SetConfigData {
    std::string Device;
    driver::ConfigData Config;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &SetConfigData::Device),
                          json::field("Config", &SetConfigData::Config)};
    }
};

struct SetKeyDefine {
    std::string Device;
    driver::Profile Profile;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &SetKeyDefine::Device),
                          json::field("Profile", &SetKeyDefine::Profile)};
    }
};

struct UpgradeFireware {
    std::string Device;
    std::string ModelID;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &UpgradeFireware::Device),
                          json::field("ModelID", &UpgradeFireware::ModelID)};
    }
};

struct GetModelConfig {
    std::string ModelID;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &GetModelConfig::ModelID)};
    }
};

struct GetModelKeyMap {
    std::string ModelID;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &GetModelKeyMap::ModelID)};
    }
};

struct GetModelProfile {
    std::string ModelID;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &GetModelProfile::ModelID)};
    }
};

struct GetProfiles {
    std::string ModelID;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &GetProfiles::ModelID)};
    }
};

struct GetSelectProfile {
    std::string ModelID;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &GetSelectProfile::ModelID)};
    }
};

struct SetSelectProfile {
    std::string ModelID;
    std::string Name;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &SetSelectProfile::ModelID),
                          json::field("Name", &SetSelectProfile::Name)};
    }
};

struct AddProfile {
    std::string ModelID;
    std::string Name;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &AddProfile::ModelID),
                          json::field("Name", &AddProfile::Name)};
    }
};

struct DelProfile {
    std::string ModelID;
    std::string Name;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &DelProfile::ModelID),
                          json::field("Name", &DelProfile::Name)};
    }
};

struct ReadProfile {
    std::string ModelID;
    std::string Name;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &ReadProfile::ModelID),
                          json::field("Name", &ReadProfile::Name)};
    }
};

struct SaveProfile {
    std::string ModelID;
    std::string Name;
    driver::Profile Profile;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &SaveProfile::ModelID),
                          json::field("Name", &SaveProfile::Name),
                          json::field("Profile", &SaveProfile::Profile)};
    }
};

struct ImportProfile {
    std::string ModelID;
    std::string Path;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &ImportProfile::ModelID),
                          json::field("Path", &ImportProfile::Path)};
    }
};

struct ExportProfile {
    std::string ModelID;
    std::string Name;
    driver::Profile Profile;
    std::string Path;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &ExportProfile::ModelID),
                          json::field("Name", &ExportProfile::Name),
                          json::field("Profile", &ExportProfile::Profile),
                          json::field("Path", &ExportProfile::Path)};
    }
};

struct RenameProfile {
    std::string ModelID;
    std::string Name;
    std::string NewName;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &RenameProfile::ModelID),
                          json::field("Name", &RenameProfile::Name),
                          json::field("NewName", &RenameProfile::NewName)};
    }
};

struct AddMacroCategory {
    std::string Category;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Category", &AddMacroCategory::Category)};
    }
};

struct DelMacroCategory {
    std::string Category;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Category", &DelMacroCategory::Category)};
    }
};

struct GetMacros {
    std::string Category;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Category", &GetMacros::Category)};
    }
};

struct AddMacro {
    std::string Category;
    std::string Name;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Category", &AddMacro::Category),
                          json::field("Name", &AddMacro::Name)};
    }
};

struct DelMacro {
    std::string Category;
    std::string Name;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Category", &DelMacro::Category),
                          json::field("Name", &DelMacro::Name)};
    }
};

struct ReadMacro {
    std::string Category;
    std::string Name;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Category", &ReadMacro::Category),
                          json::field("Name", &ReadMacro::Name)};
    }
};

struct SaveMacro {
    std::string Category;
    std::string Name;
    driver::Macrofile Macrofile;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Category", &SaveMacro::Category),
                          json::field("Name", &SaveMacro::Name),
                          json::field("Macrofile", &SaveMacro::Macrofile)};
    }
};

struct ImportMacro {
    std::string Path;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Path", &ImportMacro::Path)};
    }
};

struct ExportMacro {
    std::string Name;
    driver::Macrofile Macrofile;
    std::string Path;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Name", &ExportMacro::Name),
                          json::field("Macrofile", &ExportMacro::Macrofile),
                          json::field("Path", &ExportMacro::Path)};
    }
};

struct RenameMacro {
    std::string Category;
    std::string Name;
    std::string NewName;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Category", &RenameMacro::Category),
                          json::field("Name", &RenameMacro::Name),
                          json::field("NewName", &RenameMacro::NewName)};
    }
};

struct SaveAppConfig {
    core::AppConfig Config;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Config", &SaveAppConfig::Config)};
    }
};

struct SetSystemConfig {
    driver::SystemConfig Config;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Config", &SetSystemConfig::Config)};
    }
};

struct GetExeIcon {
    std::string Path;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Path", &GetExeIcon::Path)};
    }
};

}  // namespace payload
}  // namespace tovi::core

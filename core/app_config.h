// The settings record "AppConfig.json" and the ways it is read from disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "common/json.h"

namespace tovi::core {

inline constexpr const char* kBuiltInAppName = "Sorvanta Tovi R Software";

struct AppConfig {
    std::string AppName;
    std::string Version;
    std::string Homepage;
    std::int32_t WindowWidth = 0;
    std::int32_t WindowHeight = 0;
    std::string Language;
    bool AutoRun = false;
    bool FuzzyModel = false;
    std::string ModelSelect;

    bool operator==(const AppConfig&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("AppName", &AppConfig::AppName, kBuiltInAppName),
            json::field("Version", &AppConfig::Version, "1.2"),
            json::field("Homepage", &AppConfig::Homepage),
            json::field("WindowWidth", &AppConfig::WindowWidth, 1200),
            json::field("WindowHeight", &AppConfig::WindowHeight, 900),
            json::field("Language", &AppConfig::Language, "en"),
            json::field("AutoRun", &AppConfig::AutoRun),
            json::field("FuzzyModel", &AppConfig::FuzzyModel),
            json::field("ModelSelect", &AppConfig::ModelSelect),
        };
    }
};

// <data folder>/AppConfig.json
std::filesystem::path getAppConfigPath(const std::filesystem::path& dataFolder);
// <data folder>/resources/app/config/AppConfig.json
std::filesystem::path getDefaultAppConfigPath(const std::filesystem::path& dataFolder);

// A record with the declared defaults, overlaid with what the file at path holds. Never fails:
// a missing or unreadable file gives the defaults; a file that decodes only in part keeps what
// decoded and fills every field still empty with its default.
AppConfig loadDefaultAppConfig(const std::filesystem::path& path);

// The record start-up works with (it is never the current record):
//  - no settings file (no data folder at all): the installed default copy;
//  - the settings file missing: loadDefaultAppConfig of the data folder's default copy;
//  - present but unreadable or not decoding: the installed default copy;
//  - decoding: exactly what the file holds, with no defaults filled in.
AppConfig readStartupAppConfig(const AppConfig& installedDefault,
                               const std::optional<std::filesystem::path>& settingsFile,
                               const std::filesystem::path& defaultCopy);

// The compact JSON of the whole record, all nine fields in order.
std::string encodeAppConfig(const AppConfig& config);

}  // namespace tovi::core

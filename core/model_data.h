// The core's reading of the model data files in the restored front-end: the model list, and per
// model its configuration, key map and default profile. Each call reads its file anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "driver/records.h"

namespace tovi::core {

// One lighting effect a model offers.
struct LEConfig {
    std::string Name;
    std::string Lang;
    std::int32_t Config = 0;
    std::int32_t Value = 0;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Name", &LEConfig::Name), json::field("Lang", &LEConfig::Lang),
                          json::field("Config", &LEConfig::Config),
                          json::field("Value", &LEConfig::Value)};
    }
};

// The DPI part of a model's configuration; the file's other DPI members are the pages'.
struct ModelDPIConfig {
    bool FullColor = false;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("FullColor", &ModelDPIConfig::FullColor, true)};
    }
};

// Which advanced settings a model offers.
struct Advance {
    bool SilentAltitude = false;
    bool UltraLowDelay = false;
    bool UltraLowPower = false;
    bool RippleControl = false;
    bool MoveWakeUp = false;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("SilentAltitude", &Advance::SilentAltitude, true),
                          json::field("UltraLowDelay", &Advance::UltraLowDelay, true),
                          json::field("UltraLowPower", &Advance::UltraLowPower, true),
                          json::field("RippleControl", &Advance::RippleControl, true),
                          json::field("MoveWakeUp", &Advance::MoveWakeUp, true)};
    }
};

// The core's reading of a model's "config.json".
struct ModelConfig {
    json::List<LEConfig> LETable;
    std::shared_ptr<driver::SensorInfo> SensorInfo;
    ModelDPIConfig DPI;
    core::Advance Advance;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("LETable", &ModelConfig::LETable),
                          json::field("SensorInfo", &ModelConfig::SensorInfo),
                          json::field("DPI", &ModelConfig::DPI),
                          json::field("Advance", &ModelConfig::Advance)};
    }
};

// A key's rectangle in pixels of the model's picture.
struct KeyPosition {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Left", &KeyPosition::Left), json::field("Top", &KeyPosition::Top),
                          json::field("Width", &KeyPosition::Width),
                          json::field("Height", &KeyPosition::Height)};
    }
};

// One key of a model's "data/keymap.json".
struct KeyMap {
    std::string KeyName;
    std::string Show;
    std::int32_t LogicCode = 0;
    std::int32_t LocationCode = 0;
    KeyPosition Position;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("KeyName", &KeyMap::KeyName), json::field("Show", &KeyMap::Show),
                          json::field("LogicCode", &KeyMap::LogicCode),
                          json::field("LocationCode", &KeyMap::LocationCode),
                          json::field("Position", &KeyMap::Position)};
    }
};

std::filesystem::path getModelListPath(const std::filesystem::path& dataFolder);
std::filesystem::path getModelConfigPath(const std::filesystem::path& dataFolder,
                                         const std::string& modelID);
std::filesystem::path getModelKeyMapPath(const std::filesystem::path& dataFolder,
                                         const std::string& modelID);
std::filesystem::path getModelProfilePath(const std::filesystem::path& dataFolder,
                                          const std::string& modelID);

// The model list in file order; none when the file is missing or does not decode (a member
// that is not a text makes the whole file unreadable). A JSON null row is skipped.
std::optional<std::vector<driver::Model>> getModelList(const std::filesystem::path& dataFolder);

// The model's configuration over its declared defaults; none when missing, not decoding, or when
// modelID is not a plain folder name.
std::optional<ModelConfig> getModelConfig(const std::filesystem::path& dataFolder,
                                          const std::string& modelID);
std::optional<std::vector<KeyMap>> getModelKeyMap(const std::filesystem::path& dataFolder,
                                                  const std::string& modelID);
std::optional<driver::Profile> getModelProfile(const std::filesystem::path& dataFolder,
                                               const std::string& modelID);

// The model list's number rule: "0x"/"0X" hexadecimal, "0b"/"0B" binary, "0o"/"0O" or a bare
// leading "0" octal, else decimal; "_" may stand between digits; no sign, no blanks. Text that
// is not such a number gives 0; a number above max gives max.
std::uint64_t parseModelNumber(std::string_view text, std::uint64_t max);

}  // namespace tovi::core

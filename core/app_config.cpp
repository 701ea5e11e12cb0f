#include "core/app_config.h"

#include "common/file_io.h"
#include "core/storage_files.h"

namespace tovi::core {

std::filesystem::path getAppConfigPath(const std::filesystem::path& dataFolder) {
    return dataFolder / "AppConfig.json";
}

std::filesystem::path getDefaultAppConfigPath(const std::filesystem::path& dataFolder) {
    return dataFolder / "resources" / "app" / "config" / "AppConfig.json";
}

AppConfig loadDefaultAppConfig(const std::filesystem::path& path) {
    AppConfig config;
    json::fillDefaults(config);
    if (path.empty()) return config;
    auto text = readStoreFile(path);
    if (!text) return config;
    if (!json::decode(std::string_view(*text), config).ok()) json::fillDefaults(config);
    return config;
}

AppConfig readStartupAppConfig(const AppConfig& installedDefault,
                               const std::optional<std::filesystem::path>& settingsFile,
                               const std::filesystem::path& defaultCopy) {
    if (!settingsFile) return installedDefault;
    if (!pathExists(*settingsFile)) return loadDefaultAppConfig(defaultCopy);
    auto text = readStoreFile(*settingsFile);
    if (!text) return installedDefault;
    AppConfig config;
    if (!json::decode(std::string_view(*text), config).ok()) return installedDefault;
    return config;
}

std::string encodeAppConfig(const AppConfig& config) { return json::encode(config); }

}  // namespace tovi::core

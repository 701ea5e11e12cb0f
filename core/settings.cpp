#include "core/settings.h"

#include "common/file_io.h"

namespace tovi::core {

void Settings::setLanguageListener(LanguageListener listener) {
    std::lock_guard lock(mutex_);
    onLanguageChanged_ = std::move(listener);
}

std::shared_ptr<const AppConfig> Settings::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::string Settings::language() const {
    std::lock_guard lock(mutex_);
    return current_ ? current_->Language : std::string("en");
}

void Settings::setCurrent(AppConfig config) {
    auto next = std::make_shared<const AppConfig>(std::move(config));
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
}

bool Settings::replace(AppConfig config) {
    auto next = std::make_shared<const AppConfig>(std::move(config));
    LanguageListener listener;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        const std::string old = current_ ? current_->Language : std::string("en");
        changed = old != next->Language;
        current_ = std::move(next);
        if (changed) listener = onLanguageChanged_;
    }
    if (listener) listener();
    return changed;
}

std::optional<AppConfig> Settings::loadAppConfig(const std::filesystem::path& dataFolder) {
    const auto path = getAppConfigPath(dataFolder);
    if (!pathExists(path)) return std::nullopt;
    auto text = readFile(path);
    if (!text) return std::nullopt;
    AppConfig config;
    json::fillDefaults(config);
    if (!json::decode(std::string_view(*text), config).ok()) return std::nullopt;
    replace(config);
    return config;
}

Status Settings::saveAppConfig(const std::filesystem::path& dataFolder, const AppConfig& config) {
    const std::string bytes = encodeAppConfig(config);
    if (auto st = writeFileAtomic(getAppConfigPath(dataFolder), bytes); !st.ok()) return st;
    replace(config);
    return Status::Ok();
}

}  // namespace tovi::core

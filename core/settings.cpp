#include "core/settings.h"

#include "common/file_io.h"
#include "core/storage_files.h"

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

std::shared_ptr<const AppConfig> Settings::awaitCurrent(std::chrono::milliseconds wait,
                                                        std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    loaded_.wait_for(lock, stop, wait, [this] { return current_ != nullptr; });
    return current_;
}

void Settings::setCurrent(AppConfig config) {
    auto next = std::make_shared<const AppConfig>(std::move(config));
    std::lock_guard write(writeMutex_);
    {
        std::lock_guard lock(mutex_);
        current_ = std::move(next);
    }
    loaded_.notify_all();
}

void Settings::replace(AppConfig config) {
    auto next = std::make_shared<const AppConfig>(std::move(config));
    LanguageListener listener;
    {
        std::lock_guard lock(mutex_);
        const std::string old = current_ ? current_->Language : std::string("en");
        if (old != next->Language) listener = onLanguageChanged_;
        current_ = std::move(next);
    }
    loaded_.notify_all();
    if (listener) listener();
}

std::optional<AppConfig> Settings::loadAppConfig(const std::filesystem::path& dataFolder) {
    const auto path = getAppConfigPath(dataFolder);
    std::lock_guard write(writeMutex_);
    if (!pathExists(path)) return std::nullopt;
    auto text = readStoreFile(path);
    if (!text) return std::nullopt;
    AppConfig config;
    json::fillDefaults(config);
    if (!json::decode(std::string_view(*text), config).ok()) return std::nullopt;
    replace(config);
    return config;
}

Status Settings::saveAppConfig(const std::filesystem::path& dataFolder, const AppConfig& config) {
    const std::string bytes = encodeAppConfig(config);
    std::lock_guard write(writeMutex_);
    if (auto st = writeStoreFile(getAppConfigPath(dataFolder), bytes); !st.ok()) return st;
    replace(config);
    return Status::Ok();
}

}  // namespace tovi::core

// The current settings record: empty until the ready step loads it, then always a record,
// replaced whole under its own lock and never changed field by field.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/result.h"
#include "core/app_config.h"

namespace tovi::core {

class Settings {
public:
    // Called, outside the lock, when a load or save changed the current language (the tray
    // menu is relabelled then).
    using LanguageListener = std::function<void()>;

    void setLanguageListener(LanguageListener listener);

    // The current record; null until the first load.
    std::shared_ptr<const AppConfig> current() const;
    // The current record once there is one: waits up to `wait` for the ready step to load it,
    // and less when `stop` is requested meanwhile. Null when there is none by then.
    std::shared_ptr<const AppConfig> awaitCurrent(std::chrono::milliseconds wait,
                                                  std::stop_token stop = {}) const;
    // The current language; "en" while there is no current record.
    std::string language() const;

    // Makes config current without telling the language listener (the ready step's fallback
    // to the default copy).
    void setCurrent(AppConfig config);

    // Reads <data folder>/AppConfig.json over the declared defaults and makes it current. None
    // when the file is missing, unreadable or does not decode; the current record then stays.
    std::optional<AppConfig> loadAppConfig(const std::filesystem::path& dataFolder);

    // Writes config whole to <data folder>/AppConfig.json and makes it current. A failure
    // answers the file system's error text and changes nothing.
    Status saveAppConfig(const std::filesystem::path& dataFolder, const AppConfig& config);

    // Loads and saves run one at a time, each with its relabelling of the tray menu, so that
    // the file, the current record and the tray menu's language always end up agreeing.

private:
    // Replaces the current record and, when the language changed, tells the listener (with
    // writeMutex_ held by the caller, outside mutex_).
    void replace(AppConfig config);

    std::mutex writeMutex_;  // one load or save at a time; taken before mutex_
    mutable std::mutex mutex_;
    mutable std::condition_variable_any loaded_;
    std::shared_ptr<const AppConfig> current_;
    LanguageListener onLanguageChanged_;
};

}  // namespace tovi::core

#include "core/system_config.h"

#include "platform/mouse_settings.h"

namespace tovi::core {

namespace {

template <class T>
T orZero(const Result<T>& value) {
    return value ? *value : T{};
}

}  // namespace

std::optional<driver::SystemConfig> getSystemConfig(const platform::Environment& env) {
    auto settings = platform::SystemMouseSettings::open(env);
    if (!settings) return std::nullopt;
    driver::SystemConfig config;
    config.MouseSpeed = orZero(settings->mouseSpeed());
    config.PointerAccuracy = orZero(settings->pointerAccuracy());
    config.WheelScrollLines = orZero(settings->wheelScrollLines());
    config.WheelScrollChars = orZero(settings->wheelScrollChars());
    config.DoubleClickTime = orZero(settings->doubleClickTime());
    return config;
}

std::optional<driver::SystemConfig> getSystemConfig() {
    return getSystemConfig(platform::processEnvironment());
}

bool setSystemConfig(const driver::SystemConfig& config, const platform::Environment& env) {
    auto settings = platform::SystemMouseSettings::open(env);
    if (!settings) return false;
    return settings->setMouseSpeed(config.MouseSpeed) &&
           settings->setPointerAccuracy(config.PointerAccuracy) &&
           settings->setWheelScrollLines(config.WheelScrollLines) &&
           settings->setWheelScrollChars(config.WheelScrollChars) &&
           settings->setDoubleClickTime(config.DoubleClickTime);
}

bool setSystemConfig(const driver::SystemConfig& config) {
    return setSystemConfig(config, platform::processEnvironment());
}

}  // namespace tovi::core

// "GetSystemConfig" and "SetSystemConfig": the operating system's mouse settings as one record.
#pragma once

#include <optional>

#include "driver/records.h"
#include "platform/environment.h"

namespace tovi::core {

// The five settings; one that cannot be read is 0 (false for PointerAccuracy). None when the
// system keeps no mouse settings this program can reach (on Linux: the desktop's settings schema
// is missing or GSettings has no lasting backend), so that the page keeps its own values and
// sends nothing. Nothing is logged. Safe to call from several threads.
std::optional<driver::SystemConfig> getSystemConfig();
// The same with the folders of `env` (the wheel values' store).
std::optional<driver::SystemConfig> getSystemConfig(const platform::Environment& env);

// Writes the whole record in this order, stopping at the first setting the system refuses:
// MouseSpeed, PointerAccuracy, WheelScrollLines, WheelScrollChars, DoubleClickTime. Settings
// before the refused one stay changed, those after it are not tried. No value is checked or
// clamped here: the system accepts or refuses each one. True when all five were written; false
// as well when the system keeps no mouse settings we can reach (then nothing is written).
bool setSystemConfig(const driver::SystemConfig& config);
bool setSystemConfig(const driver::SystemConfig& config, const platform::Environment& env);

}  // namespace tovi::core

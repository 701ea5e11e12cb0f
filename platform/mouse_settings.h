// The operating system's own mouse settings of the current user: pointer speed, enhanced
// pointer precision, wheel lines and characters, double-click time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/result.h"
#include "platform/environment.h"

namespace tovi::platform {

// One use of the settings (open, read or write some, let go). Each setter changes one setting
// and nothing else; a value the system refuses is an error and changes nothing, and so is a
// desktop setting that does not read back as written once the write is flushed (dconf drops
// writes it cannot hand to its service). Objects are independent, so several threads can each
// use their own at once.
//
// On Linux the desktop's settings are GNOME's GSettings schema
// "org.gnome.desktop.peripherals.mouse" (through the GSettings backend of the session, dconf on
// a GNOME desktop):
// - pointer speed 1..20 is the key "speed" (-1..1): 1..10 map evenly onto -1..0 and 10..20 onto
//   0..1, so that the middle speed 10 is the desktop's default 0 and every speed reads back as
//   written; a desktop value between two steps reads as the nearest speed. A speed outside
//   1..20 is refused.
// - enhanced pointer precision is the key "accel-profile": on is "adaptive", off is "flat";
//   "default" reads as on, because the default profile of a mouse is the adaptive one.
// - the double-click time in milliseconds is the key "double-click" (a signed 32-bit number):
//   a time above 2147483647 is refused, a negative time reads as an error.
// - the desktop has no wheel lines or wheel characters, so the two are kept in
//   "<own folder>/mouse-wheel.json" (see ownConfigFolder) and read back as
//   written; any 32-bit value is kept (-1 is the page-at-a-time lines value). Until one is
//   written each reads 3, the usual number of lines and characters per wheel step.
class SystemMouseSettings {
public:
    // An error when the system keeps no mouse settings this program can reach. On Linux: the
    // schema is not installed or lacks one of the three keys (or has them with another type),
    // or GSettings would only keep the changes in memory (no lasting backend). `env` gives the
    // folder of the wheel store; GSettings itself follows this process's environment.
    static Result<SystemMouseSettings> open(const Environment& env);

    SystemMouseSettings(SystemMouseSettings&&) noexcept;
    SystemMouseSettings& operator=(SystemMouseSettings&&) noexcept;
    ~SystemMouseSettings();

    Result<std::uint32_t> mouseSpeed() const;
    Status setMouseSpeed(std::uint32_t speed);

    Result<bool> pointerAccuracy() const;
    Status setPointerAccuracy(bool on);

    Result<std::int32_t> wheelScrollLines() const;
    Status setWheelScrollLines(std::int32_t lines);

    Result<std::int32_t> wheelScrollChars() const;
    Status setWheelScrollChars(std::int32_t chars);

    Result<std::uint32_t> doubleClickTime() const;
    Status setDoubleClickTime(std::uint32_t milliseconds);

private:
    struct Impl;
    explicit SystemMouseSettings(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovi::platform

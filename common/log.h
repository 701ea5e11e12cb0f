// The program's logger: one line per call on the standard error stream, each behind the local
// date and time ("2026/01/31 13:05:59 "). Lines from several threads never interleave.
#pragma once

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tovi::log {

class Logger {
public:
    // Writes to out (standard error by default); the stream is not owned.
    explicit Logger(std::FILE* out = stderr) : out_(out) {}

    // Writes prefix + text + line end; print formats the text first (fmt syntax).
    void line(std::string_view text);

    template <class... Args>
    void print(fmt::format_string<Args...> format, Args&&... args) {
        line(fmt::format(format, std::forward<Args>(args)...));
    }

private:
    std::mutex mutex_;
    std::FILE* out_;
};

// "YYYY/MM/DD HH:MM:SS " of the given time in the local time zone.
std::string prefix(std::time_t when);

// The program's one logger, on the standard error stream.
Logger& logger();

// A line on the standard output without prefix: how the device manager reports the errors
// it meets and carries on (visible in the parent console with the d option).
void errorLine(std::string_view text);

}  // namespace tovi::log

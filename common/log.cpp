/*
 * Each line is built in full (time prefix, text, line end) before the lock is taken, so only the
 * write and flush run under it; errorLine does the same on standard output, with a mutex of its
 * own and no prefix.
 */
#include "common/log.h"

#include <ctime>

namespace tovi::log {

std::string prefix(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[32];
    // The prefix is 20 characters and fits in 32; strftime answers 0 when it does not fit, which
    // gives an empty prefix.
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    return std::string(buf, n);
}

void Logger::line(std::string_view text) {
    std::string out = prefix(std::time(nullptr));
    out += text;
    out += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);
}

Logger& logger() {
    static Logger instance(stderr);
    return instance;
}

void errorLine(std::string_view text) {
    static std::mutex mutex;
    std::string out(text);
    out += '\n';
    std::lock_guard lock(mutex);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tovi::log

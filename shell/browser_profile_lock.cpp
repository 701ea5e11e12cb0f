#include "shell/browser_profile_lock.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tovi::shell {

namespace {

// The lock is a link whose target is "<host name>-<process id>".
std::optional<pid_t> lockedBy(const std::filesystem::path& lock) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(lock, ec).string();
    const auto dash = target.rfind('-');
    if (ec || dash == std::string::npos) return std::nullopt;
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0 || target.compare(0, dash, host.data()) != 0) {
        return std::nullopt;
    }
    pid_t pid = 0;
    const char* digits = target.data() + dash + 1;
    const char* end = target.data() + target.size();
    const auto [at, err] = std::from_chars(digits, end, pid);
    if (err != std::errc{} || at != end || pid <= 0) return std::nullopt;
    return pid;
}

// Whether the process runs (a zombie has ended) with the profile folder on its command line.
bool runsOnProfile(pid_t pid, const std::string& profileFolder) {
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc + "/stat");
    const std::string statLine{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const auto close = statLine.rfind(')');
    if (close == std::string::npos || close + 2 >= statLine.size() || statLine[close + 2] == 'Z') return false;
    std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
    const std::string wanted = "--user-data-dir=" + profileFolder;
    for (std::string arg; std::getline(cmdline, arg, '\0');) {
        if (arg == wanted) return true;
    }
    return false;
}

}  // namespace

std::optional<pid_t> profileHolder(const std::string& profileFolder) {
    const auto pid = lockedBy(std::filesystem::path(profileFolder) / "SingletonLock");
    if (!pid || !runsOnProfile(*pid, profileFolder)) return std::nullopt;
    return pid;
}

bool waitForFreeProfile(const std::string& profileFolder, std::chrono::milliseconds limit, std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (profileHolder(profileFolder)) {
        if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace tovi::shell

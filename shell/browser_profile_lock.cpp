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

// The browser's files that make one browser per profile; the lock is a link whose target is
// "<host name>-<process id>".
constexpr std::array<const char*, 3> kSingletonFiles = {"SingletonLock", "SingletonSocket", "SingletonCookie"};

struct LockText {
    std::string text;
    std::string host;
    std::optional<pid_t> pid;
};

std::optional<LockText> readLock(const std::filesystem::path& lock) {
    std::error_code ec;
    LockText out{std::filesystem::read_symlink(lock, ec).string(), {}, std::nullopt};
    const auto dash = out.text.rfind('-');
    if (ec || dash == std::string::npos) return std::nullopt;
    out.host = out.text.substr(0, dash);
    pid_t pid = 0;
    const char* digits = out.text.data() + dash + 1;
    const char* end = out.text.data() + out.text.size();
    const auto [at, err] = std::from_chars(digits, end, pid);
    if (err == std::errc{} && at == end && pid > 0) out.pid = pid;
    return out;
}

std::string hostName() {
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0) return {};
    return host.data();
}

std::optional<pid_t> lockedBy(const std::filesystem::path& lock) {
    const auto found = readLock(lock);
    const std::string host = hostName();
    if (!found || host.empty() || found->host != host) return std::nullopt;
    return found->pid;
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

std::optional<std::string> removeLockOfAnotherHost(const std::string& profileFolder) {
    const std::filesystem::path folder(profileFolder);
    const auto found = readLock(folder / "SingletonLock");
    const std::string host = hostName();
    // Without a host name of our own nothing tells this host's locks apart from others'.
    if (!found || host.empty() || found->host == host) return std::nullopt;
    // The same process running here on this profile: this host was renamed under a running
    // browser, which still holds the profile.
    if (found->pid && runsOnProfile(*found->pid, profileFolder)) return std::nullopt;
    for (const char* name : kSingletonFiles) {
        std::error_code ec;
        std::filesystem::remove(folder / name, ec);
    }
    return found->text;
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

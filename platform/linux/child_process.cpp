#include "platform/linux/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovi::platform {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reaps the child when it has ended; true then, with its status.
bool reaped(pid_t pid, int& status) {
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            status = -1;  // not our child (any more): nothing to wait for
            return true;
        }
        return false;
    }
}

// Waits up to `limit` for the child to end.
bool reapedWithin(pid_t pid, std::chrono::milliseconds limit, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped(pid, status)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Blocks until the child has ended or `wake` is signalled. Without a process descriptor
// (kernels before 5.3) the child is looked at every 50 ms instead.
void sleepUntilEndOrWake(pid_t pid, int wake, const std::stop_token& stop) {
    Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (process.get() >= 0 && wake >= 0) {
        pollfd fds[2] = {{process.get(), POLLIN, 0}, {wake, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    while (!stop.stop_requested()) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

Result<pid_t> spawnChild(const std::vector<std::string>& argv, int outFd, bool quietErrors) {
    if (argv.empty()) return Error{"no program to start"};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (quietErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Error{"starting " + argv[0] + ": " + std::strerror(rc)};
    return pid;
}

int waitChild(pid_t pid, std::stop_token stop, std::chrono::milliseconds grace) {
    {
        Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        const int wakeFd = wake.get();
        std::stop_callback onStop(stop, [wakeFd] {
            const std::uint64_t one = 1;
            if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
        });
        if (!stop.stop_requested()) sleepUntilEndOrWake(pid, wakeFd, stop);
    }
    int status = 0;
    if (reaped(pid, status)) return status;
    // A quit: the program is asked to end, then made to.
    ::kill(pid, SIGTERM);
    if (reapedWithin(pid, grace, status)) return status;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace tovi::platform

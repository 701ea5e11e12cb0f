#include "platform/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "common/crash_guard.h"
#include "common/unique_fd.h"

namespace tovi::platform {
namespace {

constexpr std::array<std::pair<int, const char*>, 3> kStopSignals = {{
    {SIGTERM, "SIGTERM"},
    {SIGINT, "SIGINT"},
    {SIGHUP, "SIGHUP"},
}};

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const auto& [number, name] : kStopSignals) sigaddset(&set, number);
    return set;
}

std::string sysError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

struct StopSignals::State {
    UniqueFd signals;
    UniqueFd wake;  // an eventfd: the watcher's end
    Handler onSignal;
    std::thread thread;

    void run() {
        crash::ThreadGuard guard;
        std::array<pollfd, 2> fds{{{signals.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}}};
        while (true) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            signalfd_siginfo info{};
            const ssize_t n = ::read(signals.get(), &info, sizeof info);
            if (n != static_cast<ssize_t>(sizeof info)) continue;
            for (const auto& [number, name] : kStopSignals) {
                if (static_cast<int>(info.ssi_signo) == number) onSignal(name);
            }
        }
    }
};

Result<std::unique_ptr<StopSignals>> StopSignals::watch(Handler onSignal) {
    const sigset_t set = stopSignalSet();
    auto state = std::make_unique<State>();
    state->signals.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!state->signals.valid()) return Error{sysError("signalfd")};
    state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake.valid()) return Error{sysError("eventfd")};
    // Blocked only once they can be read: a signal is never left with nobody to take it.
    if (const int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
        return Error{std::string("blocking the stop signals: ") + std::strerror(rc)};
    }
    state->onSignal = std::move(onSignal);
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<StopSignals>(new StopSignals(std::move(state)));
}

StopSignals::StopSignals(std::unique_ptr<State> state) : state_(std::move(state)) {}

StopSignals::~StopSignals() {
    const std::uint64_t one = 1;
    (void)!::write(state_->wake.get(), &one, sizeof one);
    state_->thread.join();
}

}  // namespace tovi::platform

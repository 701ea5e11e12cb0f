#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/poll_timeout.h"
#include "common/stop_wake.h"
#include "common/unique_fd.h"
#include "platform/paths.h"
#include "shell/bounded_json.h"

namespace tovi::shell {

namespace {

// The running instance's answers (each followed by a NUL): it took the command line, or it stops.
constexpr char kTaken[] = "ok";
constexpr char kStopping[] = "stopping";
// How often a start tries to reach the running instance before it gives up, and the pause
// between two tries (it may still be setting up its socket).
constexpr int kHandoverAttempts = 50;
constexpr std::chrono::milliseconds kAttemptPause{100};
// How long the running instance waits before it tries again after an error.
constexpr std::chrono::milliseconds kRetryPause{200};

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The uid of the process at the other end of a connected socket.
bool peerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    if (path.size() >= sizeof addr.sun_path) return false;
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The socket's address: its path, or, where that is longer than an address holds (a folder deep
// in a home), the same file reached through the descriptor of its folder, open while the
// address is used.
struct SocketAddress {
    sockaddr_un addr{};
    tovi::UniqueFd folder;
};

Result<SocketAddress> socketAddress(const std::string& folder, const std::string& name) {
    SocketAddress out;
    if (fillAddress(folder + "/" + name, out.addr)) return out;
    out.folder.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder.valid()) return Error{sysError("open " + folder)};
    const std::string viaFolder = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + name;
    if (!fillAddress(viaFolder, out.addr)) return Error{"single instance: socket path too long: " + viaFolder};
    return out;
}

using Clock = std::chrono::steady_clock;

// Polls fd for `events` (and the stop's descriptor) until `deadline`: true when fd is ready,
// false when the time is up or the stop came.
bool awaitReady(int fd, short events, Clock::time_point deadline, int wakeFd) {
    while (true) {
        pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int rc = ::poll(p, 2, pollTimeoutUntil(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0 || p[1].revents != 0) return false;
        return true;
    }
}

bool awaitReadable(int fd, Clock::time_point deadline, int wakeFd) { return awaitReady(fd, POLLIN, deadline, wakeFd); }

// Sends all of `data` on a non-blocking socket before `deadline`: a running instance that does
// not read (stopped, hung) holds no start for good.
bool writeAll(int fd, const std::string& data, Clock::time_point deadline, int wakeFd) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!awaitReady(fd, POLLOUT, deadline, wakeFd)) return false;
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to the first NUL, all of it before `deadline`; none when the other end closed first.
Result<std::optional<std::string>> readFrame(int fd, Clock::time_point deadline, int wakeFd) {
    std::string out;
    char buf[4096];
    while (out.size() < kMaxCommandLine) {
        if (!awaitReadable(fd, deadline, wakeFd)) return Error{"single instance: no answer in time"};
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return std::optional<std::string>();
        out.append(buf, static_cast<std::size_t>(n));
        if (const auto nul = out.find('\0'); nul != std::string::npos) return std::optional(out.substr(0, nul));
    }
    return Error{"single instance: message too long"};
}

// What became of one attempt to hand the command line over.
enum class Handed {
    Taken,     // the running instance has it
    Stopping,  // the running instance stops and took nothing; the connection stays open until its end
    Missed,    // no instance answered: it is still setting up its socket, or it has just ended
};

struct Attempt {
    Handed handed = Handed::Missed;
    tovi::UniqueFd connection;  // Stopping: open while the stopping instance lives
};

// One attempt; a running instance that is still starting answers once its start is done, so the
// answer may take until `answerBy`.
Result<Attempt> handOverOnce(const sockaddr_un& addr, const std::string& frame, Clock::time_point answerBy,
                             int wakeFd) {
    Attempt out;
    // Non-blocking: a running instance that does not take connections (stopped, hung, its queue
    // full) is an instance that does not answer now, not a wait without end.
    tovi::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return Error{sysError("socket")};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return out;
    if (!peerIsUs(fd.get())) return Error{"single instance: the running instance belongs to another user"};
    if (!writeAll(fd.get(), frame, answerBy, wakeFd)) {
        if (Clock::now() >= answerBy) return Error{"single instance: the running instance does not answer"};
        return out;  // it went away meanwhile, or the stop came
    }
    auto answer = readFrame(fd.get(), answerBy, wakeFd);
    if (!answer) return Error{answer.error()};
    if (!*answer) return out;
    if (**answer != kStopping) {
        out.handed = Handed::Taken;
        return out;
    }
    out.handed = Handed::Stopping;
    out.connection = std::move(fd);
    return out;
}

// How a wait for a stopping instance ended.
enum class StopWait { Ended, TimedOut, Stopped };

// Waits for the stopping instance to close the connection it keeps open until its end.
StopWait awaitEnd(int connection, Clock::time_point deadline, int wakeFd) {
    char buf[64];
    while (true) {
        if (!awaitReadable(connection, deadline, wakeFd)) {
            return Clock::now() >= deadline ? StopWait::TimedOut : StopWait::Stopped;
        }
        const ssize_t n = ::recv(connection, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return StopWait::Ended;  // closed, or reset as it ended
    }
}

// A pause the stop cuts short; true when it did.
bool pauseUnlessStopped(std::chrono::milliseconds pause, int wakeFd, const std::stop_token& stop) {
    pollfd p{wakeFd, POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(pause.count()));
    return stop.stop_requested();
}

std::string seconds(std::chrono::milliseconds wait) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

}  // namespace

Result<std::string> runtimeFolder() { return runtimeFolder(platform::processEnvironment()); }

Result<std::string> runtimeFolder(const platform::Environment& env) {
    const std::string folder = platform::runtimeFolderPath(env);
    if (folder.empty()) return Error{"single instance: no runtime folder (neither XDG_RUNTIME_DIR nor a home is known)"};
    // Parents that are missing (a home's cache folder, say) are made private as well.
    std::filesystem::path sofar;
    for (const auto& part : std::filesystem::path(folder)) {
        sofar /= part;
        if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return Error{sysError("mkdir " + sofar.string())};
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return Error{sysError("stat " + folder)};
    // Someone else's folder, a link, or one others can write into cannot hold our socket.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        return Error{"the runtime folder " + folder + " is not a private folder of this user"};
    }
    return folder;
}

std::string instanceKey(const std::string& appName) {
    std::uint32_t hash = 2166136261u;
    std::string plain;
    for (const unsigned char c : appName) {
        hash = (hash ^ c) * 16777619u;
        if (plain.size() < 32) plain += std::isalnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    return plain + "-" + hex;
}

std::string encodeCommandLine(const std::vector<std::string>& commandLine) {
    return nlohmann::json(commandLine).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::vector<std::string>> decodeCommandLine(std::string_view text) {
    if (text.size() > kMaxCommandLine) return Error{"single instance: command line too long"};
    // A flat array: anything nested is refused before it is built.
    const auto doc = parseBoundedJson(text, 1);
    if (!doc || !doc->is_array()) return Error{"single instance: not a command line"};
    std::vector<std::string> out;
    for (const auto& item : *doc) {
        if (!item.is_string()) return Error{"single instance: not a command line"};
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& folder, const std::string& key,
                                                    const std::vector<std::string>& commandLine,
                                                    Handover onHandover, ClaimOptions options) {
    const std::string lockPath = folder + "/" + key + ".lock";
    const std::string socketPath = folder + "/" + key + ".sock";
    auto address = socketAddress(folder, key + ".sock");
    if (!address) return Error{address.error()};
    sockaddr_un& addr = address->addr;
    const Log& log = options.log;
    const auto say = [&log](const std::string& line) {
        if (log) log(line);
    };

    tovi::UniqueFd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lockFd.valid()) return Error{sysError("open " + lockPath)};

    // While another instance holds the lock, our command line goes to it. The lock is tried
    // again before each attempt: that instance may have ended meanwhile.
    const std::string frame = encodeCommandLine(commandLine) + '\0';
    const StopWake wake(options.stop);
    const auto stopped = [] {
        Claim claim;
        claim.stopped = true;
        return claim;
    };
    const auto handedOver = [] {
        Claim claim;
        claim.handedOver = true;
        return claim;
    };
    std::optional<Clock::time_point> stoppingDeadline;  // set once an instance said it stops
    int missed = 0;
    while (true) {
        if (options.stop.stop_requested()) return stopped();
        if (::flock(lockFd.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) return Error{sysError("lock " + lockPath)};
        auto attempt = handOverOnce(addr, frame, Clock::now() + options.stoppingWait, wake.fd());
        if (options.stop.stop_requested()) return stopped();
        if (!attempt) return Error{attempt.error()};
        switch (attempt->handed) {
            case Handed::Taken:
                // Another start came up while this one waited for the stopping program: it takes
                // this start as any running program does.
                if (stoppingDeadline) say("the program that was stopping has ended; this start went to the one that came up since");
                return handedOver();
            case Handed::Stopping:
                if (options.asksToQuit) {
                    say("the program is stopping already: this start has nothing left to ask of it");
                    return handedOver();
                }
                if (!stoppingDeadline) {
                    say("the program is stopping: this start waits for it to end (at most " + seconds(options.stoppingWait) + " s)");
                    stoppingDeadline = Clock::now() + options.stoppingWait;
                }
                missed = 0;
                switch (awaitEnd(attempt->connection.get(), *stoppingDeadline, wake.fd())) {
                    case StopWait::Stopped:
                        return stopped();
                    case StopWait::TimedOut:
                        return Error{"the program is still stopping after " + seconds(options.stoppingWait) +
                                     " s: start it again once it has ended"};
                    case StopWait::Ended:
                        break;
                }
                continue;  // it has ended: the lock, or the start that came up since
            case Handed::Missed:
                if (++missed == kHandoverAttempts) return Error{"single instance: the running instance does not answer"};
                if (pauseUnlessStopped(kAttemptPause, wake.fd(), options.stop)) return stopped();
                continue;
        }
    }
    if (stoppingDeadline) say("the program that was stopping has ended; this start goes on");

    auto self = std::unique_ptr<SingleInstance>(new SingleInstance());
    self->lockFd_ = lockFd.release();
    self->socketPath_ = socketPath;
    self->onHandover_ = std::move(onHandover);
    self->log_ = std::move(options.log);
    ::unlink(socketPath.c_str());  // left by an instance that ended without cleaning up
    self->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (self->listenFd_ < 0) return Error{sysError("socket")};
    const mode_t old = ::umask(077);
    const int bound = ::bind(self->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0) return Error{sysError("bind " + socketPath)};
    if (::listen(self->listenFd_, 8) != 0) return Error{sysError("listen " + socketPath)};
    if (::pipe2(self->wakeFd_, O_CLOEXEC) != 0) return Error{sysError("pipe")};
    self->handovers_ = std::make_unique<SerialQueue>();
    SingleInstance* raw = self.get();
    self->server_ = std::thread([raw] { raw->serveLoop(); });
    Claim claim;
    claim.primary = std::move(self);
    return claim;
}

SingleInstance::~SingleInstance() {
    if (wakeFd_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd_[1], &b, 1);
    }
    if (server_.joinable()) server_.join();
    handovers_.reset();  // waits for a hand-over under way
    if (listenFd_ >= 0) {
        ::unlink(socketPath_.c_str());
        ::close(listenFd_);
    }
    for (int fd : wakeFd_) {
        if (fd >= 0) ::close(fd);
    }
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
    // Only then are the starts told "stopping" let go: each finds the lock free, or the start
    // that took it first.
    std::lock_guard lock(keptMutex_);
    for (int fd : kept_) ::close(fd);
}

namespace {

// One connection being served: what it sent so far, and when it must have sent all.
struct Client {
    tovi::UniqueFd fd;
    std::chrono::steady_clock::time_point deadline;
    std::string received;

    Client(int f, std::chrono::steady_clock::time_point d) : fd(f), deadline(d) {}
};

enum class Progress { Waiting, Done };

// Takes what the client sent; a whole command line goes to handOver with the connection, which
// answers it.
Progress serve(Client& c, const std::function<void(tovi::UniqueFd, std::vector<std::string>)>& handOver) {
    char buf[4096];
    while (true) {
        const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Waiting;
        if (n <= 0) return Progress::Done;  // closed, or an error
        c.received.append(buf, static_cast<std::size_t>(n));
        const auto nul = c.received.find('\0');
        if (nul == std::string::npos) {
            if (c.received.size() > kMaxCommandLine) return Progress::Done;
            continue;
        }
        auto commandLine = decodeCommandLine(std::string_view(c.received).substr(0, nul));
        if (commandLine) handOver(std::move(c.fd), std::move(commandLine).value());
        return Progress::Done;
    }
}

}  // namespace

bool SingleInstance::pauseAfterError() {
    pollfd wake{wakeFd_[0], POLLIN, 0};
    const int rc = ::poll(&wake, 1, static_cast<int>(kRetryPause.count()));
    if (rc > 0) return true;
    // Not even the wake-up pipe can be watched: wait all the same, and look again.
    if (rc < 0) std::this_thread::sleep_for(kRetryPause);
    return false;
}

void SingleInstance::handOver(tovi::UniqueFd client, std::vector<std::string> commandLine) {
    const bool taken = !onHandover_ || onHandover_(std::move(commandLine));
    // A few bytes into an empty socket buffer: never blocks.
    if (taken) {
        (void)::send(client.get(), kTaken, sizeof kTaken, MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
    (void)::send(client.get(), kStopping, sizeof kStopping, MSG_NOSIGNAL | MSG_DONTWAIT);
    keepUntilEnd(client.release());
}

void SingleInstance::keepUntilEnd(int clientFd) {
    std::lock_guard lock(keptMutex_);
    kept_.push_back(clientFd);
}

void SingleInstance::serveLoop() {
    // Answered in turn, after the hand-overs before them; a connection whose turn never comes
    // (the instance ends first) is closed unanswered, and its start tries the lock again.
    const auto queue = [this](tovi::UniqueFd client, std::vector<std::string> commandLine) {
        auto fd = std::make_shared<tovi::UniqueFd>(std::move(client));
        handovers_->post([this, fd, line = std::move(commandLine)]() mutable { handOver(std::move(*fd), std::move(line)); });
    };
    // One line for each error that begins, and one when they end, however long they last.
    std::string lastError;
    const auto failed = [&](const char* what) {
        std::string error = std::string(what) + ": " + std::strerror(errno);
        if (error != lastError && log_) log_("single instance: " + error + "; trying again");
        lastError = std::move(error);
        return pauseAfterError();
    };
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<pollfd> fds;
    while (true) {
        // Slots 0 and 1: the wake-up pipe and the listening socket (ignored while full).
        fds.assign({{wakeFd_[0], POLLIN, 0}, {clients.size() < kMaxHandoverClients ? listenFd_ : -1, POLLIN, 0}});
        int timeout = -1;
        for (const auto& c : clients) {
            fds.push_back({c->fd.get(), POLLIN, 0});
            const int left = pollTimeoutUntil(c->deadline);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        const int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            if (failed("poll")) return;
            // Clients past their deadline go as always, which also leaves fewer to watch.
            const auto now = Clock::now();
            std::erase_if(clients, [&](const auto& c) { return now >= c->deadline; });
            continue;
        }
        if (fds[0].revents & POLLIN) return;

        const auto now = Clock::now();
        for (std::size_t i = clients.size(); i-- > 0;) {
            const bool ready = fds[i + 2].revents != 0;
            if ((ready && serve(*clients[i], queue) == Progress::Done) || now >= clients[i]->deadline) {
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                // A connection that went away meanwhile is nothing; anything else (no descriptor
                // left, no memory) leaves it waiting in the queue for the next attempt.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
                if (failed("accept")) return;
                continue;
            }
            if (!peerIsUs(fd)) {
                ::close(fd);
                continue;
            }
            clients.push_back(std::make_unique<Client>(fd, now + kHandoverDeadline));
        }
        if (!lastError.empty() && log_) log_("single instance: serving second starts again");
        lastError.clear();
    }
}

}  // namespace tovi::shell

#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace tovi::shell {

namespace {

constexpr std::size_t kMaxCommandLine = 256 * 1024;
constexpr int kIoTimeoutMs = 5000;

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

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to the first NUL, waiting at most kIoTimeoutMs for each piece.
Result<std::string> readFrame(int fd) {
    std::string out;
    char buf[4096];
    while (out.size() < kMaxCommandLine) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, kIoTimeoutMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return Error{"single instance: no answer in time"};
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error{"single instance: connection closed"};
        out.append(buf, static_cast<std::size_t>(n));
        if (const auto nul = out.find('\0'); nul != std::string::npos) return out.substr(0, nul);
    }
    return Error{"single instance: message too long"};
}

}  // namespace

Result<std::string> runtimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = (xdg != nullptr && *xdg == '/') ? std::string(xdg) + "/tovi"
                                                               : "/tmp/tovi-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Error{sysError("mkdir " + folder)};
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

Result<std::vector<std::string>> decodeCommandLine(const std::string& text) {
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return Error{"single instance: not a command line"};
    std::vector<std::string> out;
    for (const auto& item : doc) {
        if (!item.is_string()) return Error{"single instance: not a command line"};
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& folder, const std::string& key,
                                                    const std::vector<std::string>& commandLine,
                                                    Handover onHandover) {
    const std::string lockPath = folder + "/" + key + ".lock";
    const std::string socketPath = folder + "/" + key + ".sock";
    sockaddr_un addr{};
    if (!fillAddress(socketPath, addr)) return Error{"single instance: socket path too long: " + socketPath};

    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return Error{sysError("open " + lockPath)};

    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        if (errno != EWOULDBLOCK) return Error{sysError("lock " + lockPath)};
        // Another instance runs: hand our command line over. It may still be setting up its
        // socket, so try for a short while.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return Error{sysError("socket")};
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                if (!peerIsUs(fd)) {
                    ::close(fd);
                    return Error{"single instance: the running instance belongs to another user"};
                }
                const bool sent = writeAll(fd, encodeCommandLine(commandLine) + '\0');
                auto ack = sent ? readFrame(fd) : Result<std::string>(Error{"single instance: send failed"});
                ::close(fd);
                if (!ack) return Error{ack.error()};
                Claim claim;
                claim.handedOver = true;
                return claim;
            }
            ::close(fd);
            ::usleep(100 * 1000);
        }
        return Error{"single instance: the running instance does not answer"};
    }

    auto self = std::unique_ptr<SingleInstance>(new SingleInstance());
    self->lockFd_ = lockFd;
    self->socketPath_ = socketPath;
    self->onHandover_ = std::move(onHandover);
    ::unlink(socketPath.c_str());  // left by an instance that ended without cleaning up
    self->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (self->listenFd_ < 0) return Error{sysError("socket")};
    const mode_t old = ::umask(077);
    const int bound = ::bind(self->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0) return Error{sysError("bind " + socketPath)};
    if (::listen(self->listenFd_, 8) != 0) return Error{sysError("listen " + socketPath)};
    if (::pipe2(self->wakeFd_, O_CLOEXEC) != 0) return Error{sysError("pipe")};
    SingleInstance* raw = self.get();
    self->acceptor_ = std::thread([raw] { raw->acceptLoop(); });
    Claim claim;
    claim.primary = std::move(self);
    return claim;
}

SingleInstance::~SingleInstance() {
    if (wakeFd_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd_[1], &b, 1);
    }
    if (acceptor_.joinable()) acceptor_.join();
    if (listenFd_ >= 0) {
        ::unlink(socketPath_.c_str());
        ::close(listenFd_);
    }
    for (int fd : wakeFd_) {
        if (fd >= 0) ::close(fd);
    }
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

void SingleInstance::acceptLoop() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (fds[1].revents & POLLIN)) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!peerIsUs(fd)) {
            ::close(fd);
            continue;
        }
        auto text = readFrame(fd);
        auto commandLine = text ? decodeCommandLine(text.value()) : Result<std::vector<std::string>>(Error{text.error()});
        if (commandLine) writeAll(fd, std::string("ok") + '\0');
        ::close(fd);
        if (commandLine && onHandover_) onHandover_(std::move(commandLine).value());
    }
}

}  // namespace tovi::shell

#include "shell/cdp_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "shell/bounded_json.h"
#include "shell/bridge_protocol.h"

namespace tovi::shell {

using nlohmann::json;

namespace {

// A pipe whose reader has gone raises SIGPIPE, which would end the program before the write
// could report EPIPE. While one is alive SIGPIPE is held for this thread, and one raised by our
// own write is taken back, so a browser that went away reads as a closed connection.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeHeld() {
        if (raised_ && !wasPending_) {
            const timespec none{};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

    void raised() { raised_ = true; }

private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
    bool raised_ = false;
};

}  // namespace

CdpConnection::CdpConnection(int writeFd, int readFd, EventHandler onEvent, ClosedHandler onClosed, LogHandler log,
                             std::stop_token abandon)
    : writeFd_(writeFd),
      readFd_(readFd),
      onEvent_(std::move(onEvent)),
      onClosed_(std::move(onClosed)),
      log_(std::move(log)),
      abandon_(std::move(abandon)) {
    if (::pipe2(wakeFd_, O_CLOEXEC) != 0) wakeFd_[0] = wakeFd_[1] = -1;
    // Writes wait in poll(), where a deadline and shutdown() can end them.
    if (writeFd_ >= 0) ::fcntl(writeFd_, F_SETFL, ::fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] { readLoop(); });
}

CdpConnection::~CdpConnection() { shutdown(); }

void CdpConnection::shutdown() {
    std::lock_guard life(lifeMutex_);
    if (wakeFd_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd_[1], &b, 1);
    }
    {
        // A writer waiting on a full pipe has been woken above and gives its turn up at once.
        (void)takeWriteTurn(std::nullopt);
        if (writeFd_ >= 0) ::close(writeFd_);
        writeFd_ = -1;
        giveWriteTurn();
    }
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
        else reader_.join();
    }
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = -1;
    for (int& fd : wakeFd_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    markClosed();
}

bool CdpConnection::open() const {
    std::lock_guard lock(mutex_);
    return !closed_;
}

std::int64_t CdpConnection::send(const std::string& method, json params, const std::string& sessionId, bool wait,
                                 Deadline deadline) {
    std::int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return 0;
        id = nextId_++;
        if (wait) pending_[id];
        else posted_.emplace(id, method);
    }
    json command{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) command["sessionId"] = sessionId;
    if (!write(frame(dumpJson(command)), deadline)) {
        std::lock_guard stateLock(mutex_);
        pending_.erase(id);
        posted_.erase(id);
        if (!wait && log_) log_("a command for the browser could not be sent: " + method);
        return 0;
    }
    return id;
}

bool CdpConnection::takeWriteTurn(std::optional<Deadline> deadline) {
    std::unique_lock lock(writeMutex_);
    const auto free = [this] { return !writing_; };
    if (deadline) {
        if (!writeCv_.wait_until(lock, *deadline, free)) return false;
    } else {
        writeCv_.wait(lock, free);
    }
    writing_ = true;
    return true;
}

void CdpConnection::giveWriteTurn() {
    {
        std::lock_guard lock(writeMutex_);
        writing_ = false;
    }
    writeCv_.notify_one();
}

bool CdpConnection::write(const std::string& bytes, Deadline deadline) {
    if (!takeWriteTurn(deadline)) return false;
    std::size_t done = 0;
    {
        SigpipeHeld held;
        while (writeFd_ >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(writeFd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EPIPE) held.raised();
            if (n == 0 || errno != EAGAIN) break;
            // The pipe is full: wait for the browser to read, for the deadline, or for shutdown().
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fds[2] = {{writeFd_, POLLOUT, 0}, {wakeFd_[0], POLLIN, 0}};
            const int rc = ::poll(fds, wakeFd_[0] >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
            if (rc < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) break;
        }
    }
    if (done > 0 && done < bytes.size() && writeFd_ >= 0) {
        // Half a frame in the pipe: nothing after it could be read. The browser sees the pipe
        // close instead.
        ::close(writeFd_);
        writeFd_ = -1;
        if (log_) log_("the browser stopped taking commands; its pipe is closed");
    }
    giveWriteTurn();
    return done == bytes.size();
}

Result<json> CdpConnection::call(const std::string& method, json params, const std::string& sessionId,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return await(send(method, std::move(params), sessionId, true, deadline), method, deadline);
}

std::vector<CdpConnection::Sent> CdpConnection::sendAll(std::vector<CdpCommand> commands) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<Sent> sent;
    sent.reserve(commands.size());
    for (auto& c : commands) sent.push_back({send(c.method, std::move(c.params), c.sessionId, true, deadline), c.method});
    return sent;
}

Status CdpConnection::awaitAll(const std::vector<Sent>& sent, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Status first = Status::Ok();
    for (const Sent& s : sent) {
        auto answer = await(s.id, s.method, deadline);
        if (!answer && first.ok()) first = answer.status();
    }
    return first;
}

Result<json> CdpConnection::await(std::int64_t id, const std::string& method,
                                  std::chrono::steady_clock::time_point deadline) {
    if (id == 0) return Error{method + ": the browser connection is closed"};
    std::unique_lock lock(mutex_);
    const bool answered = cv_.wait_until(lock, abandon_, deadline, [&] { return closed_ || pending_[id].done; });
    Pending p = std::move(pending_[id]);
    pending_.erase(id);
    if (!p.done && !answered && abandon_.stop_requested()) return Error{method + ": the program quits"};
    if (!p.done) return Error{method + (answered ? ": the browser connection is closed" : ": no answer in time")};
    if (p.error) return Error{method + ": " + *p.error};
    return std::move(p.result);
}

void CdpConnection::post(const std::string& method, json params, const std::string& sessionId,
                         std::chrono::milliseconds timeout) {
    send(method, std::move(params), sessionId, false, std::chrono::steady_clock::now() + timeout);
}

bool CdpConnection::awaitClosed(Deadline deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [this] { return closed_; });
}

void CdpConnection::markClosed() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        posted_.clear();
    }
    cv_.notify_all();
    if (onClosed_) onClosed_();
}

void CdpConnection::logPostedAnswer(const std::string& method, const CdpFrame& f) const {
    if (f.error) {
        log_("the browser refused " + method + ": " + *f.error);
    } else if (const auto thrown = f.result.find("exceptionDetails"); thrown != f.result.end()) {
        log_(method + " threw in the page: " + logExcerpt(dumpJson(*thrown)));
    }
}

void CdpConnection::readLoop() {
    FrameReader frames;
    char buf[64 * 1024];
    while (true) {
        pollfd fds[2] = {{readFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        const int rc = ::poll(fds, wakeFd_[0] >= 0 ? 2 : 1, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (fds[1].revents & POLLIN)) break;
        const ssize_t n = ::read(readFd_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        frames.feed({buf, static_cast<std::size_t>(n)});
        while (auto text = frames.next()) {
            auto decoded = decodeCdpFrame(*text);
            if (!decoded) {
                if (log_) log_("dropped a frame from the browser (" + decoded.error() + "): " + logExcerpt(*text));
                continue;
            }
            CdpFrame& f = decoded.value();
            if (f.id) {
                if (f.malformed && log_) log_("dropped a frame from the browser (" + *f.error + "): " + logExcerpt(*text));
                std::unique_lock lock(mutex_);
                const auto it = pending_.find(*f.id);
                if (it != pending_.end()) {
                    it->second.done = true;
                    it->second.result = std::move(f.result);
                    it->second.error = std::move(f.error);
                    cv_.notify_all();
                    continue;
                }
                // Nobody reads a posted command's answer: a refusal is said here, or it goes unseen.
                const auto posted = posted_.find(*f.id);
                if (posted == posted_.end()) continue;
                const std::string method = std::move(posted->second);
                posted_.erase(posted);
                lock.unlock();
                if (log_) logPostedAnswer(method, f);
                continue;
            }
            if (onEvent_) onEvent_(f.event);
        }
    }
    markClosed();
}

}  // namespace tovi::shell

// Arbitrary bytes from a client of the single-instance socket: the running instance (a real
// claim in a private runtime folder, for the whole run) reads what one connection sends. It
// acknowledges and hands over exactly the command lines that decode, whole, and closes every
// connection by itself once the client has sent all. Nothing may crash or hang.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/single_instance.h"
#include "tests/unit/core/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tovi::shell;

constexpr const char* kKey = "fuzz";

struct Instance {
    tovi::test::TempDir folder;
    std::unique_ptr<SingleInstance> primary;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> handed;

    Instance() {
        auto claim = SingleInstance::claim(folder.path().string(), kKey, {"tovi"}, [this](std::vector<std::string> line) {
            std::lock_guard lock(mutex);
            handed.push_back(std::move(line));
            cv.notify_all();
            return true;
        });
        if (!claim || !claim->primary) std::abort();
        primary = std::move(claim->primary);
    }
    ~Instance() { primary.reset(); }

    // The next command line handed over, waiting for it; none when nothing comes.
    std::optional<std::vector<std::string>> next(bool wait) {
        std::unique_lock lock(mutex);
        if (wait) cv.wait_for(lock, std::chrono::seconds(10), [this] { return !handed.empty(); });
        if (handed.empty()) return std::nullopt;
        auto line = std::move(handed.front());
        handed.erase(handed.begin());
        return line;
    }
};

int connectTo(const fs::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (fd < 0 || path.size() >= sizeof addr.sun_path) std::abort();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EISCONN) {
        if (errno != EINTR && errno != EALREADY) std::abort();
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Instance instance;
    if (size > kMaxCommandLine + 16) return 0;
    const std::string_view sent(reinterpret_cast<const char*>(data), size);

    const int fd = connectTo(instance.folder / (std::string(kKey) + ".sock"));
    // libFuzzer's timer signal may interrupt the calls below: they go on.
    std::size_t done = 0;
    while (done < sent.size()) {
        const ssize_t n = ::send(fd, sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the instance closed the connection early (enough read)
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The instance answers (or not) and closes; the client sent all, so it never waits out
    // the deadline.
    std::string answer;
    char buf[64];
    const auto started = std::chrono::steady_clock::now();
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() - started >= kHandoverDeadline) std::abort();

    // Acknowledged exactly when what came before the first NUL decodes, and then handed over as it decodes.
    const auto nul = sent.find('\0');
    const auto expected = nul == std::string_view::npos ? std::nullopt
                                                         : std::optional(decodeCommandLine(sent.substr(0, nul)));
    const bool decodes = expected && expected->ok();
    if ((answer == std::string("ok", 3)) != decodes) std::abort();
    if (!decodes && !answer.empty()) std::abort();
    const auto line = instance.next(decodes);
    if (decodes != line.has_value()) std::abort();
    if (decodes && *line != expected->value()) std::abort();
    return 0;
}

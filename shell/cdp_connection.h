// A DevTools protocol connection over the browser's pipe (we write on one descriptor, the
// browser answers on the other). Commands wait for their result; events go to one handler,
// called on the reader thread, which must not wait for command results itself. No call waits
// for good on a browser that has stopped reading: writes have a deadline too, and shutdown()
// ends every wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/cdp_frame.h"

namespace tovi::shell {

struct CdpCommand {
    std::string method;
    nlohmann::json params = nlohmann::json::object();
    std::string sessionId;
};

class CdpConnection {
public:
    using EventHandler = std::function<void(const CdpEvent&)>;
    using ClosedHandler = std::function<void()>;
    using LogHandler = std::function<void(const std::string& line)>;

    // Takes both descriptors; starts reading at once. Frames that are not what the protocol
    // sends are logged through `log` and dropped. Once `abandon` is stopped, waits for answers
    // end at once (the program quits while it starts: nothing waits for a browser slow to
    // answer); commands are still written, and posted ones are not affected.
    CdpConnection(int writeFd, int readFd, EventHandler onEvent, ClosedHandler onClosed, LogHandler log = {},
                  std::stop_token abandon = {});
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;
    ~CdpConnection();

    // Sends a command and waits for its result; an error answer, a closed pipe or the
    // time-out give an error.
    Result<nlohmann::json> call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                                const std::string& sessionId = {},
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Commands sent one after another without waiting in between (the browser handles a
    // session's commands in the order they came); their answers are waited for later, so all
    // of them cost one round trip.
    struct Sent {
        std::int64_t id = 0;   // 0: not sent, the connection is closed
        std::string method;
    };
    std::vector<Sent> sendAll(std::vector<CdpCommand> commands);
    // Waits for every answer; the first failure in the commands' order, if any.
    Status awaitAll(const std::vector<Sent>& sent, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    Status callAll(std::vector<CdpCommand> commands, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return awaitAll(sendAll(std::move(commands)), timeout);
    }
    // Sends a command whose result nobody reads; gives up after `timeout` when the browser does
    // not take it.
    void post(const std::string& method, nlohmann::json params = nlohmann::json::object(),
              const std::string& sessionId = {}, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    bool open() const;
    // Waits until the connection is closed (the browser ended or shutdown()); false at the deadline.
    bool awaitClosed(std::chrono::steady_clock::time_point deadline);

    // Stops reading and closes the pipe; the handlers are not called after it returns.
    // Commands then fail at once.
    void shutdown();

private:
    struct Pending {
        bool done = false;
        nlohmann::json result;
        std::optional<std::string> error;
    };
    using Deadline = std::chrono::steady_clock::time_point;
    std::int64_t send(const std::string& method, nlohmann::json params, const std::string& sessionId, bool wait,
                      Deadline deadline);
    // The whole frame before the deadline, or false: a browser that reads nothing (hung or
    // stopped) never holds a writer for good.
    bool write(const std::string& bytes, Deadline deadline);
    // The writer's turn, waited for until the deadline (none: for as long as it takes).
    bool takeWriteTurn(std::optional<Deadline> deadline);
    void giveWriteTurn();
    // The answer to the command sent as `id` (0: it could not be sent).
    Result<nlohmann::json> await(std::int64_t id, const std::string& method,
                                 std::chrono::steady_clock::time_point deadline);
    void readLoop();
    void logPostedAnswer(const std::string& method, const CdpFrame& answer) const;
    void markClosed();

    int writeFd_;
    int readFd_;
    EventHandler onEvent_;
    ClosedHandler onClosed_;
    LogHandler log_;
    mutable std::mutex mutex_;
    // One writer at a time: a writer may wait long on a full pipe, so the others wait for their
    // turn with a deadline of their own (a flag under a mutex, as a timed mutex would).
    std::mutex writeMutex_;
    std::condition_variable writeCv_;
    bool writing_ = false;
    std::condition_variable_any cv_;
    std::stop_token abandon_;
    std::int64_t nextId_ = 1;
    bool closed_ = false;
    std::map<std::int64_t, Pending> pending_;
    std::map<std::int64_t, std::string> posted_;   // posted commands not yet answered: their methods
    std::thread reader_;
    std::mutex lifeMutex_;
    int wakeFd_[2] = {-1, -1};
};

}  // namespace tovi::shell

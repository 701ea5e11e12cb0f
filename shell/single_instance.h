// One running instance per user and application name: a lock file and a Unix-domain socket in
// a per-user runtime folder (mode 0700, owned by the user). A later start finds the lock
// taken and hands its command line to the running instance through the socket; the running
// instance accepts only peers of its own user. It serves every connection on its own, each
// within a short deadline and a size limit, so a client that stays silent or trickles never
// holds up another start's hand-over. An error while it waits for connections (no memory, no
// descriptors left) is logged, and it tries again shortly: the instance never stops serving
// while it runs.
//
// An instance that is stopping (it quits, and still finishes its own work before it gives up
// the lock) takes no command line: it answers "stopping" and keeps the connection open until it
// has ended. The later start waits for that, within kStoppingWait, and then claims again: it
// becomes the running instance itself, or, when another start came up first, hands its command
// line to that one. Of several starts that wait, exactly one comes up. A start is never handed
// to a program that will show nothing of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"
#include "platform/environment.h"
#include "shell/serial_queue.h"

namespace tovi::shell {

// A connection must deliver its whole command line within this time...
inline constexpr std::chrono::milliseconds kHandoverDeadline{3000};
// ...and it may be at most this long.
inline constexpr std::size_t kMaxCommandLine = 256 * 1024;
// Connections served at once; more wait in the socket's queue.
inline constexpr std::size_t kMaxHandoverClients = 16;
// How long a start waits for a running instance that stops to end: its stop lets a firmware
// flash under way finish first.
inline constexpr std::chrono::milliseconds kStoppingWait{120000};

// The folder platform::runtimeFolderPath names for this environment (the process's own when
// none is given), made 0700 with any missing parents and checked to be a folder of ours that
// no one else can enter.
Result<std::string> runtimeFolder();
Result<std::string> runtimeFolder(const platform::Environment& env);

class SingleInstance {
public:
    // Takes a later start's command line (true), or answers that the instance stops (false).
    // Hand-overs run one after another, and each start is answered only once its hand-over
    // has returned: one that asked the instance to quit is followed by "stopping".
    using Handover = std::function<bool(std::vector<std::string> commandLine)>;
    using Log = std::function<void(const std::string& line)>;

    struct Claim {
        std::unique_ptr<SingleInstance> primary;  // set: this is the first instance
        bool handedOver = false;                  // set: the running instance got our command line
        bool stopped = false;                     // set: this start was stopped while it waited
    };

    struct ClaimOptions {
        // Hears of the errors the instance outlives and of a wait for one that stops.
        Log log;
        // How long a start waits for a running instance that stops to end; the same bound holds
        // for the answer of a running instance that is still starting.
        std::chrono::milliseconds stoppingWait = kStoppingWait;
        // This start's own stop (a stop signal): it ends every wait at once.
        std::stop_token stop;
        // The start only asks the running instance to quit: one that already stops has nothing
        // left to do for it, and the start ends at once as handed over.
        bool asksToQuit = false;
    };

    // Takes the lock and starts listening, or hands `commandLine` to the instance that holds
    // it; when that one stops, waits for its end and claims again. `folder` is the runtime
    // folder, `key` names the application.
    static Result<Claim> claim(const std::string& folder, const std::string& key,
                               const std::vector<std::string>& commandLine, Handover onHandover,
                               ClaimOptions options);
    static Result<Claim> claim(const std::string& folder, const std::string& key,
                               const std::vector<std::string>& commandLine, Handover onHandover) {
        return claim(folder, key, commandLine, std::move(onHandover), ClaimOptions{});
    }

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

private:
    SingleInstance() = default;
    void serveLoop();
    // Hands a whole command line over, on the hand-overs' thread, and answers the start.
    void handOver(tovi::UniqueFd client, std::vector<std::string> commandLine);
    // Waits a moment before the next attempt after an error; true when the instance is ending.
    bool pauseAfterError();
    // Keeps a start told "stopping" connected until this instance has ended.
    void keepUntilEnd(int clientFd);

    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::string socketPath_;
    Handover onHandover_;
    Log log_;
    // Hand-overs run here, one after another, so a slow one never stalls the socket.
    std::unique_ptr<SerialQueue> handovers_;
    std::thread server_;
    // The starts told "stopping": their connections close once the lock is free.
    std::mutex keptMutex_;
    std::vector<int> kept_;
};

// A plain file-name form of the application name, short enough for a socket path.
std::string instanceKey(const std::string& appName);

// Wire form of a command line: a JSON array of texts, followed on the socket by a NUL.
std::string encodeCommandLine(const std::vector<std::string>& commandLine);
// Never throws; anything but an array of texts (at most kMaxCommandLine bytes) is an error.
Result<std::vector<std::string>> decodeCommandLine(std::string_view text);

}  // namespace tovi::shell

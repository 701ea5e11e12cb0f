// One running instance per user and application name: a lock file and a Unix-domain socket in
// a per-user runtime folder (mode 0700, owned by the user). A later start finds the lock
// taken and hands its command line to the running instance through the socket; the running
// instance accepts only peers of its own user.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace tovi::shell {

// $XDG_RUNTIME_DIR/tovi, else /tmp/tovi-<uid>; made 0700 and checked to be ours and private.
Result<std::string> runtimeFolder();

class SingleInstance {
public:
    using Handover = std::function<void(std::vector<std::string> commandLine)>;

    struct Claim {
        std::unique_ptr<SingleInstance> primary;  // set: this is the first instance
        bool handedOver = false;                  // set: the running instance got our command line
    };

    // Takes the lock and starts listening, or hands `commandLine` to the instance that holds
    // it. `folder` is the runtime folder, `key` names the application.
    static Result<Claim> claim(const std::string& folder, const std::string& key,
                               const std::vector<std::string>& commandLine, Handover onHandover);

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

private:
    SingleInstance() = default;
    void acceptLoop();

    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::string socketPath_;
    Handover onHandover_;
    std::thread acceptor_;
};

// A plain file-name form of the application name, short enough for a socket path.
std::string instanceKey(const std::string& appName);

// Wire form of a command line: a JSON array of texts.
std::string encodeCommandLine(const std::vector<std::string>& commandLine);
Result<std::vector<std::string>> decodeCommandLine(const std::string& text);

}  // namespace tovi::shell

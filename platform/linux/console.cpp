#include "platform/console.h"

#include <atomic>

#include <fcntl.h>

namespace tovi::platform {
namespace {

// A terminal program's standard output is already the console; the attach succeeds when that
// output can be written to.
class LinuxConsole final : public Console {
public:
    bool attachParent() override {
        if (attached_.load()) return false;
        const int flags = ::fcntl(1, F_GETFL);
        if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return false;
        return !attached_.exchange(true);
    }

private:
    std::atomic<bool> attached_{false};
};

}  // namespace

Console& processConsole() {
    static LinuxConsole console;
    return console;
}

}  // namespace tovi::platform

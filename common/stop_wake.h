// A descriptor that becomes readable once a stop is requested, so that a poll() on other
// descriptors ends with the stop too.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stop_token>

#include "common/unique_fd.h"

namespace tovi {

class StopWake {
public:
    explicit StopWake(std::stop_token stop)
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), onStop_(std::move(stop), Signal{fd_.get()}) {}
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;

    // -1 when no descriptor could be made: poll() then ignores it, and a wait runs to its own
    // bound.
    int fd() const { return fd_.get(); }

private:
    struct Signal {
        int fd;
        void operator()() const {
            const std::uint64_t one = 1;
            if (fd >= 0) (void)!::write(fd, &one, sizeof one);
        }
    };

    UniqueFd fd_;  // before onStop_, which may signal it at once
    std::stop_callback<Signal> onStop_;
};

}  // namespace tovi

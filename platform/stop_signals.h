// The system's requests that the program stop: on Linux SIGTERM (the end of the desktop session,
// a shutdown, `kill`), SIGINT (Ctrl-C) and SIGHUP (its terminal closed). Left to their default
// they end the process at once, cutting a firmware flash and leaving the browser behind; the
// watcher takes them instead and hands each to the program, which stops as a quit does.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace tovi::platform {

class StopSignals {
public:
    // The signal's name ("SIGTERM"); called on the watcher's own thread.
    using Handler = std::function<void(const std::string& name)>;

    // Starts watching. Call it before the process starts any other thread: the signals are
    // blocked in the calling thread, which every thread it starts later inherits, and read on a
    // thread of the watcher's own (nothing runs in a signal handler). Child programs are
    // started with the signals unblocked (the browser's start and platform's spawnChild see to
    // it).
    static Result<std::unique_ptr<StopSignals>> watch(Handler onSignal);

    // Ends the watcher's thread. The signals stay blocked: one that comes while the program ends
    // changes nothing.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    struct State;

private:
    explicit StopSignals(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovi::platform

// The crash guard: a fault that escapes any thread of the program (a fatal signal, or a C++
// exception that leaves a thread or a guarded call) writes the stack trace of the faulting
// thread to the file "Debug" in the dump folder and ends the process with exit code 1.
//
// Everything that runs once a fault happened is async-signal-safe: the dump folder is kept in
// a fixed buffer, the file is written with plain system calls, and the first fault wins (a
// second faulting thread waits for the first to end the process).
#pragma once

#include <string_view>
#include <utility>

namespace tovi::crash {

// Installs the handlers for the whole process (idempotent) and an alternate signal stack for
// the calling thread, so that a stack overflow of that thread is caught too.
void install();

// The folder that receives "Debug" (created with its parents if missing). Empty: a fault
// writes nothing but still ends the process with exit code 1. Any thread may call this.
void setDumpFolder(std::string_view folder);

// Writes the stack trace of the calling thread and ends the process with exit code 1.
[[noreturn]] void dumpAndExit() noexcept;

// Runs f; an exception escaping it ends the process through the guard, with the stack trace
// of the place it was thrown from (noexcept stops the unwinding there).
template <class F>
void guarded(F&& f) noexcept {
    std::forward<F>(f)();
}

// Gives the calling thread an alternate signal stack for its lifetime, so that the guard also
// catches a stack overflow on it. Optional for threads; install() does it for its caller.
class ThreadGuard {
public:
    ThreadGuard();
    ~ThreadGuard();
    ThreadGuard(const ThreadGuard&) = delete;
    ThreadGuard& operator=(const ThreadGuard&) = delete;

private:
    void* stack_ = nullptr;
};

}  // namespace tovi::crash

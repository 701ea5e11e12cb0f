// Named pipes where the program expects its own files, and a guard for calls that must not wait
// on one: opening a pipe waits until its other end is opened too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace tovi::test {

// Makes a named pipe at path (its folders first), with nothing at either end.
inline void makePipe(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// True when `call` returns on its own within a generous deadline. One that is still waiting on
// the pipe then is released (the pipe's other ends are opened and drained until it returns), so
// a failing test ends instead of hanging.
inline bool returnsWithoutWaitingOn(const std::filesystem::path& pipe, const std::function<void()>& call) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
        call();
        done.set_value();
    });
    const bool onItsOwn = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!onItsOwn) {
        // Both ends at once let an opener of either kind go on; draining gives a writer room, and
        // closing gives a reader its end of file (and a writer an error, not the signal).
        std::signal(SIGPIPE, SIG_IGN);
        char sink[4096];
        do {
            const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) break;
            while (::read(fd, sink, sizeof sink) > 0) {}
            finished.wait_for(std::chrono::milliseconds(50));
            while (::read(fd, sink, sizeof sink) > 0) {}
            ::close(fd);
        } while (finished.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready);
    }
    worker.join();
    return onItsOwn;
}

// returnsWithoutWaitingOn for whichever pipe lies in the folder (below it), if any.
inline bool returnsWithoutWaitingOnPipesIn(const std::filesystem::path& folder, const std::function<void()>& call) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_fifo()) return returnsWithoutWaitingOn(e.path(), call);
    }
    call();
    return true;
}

}  // namespace tovi::test

#include "common/crash_guard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovi::crash {
namespace {

constexpr std::size_t kPathMax = 4096;
constexpr int kMaxFrames = 128;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

// Two buffers so that a new folder is written aside and then published with one store.
char gFolders[2][kPathMax];
std::atomic<int> gActive{-1};
std::mutex gFolderMutex;

std::atomic<long> gOwner{0};  // thread id of the first fault

long threadId() { return static_cast<long>(::syscall(SYS_gettid)); }

std::size_t cstrlen(const char* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

void writeText(int fd, const char* s, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

void writeNumber(int fd, long v) {
    char buf[24];
    std::size_t i = sizeof buf;
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (v < 0) buf[--i] = '-';
    writeText(fd, buf + i, sizeof buf - i);
}

// mkdir -p with system calls only.
void makeFolders(char* path, std::size_t len) {
    for (std::size_t i = 1; i <= len; ++i) {
        if (i == len || path[i] == '/') {
            const char saved = path[i];
            path[i] = '\0';
            ::mkdir(path, 0755);
            path[i] = saved;
        }
    }
}

void writeDump(void* const* frames, int count) {
    const int active = gActive.load(std::memory_order_acquire);
    if (active < 0) return;
    const char* folder = gFolders[active];
    const std::size_t len = cstrlen(folder);
    if (len == 0) return;

    static constexpr char kName[] = "/Debug";
    static constexpr char kTmp[] = "/Debug.tmp";
    char dir[kPathMax];
    char target[kPathMax + sizeof kName];
    char tmp[kPathMax + sizeof kTmp];
    std::memcpy(dir, folder, len + 1);
    makeFolders(dir, len);
    std::memcpy(target, folder, len);
    std::memcpy(target + len, kName, sizeof kName);
    std::memcpy(tmp, folder, len);
    std::memcpy(tmp + len, kTmp, sizeof kTmp);

    // Written aside and renamed, so an earlier dump is never left half overwritten. The dump is
    // a file of its own: whatever stood where it goes (a link above all) is replaced, never
    // written through.
    ::unlink(tmp);
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    static constexpr char kHead[] = "thread ";
    writeText(fd, kHead, sizeof kHead - 1);
    writeNumber(fd, threadId());
    writeText(fd, ":\n", 2);
    backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp, target);
}

[[noreturn]] void fault(void* const* frames, int count) noexcept {
    const long self = threadId();
    long expected = 0;
    if (!gOwner.compare_exchange_strong(expected, self)) {
        // A fault inside the dump itself ends at once; another thread's fault waits for the
        // first one to end the process.
        if (expected == self) ::_exit(1);
        for (;;) ::pause();
    }
    writeDump(frames, count);
    ::_exit(1);
}

void onSignal(int, siginfo_t*, void*) {
    void* frames[kMaxFrames];
    const int n = ::backtrace(frames, kMaxFrames);
    fault(frames, n);
}

[[noreturn]] void onTerminate() {
    void* frames[kMaxFrames];
    const int n = ::backtrace(frames, kMaxFrames);
    fault(frames, n);
}

constexpr std::size_t kAltStackSize = 64 * 1024;

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        // backtrace() loads the unwinder on its first call; do that now, not in a handler.
        void* frames[2];
        ::backtrace(frames, 2);
        std::set_terminate(onTerminate);
        struct sigaction sa {};
        sa.sa_sigaction = onSignal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (const int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
    });
    static thread_local ThreadGuard mainGuard;
}

void setDumpFolder(std::string_view folder) {
    std::lock_guard lock(gFolderMutex);
    const int next = gActive.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    const std::size_t n = folder.size() < kPathMax - 1 ? folder.size() : 0;  // too long: none
    std::memcpy(gFolders[next], folder.data(), n);
    gFolders[next][n] = '\0';
    gActive.store(next, std::memory_order_release);
}

void dumpAndExit() noexcept {
    void* frames[kMaxFrames];
    const int n = ::backtrace(frames, kMaxFrames);
    fault(frames, n);
}

ThreadGuard::ThreadGuard() {
    stack_ = std::malloc(kAltStackSize);
    if (!stack_) return;
    stack_t ss{};
    ss.ss_sp = stack_;
    ss.ss_size = kAltStackSize;
    if (::sigaltstack(&ss, nullptr) != 0) {
        std::free(stack_);
        stack_ = nullptr;
    }
}

ThreadGuard::~ThreadGuard() {
    if (!stack_) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    ::sigaltstack(&ss, nullptr);
    std::free(stack_);
}

}  // namespace tovi::crash

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "shell/single_instance.h"
#include "tests/unit/shell/shell_test_support.h"
#include "tests/unit/support/eventually.h"
#include "tests/unit/support/sanitizer.h"

namespace fs = std::filesystem;
using namespace tovi::shell;

namespace {

using tovi::shell::test::TempDir;

struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> lines;
    bool stopping = false;  // the instance stops: it takes no command line
    SingleInstance::Handover handler() {
        return [this](std::vector<std::string> line) {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
            cv.notify_all();
            return !stopping;
        };
    }
    void stop() {
        std::lock_guard lock(mutex);
        stopping = true;
    }
};

// Log lines of a start, from any thread.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    SingleInstance::Log log() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// A raw client of our own user on the instance's socket.
int connectTo(const fs::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.string().size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the instance answers before it closes the connection; "timed out" when it keeps it open
// for 20 s.
std::string answerOf(int fd) {
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string got;
    char buf[64];
    while (true) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "timed out";
        if (n <= 0) return got;  // closed (reset when it left what we sent unread)
        got.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

TEST(SingleInstance, ASecondStartHandsItsCommandLineOver) {
    TempDir dir;
    Received got;
    auto first = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, got.handler());
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_NE(first->primary, nullptr);

    const std::vector<std::string> line = {"tovi", "-s", "arg with blanks", "QuitApp"};
    auto second = SingleInstance::claim(dir.path.string(), "app", line, nullptr);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->handedOver);
    EXPECT_EQ(second->primary, nullptr);
    {
        std::unique_lock lock(got.mutex);
        ASSERT_TRUE(got.cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.lines.empty(); }));
        EXPECT_EQ(got.lines.front(), line);
    }

    // Another application name is another instance.
    auto other = SingleInstance::claim(dir.path.string(), "other", {"x"}, nullptr);
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other->primary, nullptr);

    // Once the first ends, the next start is the first again.
    first->primary.reset();
    auto third = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, nullptr);
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_NE(third->primary, nullptr);
}

// A start that meets the running instance stopping is handed to nothing: it waits for that
// instance to end and then is the running instance itself. A hand-over that asks to quit is
// answered before the next start, which then meets the instance stopping.
TEST(SingleInstance, AStartThatMeetsTheInstanceStoppingWaitsForItsEndAndRunsAsTheFirst) {
    TempDir dir;
    Received got;
    auto first = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, [&](std::vector<std::string> line) {
        const bool quits = line.back() == "QuitApp";
        const bool taken = got.handler()(std::move(line));
        if (quits) got.stop();
        return taken;
    });
    ASSERT_TRUE(first.ok()) << first.error();
    auto quit = SingleInstance::claim(dir.path.string(), "app", {"tovi", "QuitApp"}, nullptr);
    ASSERT_TRUE(quit.ok()) << quit.error();
    EXPECT_TRUE(quit->handedOver);

    Lines log;
    std::optional<tovi::Result<SingleInstance::Claim>> next;
    std::atomic<bool> ended{false};
    std::thread start([&] {
        next = SingleInstance::claim(dir.path.string(), "app", {"tovi", "-s"}, nullptr, {.log = log.log()});
        ended = true;
    });
    ASSERT_TRUE(tovi::test::eventually([&] { return !log.seen().empty(); })) << "the start logs its wait";
    EXPECT_EQ(log.seen().front(), "the program is stopping: this start waits for it to end (at most 120 s)");
    {
        std::lock_guard lock(got.mutex);
        EXPECT_EQ(got.lines.back(), (std::vector<std::string>{"tovi", "-s"}));
    }
    EXPECT_FALSE(ended) << "the start waits while the instance stops";
    first->primary.reset();
    start.join();
    ASSERT_TRUE(next->ok()) << next->error();
    EXPECT_FALSE((*next)->handedOver);
    ASSERT_NE((*next)->primary, nullptr);
    EXPECT_EQ(log.seen().back(), "the program that was stopping has ended; this start goes on");

    // It serves the starts after it.
    auto after = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, nullptr);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_TRUE(after->handedOver);
}

// A stop that outlasts the wait ends the start with an error that says so; nothing is handed.
TEST(SingleInstance, AStartGivesUpOnAnInstanceStillStoppingAfterTheWait) {
    TempDir dir;
    Received got;
    got.stop();
    auto first = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, got.handler());
    ASSERT_TRUE(first.ok()) << first.error();
    auto next = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, nullptr, {.stoppingWait = std::chrono::seconds(1)});
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error(), "the program is still stopping after 1 s: start it again once it has ended");
}

// Several starts that wait for a stopping instance: once it has ended, exactly one of them comes
// up, and the others hand their command lines to that one as to any running instance, instead of
// waiting on (each taking its turn at the lock once the one before has ended).
TEST(SingleInstance, OfSeveralStartsWaitingForAStopOneComesUpAndTheOthersGoToIt) {
    TempDir dir;
    Received stopping;
    stopping.stop();
    auto first = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, stopping.handler());
    ASSERT_TRUE(first.ok()) << first.error();

    constexpr int kStarts = 4;
    struct Start {
        Lines log;
        Received got;
        std::optional<tovi::Result<SingleInstance::Claim>> claim;
    };
    std::vector<std::unique_ptr<Start>> starts;
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarts; ++i) {
        starts.push_back(std::make_unique<Start>());
        Start& s = *starts.back();
        threads.emplace_back([&dir, &s, i] {
            s.claim = SingleInstance::claim(dir.path.string(), "app", {"tovi", "start " + std::to_string(i)},
                                            s.got.handler(), {.log = s.log.log(), .stoppingWait = std::chrono::seconds(30)});
        });
    }
    ASSERT_TRUE(tovi::test::eventually([&] {
        return std::all_of(starts.begin(), starts.end(), [](const auto& s) { return !s->log.seen().empty(); });
    })) << "every start waits for the stopping instance";
    first->primary.reset();
    for (auto& t : threads) t.join();

    int primaries = 0;
    Start* up = nullptr;
    for (const auto& s : starts) {
        ASSERT_TRUE(s->claim->ok()) << s->claim->error();
        if ((*s->claim)->primary) {
            ++primaries;
            up = s.get();
            EXPECT_EQ(s->log.seen().back(), "the program that was stopping has ended; this start goes on");
        } else {
            EXPECT_TRUE((*s->claim)->handedOver);
            EXPECT_EQ(s->log.seen().back(),
                      "the program that was stopping has ended; this start went to the one that came up since");
        }
    }
    ASSERT_EQ(primaries, 1);
    std::lock_guard lock(up->got.mutex);
    EXPECT_EQ(up->got.lines.size(), static_cast<std::size_t>(kStarts - 1));
}

// A start that only asks the program to quit (k) and meets it stopping has nothing left to do: it
// ends at once as handed over, and nothing waits.
TEST(SingleInstance, AQuitThatMeetsTheInstanceStoppingEndsAtOnce) {
    TempDir dir;
    Received stopping;
    stopping.stop();
    auto first = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, stopping.handler());
    ASSERT_TRUE(first.ok()) << first.error();
    Lines log;
    auto quit = SingleInstance::claim(dir.path.string(), "app", {"tovi", "QuitApp"}, nullptr,
                                      {.log = log.log(), .stoppingWait = std::chrono::hours(1), .asksToQuit = true});
    ASSERT_TRUE(quit.ok()) << quit.error();
    EXPECT_TRUE(quit->handedOver);
    EXPECT_EQ(quit->primary, nullptr);
    EXPECT_EQ(log.seen(), std::vector<std::string>{"the program is stopping already: this start has nothing left to ask of it"});
}

// The start's own stop (a stop signal) ends its wait for a stopping instance at once, with
// nothing claimed or handed over; so does a stop that came before the claim.
TEST(SingleInstance, AStopEndsTheWaitForAStoppingInstanceAtOnce) {
    TempDir dir;
    Received stopping;
    stopping.stop();
    auto first = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, stopping.handler());
    ASSERT_TRUE(first.ok()) << first.error();

    std::stop_source stop;
    Lines log;
    std::optional<tovi::Result<SingleInstance::Claim>> next;
    std::thread start([&] {
        next = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, nullptr,
                                     {.log = log.log(), .stoppingWait = std::chrono::hours(1), .stop = stop.get_token()});
    });
    ASSERT_TRUE(tovi::test::eventually([&] { return !log.seen().empty(); })) << "the start waits";
    stop.request_stop();
    start.join();
    ASSERT_TRUE(next->ok()) << next->error();
    EXPECT_TRUE((*next)->stopped);
    EXPECT_FALSE((*next)->handedOver);
    EXPECT_EQ((*next)->primary, nullptr);

    auto late = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, nullptr, {.stop = stop.get_token()});
    ASSERT_TRUE(late.ok()) << late.error();
    EXPECT_TRUE(late->stopped);
    std::lock_guard lock(stopping.mutex);
    EXPECT_EQ(stopping.lines.size(), 1u) << "the stopped start was not handed over again";
}

// A running instance that takes nothing (stopped, hung): its queue of connections full, or it
// reads nothing of a long command line. A start gives up within its bounds and says so, instead
// of waiting in connect or send for good.
TEST(SingleInstance, ARunningInstanceThatTakesNothingHoldsNoStartForGood) {
    const struct {
        const char* what;
        bool fillQueue;
        std::size_t lineBytes;
    } cases[] = {
        {"its queue of connections full", true, 10},
        {"it reads nothing of a long command line", false, kMaxCommandLine - 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The running instance's lock and socket, held here, and nothing ever accepted or read.
        const int lock = ::open((dir.path / "app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir.path / "app.sock").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        std::vector<int> queued;
        while (c.fillQueue) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(fd);
                break;
            }
            queued.push_back(fd);
        }

        std::optional<tovi::Result<SingleInstance::Claim>> claim;
        std::atomic<bool> ended{false};
        std::thread start([&] {
            claim = SingleInstance::claim(dir.path.string(), "app", {"tovi", std::string(c.lineBytes, 'x')}, nullptr,
                                          {.stoppingWait = std::chrono::seconds(2)});
            ended = true;
        });
        const bool gaveUp = tovi::test::eventually([&] { return ended.load(); }, std::chrono::seconds(60));
        // Whatever happened, the start is let go before the test goes on.
        ::close(listener);
        for (int fd : queued) ::close(fd);
        start.join();
        ::close(lock);
        ASSERT_TRUE(gaveUp) << "the start still waits for an instance that takes nothing";
        ASSERT_FALSE(claim->ok());
        EXPECT_EQ(claim->error(), "single instance: the running instance does not answer");
    }
}

// A runtime folder deep in a home can make the socket's path longer than a socket address
// holds; the instance and a second start meet all the same.
TEST(SingleInstance, ARuntimeFolderTooDeepForASocketAddressStillWorks) {
    TempDir dir;
    const fs::path deep = dir.path / std::string(60, 'a') / std::string(60, 'b');
    fs::create_directories(deep);
    ASSERT_GT((deep / "app.sock").string().size(), sizeof(sockaddr_un{}.sun_path));
    Received got;
    auto first = SingleInstance::claim(deep.string(), "app", {"tovi"}, got.handler());
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_NE(first->primary, nullptr);
    EXPECT_TRUE(fs::is_socket(deep / "app.sock"));
    auto second = SingleInstance::claim(deep.string(), "app", {"tovi", "-s"}, nullptr);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->handedOver);
    std::unique_lock lock(got.mutex);
    ASSERT_TRUE(got.cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.lines.empty(); }));
    EXPECT_EQ(got.lines.front(), (std::vector<std::string>{"tovi", "-s"}));
}

TEST(SingleInstance, PeersOfAnotherUserAreNotHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    Received got;
    auto first = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, got.handler());
    ASSERT_TRUE(first.ok()) << first.error();
    ::chmod((dir.path / "app.sock").c_str(), 0777);
    ::chmod((dir.path / "app.lock").c_str(), 0666);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        // A raw client: our own client would already refuse a server of another user.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir.path / "app.sock").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
        const std::string line = encodeCommandLine({"tovi", "QuitApp"}) + '\0';
        (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char ack[8];
        // The running instance closes on us without an answer.
        ::_exit(::recv(fd, ack, sizeof ack, 0) <= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::unique_lock lock(got.mutex);
    EXPECT_FALSE(got.cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return !got.lines.empty(); }));
}

TEST(SingleInstance, TheRuntimeFolderMustBePrivate) {
    TempDir base;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", base.path.c_str(), 1);

    auto made = runtimeFolder();
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made.value(), (base.path / "tovi").string());
    struct stat st {};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(made->c_str(), 0777);
    EXPECT_FALSE(runtimeFolder().ok());
    fs::remove(base.path / "tovi");
    fs::create_directory_symlink(base.path, base.path / "tovi");
    EXPECT_FALSE(runtimeFolder().ok());

    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, KeysAndCommandLines) {
    EXPECT_EQ(instanceKey("Sorvanta Tovi R Software").substr(0, 25), "Sorvanta_Tovi_R_Software-");
    EXPECT_NE(instanceKey("a/b"), instanceKey("a_b"));
    EXPECT_EQ(instanceKey("../x").find('/'), std::string::npos);
    EXPECT_EQ(decodeCommandLine(encodeCommandLine({"a", "", "QuitApp"})).value(),
              (std::vector<std::string>{"a", "", "QuitApp"}));
    EXPECT_FALSE(decodeCommandLine("[1]").ok());
    EXPECT_FALSE(decodeCommandLine("{}").ok());
}

TEST(SingleInstance, ClientsThatStallNeverHoldUpASecondStart) {
    TempDir dir;
    Received got;
    auto first = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, got.handler());
    ASSERT_TRUE(first.ok()) << first.error();
    // One client says nothing; another trickles a byte now and then and never ends its line.
    const int silent = connectTo(dir.path / "app.sock");
    const int trickling = connectTo(dir.path / "app.sock");
    ASSERT_GE(silent, 0);
    ASSERT_GE(trickling, 0);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done && ::send(trickling, "[", 1, MSG_NOSIGNAL) == 1) ::usleep(200 * 1000);
    });

    const std::vector<std::string> line = {"tovi", "QuitApp"};
    auto second = SingleInstance::claim(dir.path.string(), "app", line, nullptr);
    done = true;
    trickle.join();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->handedOver);
    {
        std::unique_lock lock(got.mutex);
        ASSERT_TRUE(got.cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.lines.empty(); }));
        EXPECT_EQ(got.lines, std::vector<std::vector<std::string>>{line});
    }
    ::close(silent);
    ::close(trickling);
}

TEST(SingleInstance, ClientsAreClosedAtTheDeadlineTheSizeLimitOrABadLine) {
    TempDir dir;
    Received got;
    auto first = SingleInstance::claim(dir.path.string(), "app", {"tovi"}, got.handler());
    ASSERT_TRUE(first.ok()) << first.error();
    const fs::path socket = dir.path / "app.sock";

    const int silent = connectTo(socket);
    const int trickling = connectTo(socket);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done && ::send(trickling, " ", 1, MSG_NOSIGNAL) == 1) ::usleep(200 * 1000);
    });
    const int oversized = connectTo(socket);
    const std::string big(kMaxCommandLine + 4096, ' ');
    std::thread flood([&] { (void)::send(oversized, big.data(), big.size(), MSG_NOSIGNAL); });
    struct Bad { const char* line; std::size_t size; };
    const Bad bad[] = {{"not json\0", 9}, {"[1]\0", 4}, {"[[\"tovi\"]]\0", 11}, {"{}\0", 3}};
    std::vector<int> badClients;
    for (const Bad& b : bad) {
        badClients.push_back(connectTo(socket));
        (void)::send(badClients.back(), b.line, b.size, MSG_NOSIGNAL);
    }

    // Each is closed without the answer "ok"; none is handed over.
    EXPECT_EQ(answerOf(silent), "");
    EXPECT_EQ(answerOf(trickling), "");
    EXPECT_EQ(answerOf(oversized), "");
    for (const int fd : badClients) EXPECT_EQ(answerOf(fd), "");
    done = true;
    trickle.join();
    flood.join();
    for (const int fd : badClients) ::close(fd);
    for (const int fd : {silent, trickling, oversized}) ::close(fd);
    std::unique_lock lock(got.mutex);
    EXPECT_TRUE(got.lines.empty());
}

namespace {

// The instance held by instance_holder, spoken to through its standard input and output.
class Holder {
public:
    Holder(const fs::path& folder, const std::string& key) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(TOVI_INSTANCE_HOLDER, TOVI_INSTANCE_HOLDER, folder.c_str(), key.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toHolder_ = in[1];
        fromHolder_ = out[0];
    }
    ~Holder() {
        if (toHolder_ >= 0) ::close(toHolder_);  // the holder ends at the end of its input
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (fromHolder_ >= 0) ::close(fromHolder_);
    }

    void send(const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(toHolder_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // The first line reported from now on that begins with `prefix` (and holds `part`); empty
    // when none comes within 20 s.
    std::string waitFor(const std::string& prefix, const std::string& part = "") {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0 && line.find(part) != std::string::npos) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{fromHolder_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buf[4096];
            const ssize_t n = ::read(fromHolder_, buf, sizeof buf);
            if (n <= 0) return {};
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int toHolder_ = -1;
    int fromHolder_ = -1;
    std::string pending_;
};

}  // namespace

// An error of the instance's wait for connections (here: more descriptors to watch than the
// process may have open) is logged and outlived: once the cause is gone, a second start is
// served again.
TEST(SingleInstance, AnErrorWhileWaitingForConnectionsIsLoggedAndOutlived) {
    // A sanitizer's runtime opens descriptors of its own (a pipe to test whether memory can be
    // read), which the lowered limit takes away: it then reports faults that are not there.
    if (tovi::test::kUnderSanitizer) GTEST_SKIP() << "the lowered descriptor limit starves the sanitizer's own checks";
    TempDir dir;
    Holder holder(dir.path, "app");
    ASSERT_EQ(holder.waitFor("ready"), "ready");
    holder.send("limit 1");
    ASSERT_EQ(holder.waitFor("limited"), "limited");

    // The connection waits in the socket's queue: the instance cannot take it while limited.
    const int client = connectTo(dir.path / "app.sock");
    ASSERT_GE(client, 0);
    const std::string line = encodeCommandLine({"tovi", "QuitApp"}) + '\0';
    ASSERT_EQ(::send(client, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    EXPECT_NE(holder.waitFor("log: ", "poll"), "");

    holder.send("unlimit");
    EXPECT_EQ(holder.waitFor("unlimited"), "unlimited");
    EXPECT_EQ(answerOf(client), std::string("ok", 3));
    EXPECT_EQ(holder.waitFor("handover: "), "handover: [\"tovi\",\"QuitApp\"]");
    ::close(client);
}

// Without XDG_RUNTIME_DIR the rendezvous is made in the user's home, where no other user can
// make it first: a folder another user made in the shared temporary folder changes nothing.
// Run in a child with a private /tmp, so the machine's own is never touched.
TEST(SingleInstance, WithoutARuntimeFolderVariableAFolderSquattedInTmpChangesNothing) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWNS) != 0) {
            // Without privileges: a user namespace that maps this user onto itself.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
            const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1";
            const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1";
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << uidMap;
            std::ofstream("/proc/self/gid_map") << gidMap;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
            ::_exit(77);
        }
        // The squatter's folder: another user's where that can be made, else one open to all.
        const std::string squatted = "/tmp/tovi-" + std::to_string(uid);
        if (::mkdir(squatted.c_str(), 0777) != 0 || ::chmod(squatted.c_str(), 0777) != 0) ::_exit(3);
        if (uid == 0) (void)::chown(squatted.c_str(), 65534, 65534);
        ::mkdir("/tmp/home", 0700);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("XDG_CACHE_HOME");
        ::setenv("HOME", "/tmp/home", 1);

        auto folder = runtimeFolder();
        if (!folder) {
            std::fprintf(stderr, "%s\n", folder.error().c_str());
            ::_exit(1);
        }
        struct stat st {};
        if (folder->rfind("/tmp/home/", 0) != 0 || ::lstat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != uid || (st.st_mode & 0777) != 0700) {
            std::fprintf(stderr, "not a private folder in the home: %s\n", folder->c_str());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/single_instance.h"

namespace fs = std::filesystem;
using namespace tovi::shell;

namespace {

struct TempDir {
    fs::path path;
    explicit TempDir(fs::perms mode = fs::perms::owner_all) {
        std::string tmpl = (fs::temp_directory_path() / "tovi-si-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        fs::permissions(path, mode);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> lines;
    SingleInstance::Handover handler() {
        return [this](std::vector<std::string> line) {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
            cv.notify_all();
        };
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

TEST(SingleInstance, PeersOfAnotherUserAreNotHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir(fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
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

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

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

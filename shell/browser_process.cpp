#include "shell/browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace tovi::shell {

namespace {

std::vector<std::string> splitBlanks(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Closes every descriptor from `first` on; async-signal-safe, for a child before exec.
void closeFrom(int first, int maxFd) {
    if (::close_range(static_cast<unsigned>(first), ~0u, 0) == 0) return;
    for (int fd = first; fd < maxFd; ++fd) ::close(fd);
}

bool isExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::string> findBrowser() {
    if (const char* given = std::getenv("TOVI_CHROMIUM"); given != nullptr && *given != '\0') {
        if (isExecutable(given)) return std::string(given);
        return Error{std::string("the browser named by TOVI_CHROMIUM is not executable: ") + given};
    }
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/chromium";
        if (isExecutable(candidate)) return candidate;
    }
    return Error{"chromium not found on PATH (set TOVI_CHROMIUM)"};
}

std::string firstPageUrl(const std::string& appName) {
    std::string url = "data:";
    for (const char c : appName) {
        if (c == '%') url += "%25";
        else if (c == '#') url += "%23";
        else if (c == '?') url += "%3F";
        else url += c;
    }
    return url + "?,";
}

bool LaunchConfig::headless() const {
    for (const auto& arg : splitBlanks(testArgs)) {
        if (arg == "--headless" || arg.rfind("--headless=", 0) == 0) return true;
    }
    return false;
}

std::vector<std::string> browserArgs(const LaunchConfig& c) {
    std::vector<std::string> args = {
        "--remote-debugging-pipe",
        "--user-data-dir=" + c.profileFolder,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-features=Translate,MediaRouter",
        "--password-store=basic",
        "--hide-crash-restore-bubble",
        "--window-size=" + std::to_string(c.width) + "," + std::to_string(c.height),
        "--window-position=-32000,-32000",
        // An about: URL would be ignored and give a tabbed browser window with the New Tab page.
        "--app=" + firstPageUrl(c.windowClass),
        // Nothing zooms the fixed-size page: a touch screen's pinch neither.
        "--disable-pinch",
        // No "Page unresponsive" dialog of the browser's own while the page is busy.
        "--disable-hang-monitor",
        // The window waits off the screen until its page has painted; counted as covered there,
        // it would not paint at all until it came on the screen, and show a blank window first.
        // A minimised or hidden window still stops drawing.
        "--disable-backgrounding-occluded-windows",
    };
    if (c.appPagesOnly) {
        // The first page and the app page are of different sites, so by default the app page
        // waits for a renderer process of its own to start (a tenth of a second and more).
        // Sites are kept apart to protect one site's data from another's pages; with a single
        // origin, and every request elsewhere refused, there is no other site in the window.
        args.push_back("--disable-site-isolation-trials");
        args.push_back("--renderer-process-limit=1");
    }
    // On Wayland desktops too, so that the window manager's X11 conventions apply (XWayland).
    if (!c.headless()) args.push_back("--ozone-platform=x11");
    // The desktop groups the window under the program's name, not the browser's.
    if (!c.windowClass.empty()) args.push_back("--class=" + c.windowClass);
    if (c.asRoot) {
        args.push_back("--no-sandbox");
        // Leaves out the start-up info bars, among them the warning about --no-sandbox.
        args.push_back("--test-type");
    }
    for (auto& extra : splitBlanks(c.testArgs)) args.push_back(std::move(extra));
    return args;
}

Result<BrowserProcess> BrowserProcess::start(const LaunchConfig& config) {
    int toBrowser[2];
    int fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0) return Error{std::string("pipe: ") + std::strerror(errno)};
    if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(toBrowser[0]);
        ::close(toBrowser[1]);
        return Error{std::string("pipe: ") + std::strerror(err)};
    }
    std::vector<std::string> args = browserArgs(config);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(config.executable.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int maxFd = static_cast<int>(::sysconf(_SC_OPEN_MAX));
    const pid_t parent = ::getpid();
    // The program takes its stop signals on a thread of its own, blocked everywhere else; the
    // browser must get them as any program does.
    sigset_t none;
    sigemptyset(&none);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]}) ::close(fd);
        return Error{std::string("fork: ") + std::strerror(err)};
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setpgid(0, 0);
        // The browser ends with the program, however the program ends: left behind, it would keep
        // the profile locked for seconds, and the next start's browser would hand over to it and
        // end instead of opening a window. A program that ended before this line is noticed too.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        // Move the browser's ends clear of 3 and 4 first, then into place.
        const int in = ::fcntl(toBrowser[0], F_DUPFD_CLOEXEC, 10);
        const int out = ::fcntl(fromBrowser[1], F_DUPFD_CLOEXEC, 10);
        if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
        const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        // The browser gets these five and nothing else of ours: no copy of the pipe stays open
        // in it or in the helpers it starts, so the pipe closes when the browser ends.
        closeFrom(5, maxFd);
        ::execv(config.executable.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    BrowserProcess p;
    p.pid_ = pid;
    p.writeFd_ = toBrowser[1];
    p.readFd_ = fromBrowser[0];
    return p;
}

BrowserProcess::BrowserProcess(BrowserProcess&& o) noexcept
    : pid_(o.pid_), reaped_(o.reaped_), endStatus_(std::move(o.endStatus_)), writeFd_(o.writeFd_), readFd_(o.readFd_) {
    o.pid_ = -1;
    o.writeFd_ = o.readFd_ = -1;
}

BrowserProcess::~BrowserProcess() {
    finish(0);
    if (writeFd_ >= 0) ::close(writeFd_);
    if (readFd_ >= 0) ::close(readFd_);
}

int BrowserProcess::takeWriteFd() { return std::exchange(writeFd_, -1); }
int BrowserProcess::takeReadFd() { return std::exchange(readFd_, -1); }

std::string BrowserProcess::ended(int waitMs) {
    if (pid_ <= 0) return "not started";
    if (!reaped_) {
        int status = 0;
        for (int waited = 0; ::waitpid(pid_, &status, WNOHANG) != pid_; waited += 20) {
            if (waited >= waitMs) return "still running";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        reaped_ = true;
        endStatus_ = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                         : "exit code " + std::to_string(WEXITSTATUS(status));
    }
    return endStatus_;
}

void BrowserProcess::finish(int graceMs) {
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (!reaped_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid_, SIGTERM);
            ::kill(pid_, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Helpers of the browser (zygotes, GPU) share its group; none may outlive the shell.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

}  // namespace tovi::shell

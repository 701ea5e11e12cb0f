// The system's Chromium as a child process, driven over --remote-debugging-pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace tovi::shell {

struct LaunchConfig {
    std::string executable;
    std::string profileFolder;   // --user-data-dir
    std::string windowClass;     // the class of its windows (WM_CLASS), the program's name
    int width = 1200;
    int height = 900;
    bool asRoot = false;         // Chromium refuses root without --no-sandbox
    std::string testArgs;        // TOVI_TEST_BROWSER_ARGS, split at blanks
    // Every window shows the program's own pages, from its one origin, and nothing else.
    bool appPagesOnly = false;

    // Tests may run the browser without any window (--headless among the test arguments).
    bool headless() const;
};

// The page the browser opens by itself: an empty document made locally, with nothing to fetch.
// The browser names an application window's WM_CLASS instance after its first page (the URL's
// path, with characters that file names cannot hold made "_"), so the path is the program's name;
// the query holds the data URL's comma. "%", "#" and "?" in the name are escaped.
std::string firstPageUrl(const std::string& appName);

// "TOVI_CHROMIUM" when set, else "chromium" found on PATH.
Result<std::string> findBrowser();

// The command line (without the executable): an application window (no tabs, address bar or
// menu) on the X11 display, started off the screen; show() puts it in place. With only the
// program's own pages, one renderer process serves them all. Test arguments come last.
std::vector<std::string> browserArgs(const LaunchConfig& config);

class BrowserProcess {
public:
    // Starts the browser with the pipe on its descriptors 3 (it reads) and 4 (it writes). The
    // browser is killed when the calling thread ends, so that thread must outlive it (the shell's
    // run does).
    static Result<BrowserProcess> start(const LaunchConfig& config);

    BrowserProcess(BrowserProcess&& other) noexcept;
    BrowserProcess& operator=(BrowserProcess&&) = delete;
    BrowserProcess(const BrowserProcess&) = delete;
    ~BrowserProcess();

    // Our ends of the pipe; taken once by the connection.
    int takeWriteFd();
    int takeReadFd();

    // Waits up to `graceMs` for the browser to end, then ends its process group.
    void finish(int graceMs);

    // The browser's process, which leads the process group of all its helpers.
    pid_t pid() const { return pid_; }
    // How the browser ended ("exit code 1", "signal 11"), waiting up to `waitMs` for its end;
    // "still running" when it has not ended.
    std::string ended(int waitMs = 0);

private:
    BrowserProcess() = default;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string endStatus_;
    int writeFd_ = -1;
    int readFd_ = -1;
};

}  // namespace tovi::shell

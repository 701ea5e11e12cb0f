// The shell on the system's Chromium: restore and unpack, single instance, browser over the
// pipe, windows, tray; run() blocks until the shell stops.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/desktop_window.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "shell/app_resources.h"
#include "shell/bounded_json.h"
#include "shell/browser_process.h"
#include "shell/browser_profile_lock.h"
#include "shell/cdp_connection.h"
#include "shell/cdp_fields.h"
#include "shell/chromium_window.h"
#include "shell/desktop.h"
#include "shell/event_hub.h"
#include "shell/page_targets.h"
#include "shell/runtime_files.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "shell/worker_pool.h"

namespace tovi::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// This process's command line (program and arguments), as a second start hands it over.
std::vector<std::string> ownCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> out;
    for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
    return out;
}

std::string defaultDataFolder(const std::string& appName) {
    const platform::Environment env = platform::processEnvironment();
    if (const std::string appData = platform::appDataFolder(env); !appData.empty()) {
        return (fs::path(appData) / appName).string();
    }
    if (auto exe = platform::executablePath()) return exe->parent_path().string();
    return fs::current_path().string();
}

// How long the browser may take to open its first window (or one the program asks for).
constexpr auto kPageWait = std::chrono::seconds(30);
// How long the end of the shell waits for the browser: for the window commands given before it,
// then for the browser to close and end. A browser that has not ended by then (hung, stopped) is
// ended, with all its helpers.
constexpr auto kCloseWait = std::chrono::seconds(3);
// How long a start waits for an earlier browser to leave the profile (it shuts down in seconds).
constexpr auto kProfileWait = std::chrono::seconds(30);

class ChromiumShell : public Shell {
public:
    ~ChromiumShell() override {
        stop();
        if (cdp_) cdp_->shutdown();
        files_.close();
        messages_.close();
        // Only now, once the caller's own stop is done (its device work among it): a start until
        // then is told that this process stops, and waits for its end instead of coming up
        // beside it.
        instance_.reset();
    }

    Status run(Options options) override;
    std::string dataFolder() const override {
        std::lock_guard lock(mutex_);
        return dataFolder_;
    }
    void quit() override;
    void stop() override;
    void notify(const std::string& title, const std::string& body, const std::string& iconPath) override {
        sendNotification(opts_.appName, title, body, absolute(iconPath));
    }
    void on(std::string_view event, Listener listener) override { events_.on(event, std::move(listener)); }

private:
    Status start();
    void teardown();
    void log(const std::string& line) const {
        if (opts_.logger) opts_.logger(line);
    }
    std::string absolute(const std::string& relative) const {
        if (relative.empty() || fs::path(relative).is_absolute()) return relative;
        return (fs::path(dataFolder()) / relative).string();
    }
    bool onSecondInstance(std::vector<std::string> commandLine);
    void onEvent(const CdpEvent& e);
    // The program was asked to quit (quit(), or its stop requested from outside, as a stop signal
    // does while it starts), as opposed to the shell ending by itself.
    void markQuit();
    bool quitAsked() const {
        std::lock_guard lock(mutex_);
        return quitting_;
    }
    // The ready step has run, or the run ends without it: second starts held until then go on.
    void markReady();

    // A page of the program, attached by the browser and not yet given to a window.
    struct OwnPage {
        std::string targetId;
        std::string sessionId;
        bool waiting = false;   // held until it is let run
    };
    // Waits for the page with that target (empty: the browser's first page).
    Result<OwnPage> claimPage(const std::string& targetId);
    // A target the browser attached: the program's own page, or something to let run or close.
    void onAttached(const CdpEvent& e);

    Options opts_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool quitting_ = false;
    bool ready_ = false;
    // Stopped by a quit before the ready step: the start's waits for the browser's answers end.
    std::stop_source startQuit_;
    std::string dataFolder_;
    EventHub events_;
    // A flood of page messages waits in the queue; a message that waits on the user or a device
    // (a file dialog, a firmware upgrade) gets a worker of its own after a while.
    WorkerPool messages_{{.workers = 4, .maxWorkers = 32, .longAfter = std::chrono::milliseconds(500)}};
    WorkerPool files_{{.workers = 4, .maxWorkers = 16, .longAfter = std::chrono::milliseconds(500)}};
    std::unique_ptr<SingleInstance> instance_;
    std::optional<BrowserProcess> browser_;
    std::shared_ptr<CdpConnection> cdp_;
    std::vector<std::shared_ptr<ChromiumWindow>> windows_;
    std::shared_ptr<StatusTray> tray_;
    int expectedPages_ = 1;     // the browser's first page, then each one the program opens
    std::vector<OwnPage> ownPages_;
    std::string attachError_;
    bool toolsWanted_ = false;  // the developer tools were opened by the program
};

Status ChromiumShell::run(Options options) {
    opts_ = std::move(options);
    // A stop asked from outside while the program starts (a stop signal) quits it: every wait of
    // the start ends at once, and no browser is started for it.
    const std::stop_callback onStop(opts_.stopping.get_token(), [this] { markQuit(); });
    {
        std::lock_guard lock(mutex_);
        dataFolder_ = opts_.dataFolder ? fs::absolute(*opts_.dataFolder).lexically_normal().string()
                                       : defaultDataFolder(opts_.appName);
        while (dataFolder_.size() > 1 && dataFolder_.back() == '/') dataFolder_.pop_back();
    }
    if (opts_.singleInstance) {
        auto folder = runtimeFolder();
        if (!folder) return folder.status();
        std::vector<std::string> commandLine = ownCommandLine();
        commandLine.insert(commandLine.end(), opts_.switches.begin(), opts_.switches.end());
        auto claim = SingleInstance::claim(folder.value(), instanceKey(opts_.appName), commandLine,
                                           [this](std::vector<std::string> line) { return onSecondInstance(std::move(line)); },
                                           {.log = opts_.logger, .stop = opts_.stopping.get_token(), .asksToQuit = opts_.onlyQuits});
        if (!claim) return claim.status();
        if (claim->handedOver || claim->stopped) return Status::Ok();
        instance_ = std::move(claim->primary);
    }

    Status started = start();
    // Asked to quit while it started: whatever the start was waiting for when it was cut short,
    // the program ends as a quit ends it.
    if (!started && quitAsked()) {
        log("the program stopped before it came up (" + started.message() + ")");
        started = Status::Ok();
    }
    if (started && !quitAsked()) {
        std::vector<std::shared_ptr<Window>> windows(windows_.begin(), windows_.end());
        std::shared_ptr<TrayMenu> menu;
        if (tray_) {
            menu = tray_->newMenu(opts_.trayMenu);
            (void)menu->create();
        }
        if (opts_.onReady) started = opts_.onReady(*this, windows, tray_, menu);
        // A window that the ready step left hidden is hidden for good now (with a tray, or
        // minimised where the user finds it), not just kept off the screen as at its creation.
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            stopping = stopping_ || quitting_;
        }
        if (started && !stopping) {
            for (auto& w : windows_) w->settle();
        }
    }
    markReady();
    if (started) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || quitting_; });
    }
    teardown();
    return started;
}

Status ChromiumShell::start() {
    const std::string data = dataFolder();
    std::error_code ec;
    fs::create_directories(data, ec);
    // The browser keeps its profile here: in a folder it cannot write it would take the profile
    // for one in use by another browser, and end.
    if (Status st = checkDataFolderWritable(data); !st) return st;
    if (opts_.store && !opts_.skipUnpack) {
        if (Status st = unpackRuntime(*opts_.store, data, opts_.runtimeVersion, opts_.bridgeVersion); !st) return st;
    }
    auto bridge = loadBridgeScript(data, opts_.bridgeVersion);
    if (!bridge) return bridge.status();
    // A browser still on the profile (its program killed at its start, by a version that left it
    // running) keeps it until it has shut down: one started meanwhile would hand over and end.
    // Waited for before its settings are put right, which it could still write on its way out.
    const std::string profileFolder = browserProfileFolder(data);
    if (auto foreign = removeLockOfAnotherHost(profileFolder)) {
        log("removed the lock of a browser on another host (" + *foreign + ") from the profile " + profileFolder);
    }
    if (profileHolder(profileFolder)) {
        log("waiting for an earlier browser to leave the profile " + profileFolder);
        if (!waitForFreeProfile(profileFolder, kProfileWait, opts_.stopping.get_token()) && !quitAsked()) {
            log("an earlier browser still holds the profile " + profileFolder);
        }
    }
    // A quit asked meanwhile starts no browser.
    if (quitAsked()) return Status::Ok();
    auto profile = prepareProfile(data, opts_.runtimeVersion);
    if (!profile) return profile.status();
    auto exe = findBrowser();
    if (!exe) return exe.status();

    const WindowOptions first = opts_.windows.empty() ? WindowOptions{} : opts_.windows.front().options;
    LaunchConfig launch;
    launch.executable = exe.value();
    launch.profileFolder = profile.value();
    launch.windowClass = opts_.appName;
    launch.width = first.width;
    launch.height = first.height;
    launch.asRoot = ::geteuid() == 0;
    if (const char* extra = std::getenv("TOVI_TEST_BROWSER_ARGS")) launch.testArgs = extra;
    // A homepage from elsewhere may bring pages of any site: then the browser keeps them apart.
    launch.appPagesOnly = std::all_of(opts_.windows.begin(), opts_.windows.end(),
                                      [](const WindowSpec& w) { return isAppUrl(homepageUrl(w.homepage)); });
    auto process = BrowserProcess::start(launch);
    if (!process) return process.status();
    browser_.emplace(std::move(process).value());
    // Asked while the browser starts: without a display it ends at once anyway, and this says why.
    std::shared_ptr<platform::WindowHold> hold;
    if (!launch.headless()) {
        if (Status st = platform::checkDisplay(); !st) return st;
        // From now on, before the browser has made its window: a window manager would show it,
        // framed and blank, the moment the browser maps it.
        auto held = platform::holdProcessWindows(browser_->pid());
        if (held) hold = std::move(held).value();
        else log("the window may show before its page is drawn: " + held.error());
    }
    const int writeFd = browser_->takeWriteFd();
    const int readFd = browser_->takeReadFd();
    cdp_ = std::make_shared<CdpConnection>(
        writeFd, readFd, [this](const CdpEvent& e) { onEvent(e); },
        [this] {
            // The browser ended: every window went with it (a close we asked for is no event).
            std::vector<std::shared_ptr<ChromiumWindow>> windows;
            bool expected = false;
            {
                std::lock_guard lock(mutex_);
                windows = windows_;
                expected = quitting_;
            }
            if (!expected) {
                for (auto& w : windows) w->reportGone();
            }
            stop();
        },
        opts_.logger, startQuit_.get_token());

    // A browser that ends at once says why only on its own error stream: name it and its end.
    const auto failed = [&](const Status& st) {
        if (cdp_->open()) return st;
        const std::string end = browser_->ended(2000);
        if (end == kProfileInUseEnd) {
            return Status::Fail("the browser (" + launch.executable + ") ended before it opened a window: another browser " +
                                "holds its profile " + launch.profileFolder + " (" + end + ")");
        }
        return Status::Fail("the browser (" + launch.executable + ") ended before it opened a window (" + end + ")");
    };
    // The front-end is brought up to date while the browser starts; no page asks for it sooner.
    if (opts_.store) {
        if (Status st = syncResources(*opts_.store, data); !st) return st;
    }
    // A question first, its answer waited for: attached by the browser's very first command, the
    // first page never loaded its own document, and the app page then waited for the page's
    // renderer to start (a tenth of a second on the start); attached one round trip later, the
    // first page has loaded.
    if (auto r = cdp_->call("Target.getTargets"); !r) return failed(r.status());
    // Every target is attached as it appears (the first page at once), and a new one waits until
    // it is let run: what the program did not open is closed before it ran. The first page comes
    // with the answer.
    if (auto r = cdp_->call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
        !r) {
        return failed(r.status());
    }
    cdp_->post("Target.setDiscoverTargets", {{"discover", true}});

    const std::string appFolder = (fs::path(data) / "resources" / "app").string();
    for (std::size_t i = 0; i < opts_.windows.size(); ++i) {
        std::string wanted;   // the first page is whichever the browser opened
        if (i > 0) {
            {
                std::lock_guard lock(mutex_);
                ++expectedPages_;
            }
            auto created = cdp_->call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}});
            if (!created) return created.status();
            FrameFields answer(*created);
            wanted = answer.text("targetId");
            if (!answer.ok()) return Status::Fail("Target.createTarget: malformed answer: " + answer.error());
        }
        auto page = claimPage(wanted);
        if (!page) return failed(page.status());
        WindowContext ctx;
        ctx.cdp = cdp_;
        ctx.appFolder = appFolder;
        ctx.bridgeScript = bridge.value();
        ctx.log = opts_.logger;
        ctx.messages = &messages_;
        ctx.files = &files_;
        ctx.browserPid = launch.headless() ? 0 : browser_->pid();
        if (i == 0) ctx.hold = std::move(hold);
        ctx.trayShown = [this] {
            std::shared_ptr<StatusTray> tray;
            {
                std::lock_guard lock(mutex_);
                tray = tray_;
            }
            return tray && tray->shown();
        };
        ctx.wantTools = [this] {
            std::lock_guard lock(mutex_);
            toolsWanted_ = true;
        };
        ctx.stopping = opts_.stopping.get_token();
        auto window = std::make_shared<ChromiumWindow>(std::move(ctx), opts_.windows[i], page->targetId, page->sessionId);
        {
            std::lock_guard lock(mutex_);
            windows_.push_back(window);
        }
        if (Status st = window->open(page->waiting); !st) return failed(st);
    }
    auto tray = makeStatusNotifierTray(opts_.appName, opts_.tray, absolute(opts_.tray.image), opts_.logger);
    std::lock_guard lock(mutex_);
    tray_ = std::move(tray);
    return Status::Ok();
}

Result<ChromiumShell::OwnPage> ChromiumShell::claimPage(const std::string& targetId) {
    std::unique_lock lock(mutex_);
    const auto found = [&] {
        return std::find_if(ownPages_.begin(), ownPages_.end(),
                            [&](const OwnPage& p) { return targetId.empty() || p.targetId == targetId; });
    };
    cv_.wait_for(lock, kPageWait,
                 [&] { return stopping_ || quitting_ || !attachError_.empty() || found() != ownPages_.end(); });
    if (!attachError_.empty()) return Error{attachError_};
    const auto it = found();
    if (it == ownPages_.end()) {
        if (stopping_) return Error{"the browser connection is closed"};
        if (quitting_) return Error{"the program quits"};
        return Error{"the browser opened no window"};
    }
    OwnPage page = *it;
    ownPages_.erase(it);
    return page;
}

void ChromiumShell::onAttached(const CdpEvent& e) {
    FrameFields params(e.params);
    const std::string sessionId = params.text("sessionId");
    const bool waiting = params.boolean("waitingForDebugger");
    FrameFields info = params.object("targetInfo");
    const std::string targetId = info.text("targetId");
    const std::string type = info.text("type");
    const std::string url = info.text("url");
    std::unique_lock lock(mutex_);
    if (!params.ok()) {
        const std::string error = "Target.attachedToTarget: malformed event: " + params.error();
        // The start waits for its page: it fails with the reason rather than waiting in vain.
        if (expectedPages_ > 0) attachError_ = error;
        lock.unlock();
        cv_.notify_all();
        log("dropped the browser's event " + e.method + " (" + params.error() + ")");
        return;
    }
    switch (targetFate(type, url, expectedPages_ > 0, toolsWanted_)) {
        case TargetFate::Own:
            --expectedPages_;
            ownPages_.push_back({targetId, sessionId, waiting});
            lock.unlock();
            cv_.notify_all();
            return;
        case TargetFate::Resume:
            lock.unlock();
            if (waiting) cdp_->post("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
            cdp_->post("Target.detachFromTarget", {{"sessionId", sessionId}});
            return;
        case TargetFate::Close:
            lock.unlock();
            cdp_->post("Target.closeTarget", {{"targetId", targetId}});
            log("closed a browser page the program did not open: " + logExcerpt(url));
            return;
    }
}

void ChromiumShell::onEvent(const CdpEvent& e) {
    if (e.method == "Target.attachedToTarget" && e.sessionId.empty()) return onAttached(e);
    std::vector<std::shared_ptr<ChromiumWindow>> windows;
    {
        std::lock_guard lock(mutex_);
        windows = windows_;
    }
    const bool targetGone = e.method == "Target.targetDestroyed" || e.method == "Target.detachedFromTarget";
    FrameFields params(e.params);
    const std::string goneTarget = targetGone ? params.text("targetId") : std::string();
    if (!params.ok()) {
        log("dropped the browser's event " + e.method + " (" + params.error() + ")");
        return;
    }
    for (auto& w : windows) {
        if (e.sessionId.empty() || w->ownsSession(e.sessionId)) w->handleEvent(e);
    }
    if (targetGone) {
        // A window that nobody listens to ends the shell when it goes.
        for (auto& w : windows) {
            if (goneTarget == w->targetId() && !w->hasCloseListener()) stop();
        }
    }
}

bool ChromiumShell::onSecondInstance(std::vector<std::string> commandLine) {
    std::shared_ptr<ChromiumWindow> last;
    bool stopping = false;
    {
        // A start made while this program starts is carried out once its ready step has run (a
        // quit quits, a show shows), as one made later is; until then it waits, and the starts
        // after it wait behind it. The start's own steps are each bounded, and a stop ends them.
        std::unique_lock lock(mutex_);
        if (!ready_ && !stopping_ && !quitting_) {
            lock.unlock();
            log("a second start came while the program starts: it is carried out once the program is up");
            lock.lock();
        }
        cv_.wait(lock, [this] { return ready_ || stopping_ || quitting_; });
        stopping = stopping_ || quitting_;
        if (!windows_.empty()) last = windows_.back();
    }
    if (stopping) {
        // There will be no window to show: the start waits for the end of this program (its
        // own stop still runs) and comes up by itself.
        std::string line;
        for (const std::string& arg : commandLine) line += (line.empty() ? "" : " ") + arg;
        log("a second start met the program stopping: it waits for the end and comes up itself: " + line);
        return false;
    }
    events_.emit(Event{std::string(kEventSecondInstance), std::move(commandLine)});
    if (last) {
        last->restore();
        last->show();
    }
    // The listeners have acted before the next start is answered: one that follows a start
    // asking to quit is told that the program stops, and is not handed to it.
    events_.drain();
    return true;
}

void ChromiumShell::quit() {
    // First what blocks a page request (an open file dialog, a child program of the core):
    // it is closed and its request answered while the window is still there. The run's own
    // thread then closes the browser (teardown), whatever thread asked.
    opts_.stopping.request_stop();
    markQuit();
}

void ChromiumShell::markQuit() {
    bool starting = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        quitting_ = true;
        starting = !ready_;
    }
    if (starting) startQuit_.request_stop();
    cv_.notify_all();
}

void ChromiumShell::markReady() {
    {
        std::lock_guard lock(mutex_);
        ready_ = true;
    }
    cv_.notify_all();
}

void ChromiumShell::stop() {
    // Marked before the stop is requested: the shell ending by itself is no quit.
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    opts_.stopping.request_stop();
    cv_.notify_all();
}

void ChromiumShell::teardown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        quitting_ = true;
    }
    opts_.stopping.request_stop();
    cv_.notify_all();
    // What the windows were told before the end still happens (a set-up under way stops early);
    // then the browser closes its windows and ends, which closes the pipe. All of it in a while.
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    for (auto& w : windows_) w->finishCommands(deadline);
    if (cdp_ && cdp_->open()) {
        cdp_->post("Browser.close", json::object(), {},
                   std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!cdp_->awaitClosed(deadline)) log("the browser did not close in time: it is ended");
    }
    if (browser_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        browser_->finish(static_cast<int>(std::max<std::int64_t>(left.count(), 500)));
    }
    // Let the events already raised reach their listeners before the run returns.
    for (auto& w : windows_) w->drainEvents();
    events_.drain();
    if (cdp_) cdp_->shutdown();
    browser_.reset();
    if (tray_) (void)tray_->destroy();
}

}  // namespace

std::unique_ptr<Shell> makeChromiumShell() { return std::make_unique<ChromiumShell>(); }

}  // namespace tovi::shell

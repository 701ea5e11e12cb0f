// Arbitrary bytes from the browser's end of the DevTools pipe, into the real connection and a
// real window: the input is what the browser sends (NUL-separated frames: answers, target
// events, page contexts, page messages through the binding, file requests through
// Fetch.requestPaused), after the window was opened against an in-process stand-in for the
// browser that answers every command as the shell tests' fake browser does. Nothing may
// crash, hang or throw; every run ends with the connection, the window and its threads gone.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/cdp_connection.h"
#include "shell/chromium_window.h"
#include "shell/worker_pool.h"
#include "tests/unit/core/temp_dir.h"
#include "tests/unit/shell/fake_browser.h"

namespace {

using nlohmann::json;
using namespace tovi::shell;

// The app's files the window serves, for the whole run.
struct AppFolder {
    tovi::test::TempDir root;
    AppFolder() {
        tovi::test::writeText(root / "index.html", "<html><body>tovi</body></html>");
        tovi::test::writeText(root / "res/lang/en.json", R"({"message_title":"Tovi"})");
        // The file dialogs answer at once, as cancelled.
        ::setenv("TOVI_TEST_DIALOG_ANSWER", "", 1);
    }
};

// The browser's end of the pipe: answers every command and remembers the commands' texts, so a
// run can wait until the window has acted on what it was sent.
class PipeBrowser {
public:
    PipeBrowser() {
        if (::pipe2(toBrowser_, O_CLOEXEC) != 0 || ::pipe2(toShell_, O_CLOEXEC) != 0) std::abort();
        // Room for a whole input and the answers around it, so no write waits for a reader.
        ::fcntl(toShell_[1], F_SETPIPE_SZ, 1 << 20);
        ::fcntl(toBrowser_[1], F_SETPIPE_SZ, 1 << 20);
        thread_ = std::thread([this] { serve(); });
    }
    ~PipeBrowser() {
        // The connection closed its ends already, so the thread has seen the end of the pipe.
        thread_.join();
        ::close(toBrowser_[0]);
        ::close(toShell_[1]);
    }

    // The connection's ends (it closes them).
    int shellWriteFd() const { return toBrowser_[1]; }
    int shellReadFd() const { return toShell_[0]; }

    void send(std::string_view bytes) {
        std::lock_guard lock(writeMutex_);
        writeAll(bytes);
    }

    // Waits until a command containing `part` was received.
    bool awaitCommand(const std::string& part) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.count(part) != 0 || ended_; }) &&
               seen_.count(part) != 0;
    }
    void expect(std::string part) {
        std::lock_guard lock(mutex_);
        wanted_.insert(std::move(part));
    }

private:
    void writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(toShell_[1], bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void serve() {
        // A write after the connection went fails instead of ending the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::string buffer;
        char buf[65536];
        while (true) {
            const ssize_t n = ::read(toBrowser_[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(buf, static_cast<std::size_t>(n));
            for (std::size_t end; (end = buffer.find('\0')) != std::string::npos;) {
                const std::string text = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                const json command = json::parse(text);
                {
                    std::lock_guard lock(writeMutex_);
                    writeAll(test::answerTo(command, json::object()).dump() + '\0');
                    for (const auto& event : test::eventsAfter(command)) writeAll(event.dump() + '\0');
                }
                std::lock_guard lock(mutex_);
                for (const auto& w : wanted_) {
                    if (text.find(w) != std::string::npos) seen_.insert(w);
                }
                cv_.notify_all();
            }
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }

    int toBrowser_[2] = {-1, -1};
    int toShell_[2] = {-1, -1};
    std::mutex writeMutex_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> wanted_;
    std::set<std::string> seen_;
    bool ended_ = false;
    std::thread thread_;
};

std::string frame(const json& j) { return j.dump() + '\0'; }

// The page answers what it is sent; "Fail" is refused.
HandlerResult echo(Window&, const Message& m) {
    HandlerResult r;
    r.result = m.payload.value_or(json(m.name));
    if (m.name == "Fail") r.error = tovi::Status::Fail("refused");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static AppFolder app;
    if (size > 64 * 1024) return 0;

    PipeBrowser browser;
    std::mutex mutex;
    std::condition_variable cv;
    bool synced = false;
    bool gone = false;
    std::shared_ptr<ChromiumWindow> window;
    auto cdp = std::make_shared<CdpConnection>(
        browser.shellWriteFd(), browser.shellReadFd(),
        [&](const CdpEvent& e) {
            if (e.method == "Fuzz.synced") {
                std::lock_guard lock(mutex);
                synced = true;
                cv.notify_all();
                return;
            }
            // As the shell routes them: the browser's own events and the window's session.
            if (window && (e.sessionId.empty() || window->ownsSession(e.sessionId))) window->handleEvent(e);
        },
        [] {}, [](const std::string&) {});

    WorkerPool messages({.workers = 4, .maxWorkers = 32, .longAfter = std::chrono::milliseconds(500)});
    WorkerPool files({.workers = 4, .maxWorkers = 16, .longAfter = std::chrono::milliseconds(500)});
    std::stop_source stopping;
    {
        WindowContext ctx;
        ctx.cdp = cdp;
        ctx.appFolder = app.root.path().string();
        ctx.log = [](const std::string&) {};
        ctx.messages = &messages;
        ctx.files = &files;
        ctx.onGone = [&] {
            std::lock_guard lock(mutex);
            gone = true;
        };
        ctx.trayShown = [] { return false; };
        ctx.stopping = stopping.get_token();
        WindowSpec page;
        page.homepage = "index.html";
        page.onMessage = echo;
        window = std::make_shared<ChromiumWindow>(std::move(ctx), page, "T1", "S1");  // attached by the browser
        if (!window->open(false)) std::abort();
    }

    // The input, then a mark after it: once the mark is through, every frame before it was handled.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes.push_back('\0');
    bytes += frame({{"method", "Fuzz.synced"}, {"params", json::object()}});
    browser.send(bytes);
    {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return synced; })) std::abort();
    }
    // Whatever the input asked of the pools, a request of our own shows the window still serves.
    browser.expect("fuzz-sync-fetch");
    browser.send(frame({{"method", "Fetch.requestPaused"},
                        {"sessionId", "S1"},
                        {"params", {{"requestId", "fuzz-sync-fetch"}, {"request", {{"url", "https://elsewhere.invalid/"}}}}}}));
    if (!browser.awaitCommand("fuzz-sync-fetch")) std::abort();
    // Answers and pushes wait for the app page's bridge, which only a real page brings up: the
    // quit below ends their wait.
    stopping.request_stop();
    cdp->shutdown();
    window->drainEvents();
    // As the shell ends: the pools finish the work they hold for the window before it goes.
    files.close();
    messages.close();
    window.reset();
    return 0;
}

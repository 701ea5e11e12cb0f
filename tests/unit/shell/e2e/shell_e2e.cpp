// The real shell with a real headless Chromium: restore, unpack, serving, bridge round trips.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tovi::shell;
using tovi::shell::test::storeOps;
using tovi::shell::test::TempDir;

namespace {

// The single-instance lock and socket go to a runtime folder of the run's own, removed at its
// end, never to the user's; so do the temporary files of the tests and of the browser (a
// browser ended by force leaves its single-instance folder behind).
class PrivateRuntimeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder_.emplace("tovi-e2e-run");
        ::setenv("XDG_RUNTIME_DIR", folder_->path.c_str(), 1);
        const auto tmp = folder_->path / "tmp";
        std::filesystem::create_directory(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::optional<TempDir> folder_;
};
[[maybe_unused]] const auto* const kPrivateRuntimeFolder =
    ::testing::AddGlobalTestEnvironment(new PrivateRuntimeFolder);

// One plain HTTP request to the browser's test debugging port; answers the body.
std::string httpGet(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        // The browser may keep the connection open: read the head, then Content-Length bytes.
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
            response.append(buf, static_cast<std::size_t>(n));
            const auto head = response.find("\r\n\r\n");
            const auto length = response.find("Content-Length:");
            if (head != std::string::npos && length != std::string::npos && length < head &&
                response.size() >= head + 4 + std::stoul(response.substr(length + 15))) {
                break;
            }
        }
    }
    ::close(fd);
    const auto body = response.find("\r\n\r\n");
    return body == std::string::npos ? "" : response.substr(body + 4);
}

}  // namespace

TEST(ShellE2E, PageMessagesRoundTripThroughHeadlessChromium) {
    ::setenv("TOVI_TEST_BROWSER_ARGS", "--headless=new", 0);
    ::setenv("TOVI_TEST_DIALOG_ANSWER", "/tmp/chosen.kpf", 1);
    TempDir data;
    std::mutex mutex;
    std::map<std::string, json> got;
    std::vector<std::string> logs;
    std::vector<std::shared_ptr<Window>> windows;
    std::chrono::steady_clock::time_point readyAt, quitAt;
    std::condition_variable done;
    // The ready step may run after the page has loaded and asked (a busy start): which push the
    // core sent first is read where both are sent, under a lock of their own.
    std::mutex sendOrder;
    bool earlySent = false;
    bool earlyFirst = false;

    auto shell = makeChromiumShell();
    Options o;
    o.appName = "tovi-e2e-" + std::to_string(::getpid());
    o.dataFolder = data.path.string();
    o.store = storeOps();
    o.runtimeVersion = "1";
    o.bridgeVersion = "1";
    o.logger = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        logs.push_back(line);
    };
    o.onReady = [&](Shell&, const std::vector<std::shared_ptr<Window>>& ws, const std::shared_ptr<Tray>&,
                    const std::shared_ptr<TrayMenu>&) {
        windows = ws;
        readyAt = std::chrono::steady_clock::now();
        // Pushed as the window is ready, mostly before the page listens: it gets it once it does.
        std::lock_guard order(sendOrder);
        ws.front()->sendMessage("Early", json("first"));
        earlySent = true;
        return tovi::Status::Ok();
    };
    std::vector<json> echoes;
    WindowSpec w;
    w.homepage = "index.html";
    w.onMessage = [&](Window& window, const Message& m) -> HandlerResult {
        HandlerResult r;
        if (m.name == "Ping") {
            std::lock_guard order(sendOrder);
            earlyFirst = earlySent;
            window.sendMessage("Push", json(7));
            r.result = json{{"pong", m.payload.value_or(json())}};
            return r;
        }
        if (m.name == "NoPayload") {
            r.result = json(m.payload.has_value());
            r.error = tovi::Status::Fail("boom");
            return r;
        }
        std::lock_guard lock(mutex);
        got[m.name] = m.payload.value_or(json("absent"));
        if (m.name == "Echo") echoes.push_back(got[m.name]);
        if (got.size() == 5 && echoes.size() == 2) {
            quitAt = std::chrono::steady_clock::now();
            done.notify_all();
            shell->quit();
        }
        return r;
    };
    o.windows.push_back(w);

    // A message lost on its way would keep the run going for good: after a minute it is ended,
    // and the checks below say what never came.
    bool ended = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (done.wait_for(lock, std::chrono::minutes(1), [&] { return ended || quitAt != decltype(quitAt){}; })) return;
        std::printf("no quit after a minute: %zu of 5 messages, %zu echoes\n", got.size(), echoes.size());
        lock.unlock();   // the shell logs through the same mutex
        shell->quit();
    });
    const auto t0 = std::chrono::steady_clock::now();
    const tovi::Status st = shell->run(std::move(o));
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    done.notify_all();
    watchdog.join();
    std::printf("run took %lld ms, ready after %lld ms, quit after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(readyAt - t0).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(quitAt - t0).count()));
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(got["Answer"], (json{{"name", "Ping.callback"}, {"payload", {{"pong", {{"x", 1}}}}}}));
    EXPECT_EQ(got["Answer2"], (json{{"name", "error"}, {"payload", false}}));
    // The page gets the pushes in the order the core sent them.
    std::vector<json> sent{json{{"name", "Early"}, {"payload", "first"}}, json{{"name", "Push"}, {"payload", 7}}};
    if (!earlyFirst) std::swap(sent[0], sent[1]);
    std::sort(echoes.begin(), echoes.end(), [](const json& a, const json& b) { return a.value("seq", 0) < b.value("seq", 0); });
    std::vector<json> received;
    for (const json& e : echoes) received.push_back(e.value("message", json()));
    EXPECT_EQ(received, sent);
    EXPECT_EQ(got["Dialog"], (json{{"early", true}, {"result", {{"canceled", false}, {"filePaths", {"/tmp/chosen.kpf"}}}}}));
    EXPECT_EQ(got["Frame"], json("frame-clean"));
    EXPECT_TRUE(fs::exists(data.path / "resources/app/index.html"));
    EXPECT_TRUE(fs::is_directory(data.path / "vendor/tovi-bridge-v1"));
    std::lock_guard lock(mutex);
    bool logged = false;
    for (const auto& l : logs) logged |= l == "handling message {Name:NoPayload Payload:} failed: boom";
    EXPECT_TRUE(logged);
}

TEST(ShellE2E, APageMessageNestedTooDeeplyIsRefusedAndLoggedShort) {
    ::setenv("TOVI_TEST_BROWSER_ARGS", "--headless=new", 0);
    TempDir data;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> names;
    std::vector<std::string> logs;
    int atLimitDepth = -1;
    const auto refusal = [&] {
        return std::find_if(logs.begin(), logs.end(), [](const std::string& l) { return l.rfind("unmarshaling", 0) == 0; });
    };

    auto shell = makeChromiumShell();
    Options o;
    o.appName = "tovi-e2e-deep-" + std::to_string(::getpid());
    o.dataFolder = data.path.string();
    o.store = storeOps();
    o.logger = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        logs.push_back(line);
        cv.notify_all();
    };
    WindowSpec w;
    w.homepage = "deep.html";
    w.onMessage = [&](Window&, const Message& m) -> HandlerResult {
        std::unique_lock lock(mutex);
        names.push_back(m.name);
        cv.notify_all();
        if (m.name == "AtLimit" && m.payload) {
            int depth = 0;
            for (const json* v = &*m.payload; v->is_array() && !v->empty(); v = &v->front()) ++depth;
            atLimitDepth = depth;
        }
        if (m.name == "Done") {
            // Messages are handled side by side: wait for the deep one's refusal, and for the
            // message the page sends once that refusal is answered.
            cv.wait_for(lock, std::chrono::seconds(30), [&] {
                return refusal() != logs.end() && std::count(names.begin(), names.end(), "DeepAnswered") == 1;
            });
            shell->quit();
        }
        return {};
    };
    o.windows.push_back(w);

    const tovi::Status st = shell->run(std::move(o));
    ASSERT_TRUE(st.ok()) << st.message();
    std::lock_guard lock(mutex);
    EXPECT_EQ(atLimitDepth, 256);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Deep"), 0);
    // Its id was read all the same: the page's callback got an answer without message.
    EXPECT_EQ(std::count(names.begin(), names.end(), "DeepAnswered"), 1);
    ASSERT_NE(refusal(), logs.end());
    const std::string& line = *refusal();
    // The page's text, shortened: a 200 000-byte message makes a line of a few hundred bytes.
    EXPECT_EQ(line.rfind("unmarshaling message {\"id\":", 0), 0u) << line.substr(0, 100);
    EXPECT_NE(line.find("\"message\":{\"name\":\"Deep\",\"payload\":[[[["), std::string::npos) << line.substr(0, 100);
    EXPECT_NE(line.find(" bytes) failed: json: nested deeper than 258 levels"), std::string::npos) << line.substr(0, 400);
    EXPECT_LT(line.size(), 400u);
}

TEST(ShellE2E, ASecondStartHandsOverItsCommandLineAndEnds) {
    ::setenv("TOVI_TEST_BROWSER_ARGS", "--headless=new", 0);
    TempDir data;
    const std::string appName = "tovi-e2e-second-" + std::to_string(::getpid());
    std::vector<std::string> handedOver;
    tovi::Status secondRun = tovi::Status::Fail("not run");
    std::thread second;

    auto shell = makeChromiumShell();
    Options o;
    o.appName = appName;
    o.dataFolder = data.path.string();
    o.store = storeOps();
    o.onReady = [&](Shell& s, const std::vector<std::shared_ptr<Window>>&, const std::shared_ptr<Tray>&,
                    const std::shared_ptr<TrayMenu>&) {
        s.on(kEventSecondInstance, [&](const Event& e) {
            handedOver = e.commandLine;
            shell->quit();
            return false;
        });
        second = std::thread([&] {
            auto other = makeChromiumShell();
            Options o2;
            o2.appName = appName;
            o2.switches = {"QuitApp"};
            o2.dataFolder = (data.path / "unused").string();
            secondRun = other->run(std::move(o2));
        });
        return tovi::Status::Ok();
    };
    WindowSpec w;
    w.homepage = "index.html";
    o.windows.push_back(w);

    const tovi::Status st = shell->run(std::move(o));
    second.join();
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_TRUE(secondRun.ok()) << secondRun.message();
    ASSERT_FALSE(handedOver.empty());
    EXPECT_EQ(handedOver.back(), "QuitApp");
    EXPECT_FALSE(fs::exists(data.path / "unused"));
}

TEST(ShellE2E, ClosingTheShownWindowReportsClosedAndEndsTheRun) {
    const int port = 9200 + ::getpid() % 700;
    const char* given = std::getenv("TOVI_TEST_BROWSER_ARGS");
    const std::string browserArgs = given ? given : "--headless=new";
    ::setenv("TOVI_TEST_BROWSER_ARGS", (browserArgs + " --remote-debugging-port=" + std::to_string(port)).c_str(), 1);
    TempDir data;
    std::atomic<int> closed{0};
    std::thread closer;

    auto shell = makeChromiumShell();
    Options o;
    o.appName = "tovi-e2e-closed-" + std::to_string(::getpid());
    o.dataFolder = data.path.string();
    o.store = storeOps();
    o.onReady = [&](Shell& s, const std::vector<std::shared_ptr<Window>>& ws, const std::shared_ptr<Tray>&,
                    const std::shared_ptr<TrayMenu>&) {
        ws.front()->on(kEventWindowClosed, [&](const Event&) {
            ++closed;
            s.stop();
            return false;
        });
        ws.front()->show();
        closer = std::thread([port] {
            // Close the app's page from outside, as a user closing the window would.
            for (int attempt = 0; attempt < 100; ++attempt) {
                const json list = json::parse(httpGet(port, "/json/list"), nullptr, false);
                if (list.is_array()) {
                    for (const auto& t : list) {
                        if (t.value("type", "") == "page" && t.value("url", "").rfind("http://tovi.invalid/", 0) == 0) {
                            httpGet(port, "/json/close/" + t.value("id", ""));
                            return;
                        }
                    }
                }
                ::usleep(100 * 1000);
            }
        });
        return tovi::Status::Ok();
    };
    WindowSpec w;
    w.homepage = "index.html";
    o.windows.push_back(w);

    const tovi::Status st = shell->run(std::move(o));
    closer.join();
    ::setenv("TOVI_TEST_BROWSER_ARGS", browserArgs.c_str(), 1);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(closed.load(), 1);
}

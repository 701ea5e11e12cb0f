// The real shell against a stand-in for the browser (fake_browser.cpp) that sends frames whose
// fields have the wrong types: each is logged and dropped, and the shell carries on.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <iterator>
#include <thread>
#include <optional>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "shell_test_support.h"
#include "tests/unit/support/eventually.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tovi::shell;

namespace {

// Runs the shell with the fake browser following `script`; answers the run's status.
struct FakeRun {
    test::TempDir data{"tovi-frames"};
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> logs;
    std::vector<std::string> messages;
    bool ready = false;
    std::function<void(Shell&, Window&)> onReady;
    // Log lines the quit waits for: what the ready step set going on other threads (a window's
    // commands). A quit before the shell's ready step is through is a quit while it starts,
    // which gives up every wait for the browser's answers, so theirs would never be logged.
    std::vector<std::string> quitOnceLogged;
    std::stop_source stopping;

    tovi::Status run(const json& script) {
        const fs::path scriptFile = data.path / "script.json";
        std::ofstream(scriptFile) << script.dump();
        ::setenv("TOVI_CHROMIUM", TOVI_FAKE_BROWSER, 1);
        ::setenv("FAKE_BROWSER_SCRIPT", scriptFile.c_str(), 1);
        // The stand-in browser draws nothing; headless keeps the shell from looking for a display.
        ::setenv("TOVI_TEST_BROWSER_ARGS", "--headless=new", 1);

        auto shell = makeChromiumShell();
        Options o;
        o.appName = "tovi-frames-" + std::to_string(::getpid());
        o.singleInstance = false;
        o.dataFolder = (data.path / "data").string();
        o.store = test::storeOps();
        o.logger = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            logs.push_back(line);
        };
        o.onReady = [this](Shell& s, const std::vector<std::shared_ptr<Window>>& ws, const std::shared_ptr<Tray>&,
                           const std::shared_ptr<TrayMenu>&) {
            if (onReady) onReady(s, *ws.front());
            std::lock_guard lock(mutex);
            ready = true;
            cv.notify_all();
            return tovi::Status::Ok();
        };
        WindowSpec w;
        w.homepage = "index.html";
        w.onMessage = [this, &shell](Window&, const Message& m) -> HandlerResult {
            std::unique_lock lock(mutex);
            messages.push_back(m.name);
            // Quit once the ready step is through, so what it did is in the log.
            cv.wait_for(lock, std::chrono::seconds(20), [this] { return ready; });
            lock.unlock();
            for (const auto& part : quitOnceLogged) (void)tovi::test::eventually([&] { return logged(part); });
            shell->quit();
            return {};
        };
        o.windows.push_back(w);
        o.stopping = stopping;
        tovi::Status st = shell->run(std::move(o));
        ::unsetenv("TOVI_CHROMIUM");
        ::unsetenv("FAKE_BROWSER_SCRIPT");
        return st;
    }

    bool logged(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const auto& l : logs) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

std::string event(const std::string& method, const json& params, const std::string& session = "S1") {
    json e{{"method", method}, {"params", params}};
    if (!session.empty()) e["sessionId"] = session;
    return e.dump();
}

struct BadFrame {
    const char* name;
    std::string frame;
    std::string logged;
};

std::vector<BadFrame> badFrames() {
    return {
        {"SessionIdNotText", R"({"method":"Page.loadEventFired","sessionId":7,"params":{}})",
         "dropped a frame from the browser (sessionId: number 7 where text belongs)"},
        {"ParamsNotAnObject", R"({"method":"Page.loadEventFired","sessionId":"S1","params":"p"})",
         "dropped a frame from the browser (params: string where an object belongs)"},
        {"IdNotAnInteger", R"({"id":"x","result":{}})", "dropped a frame from the browser (id: string where an integer"},
        {"NotAnObject", "[1,2,3]", "dropped a frame from the browser (the frame is array, not an object): [1,2,3]"},
        {"NestedTooDeeply",
         R"({"method":"Page.x","params":{"deep":)" + std::string(200000, '[') + std::string(200000, ']') + "}}",
         "dropped a frame from the browser (json: nested deeper than 256 levels)"},
        {"TargetDestroyedTargetIdNotText", event("Target.targetDestroyed", {{"targetId", 5}}, ""),
         "dropped the browser's event Target.targetDestroyed (targetId: number 5 where text belongs)"},
        {"DetachedSessionIdNotText", event("Target.detachedFromTarget", {{"sessionId", json::array()}}, ""),
         "dropped the browser's event Target.detachedFromTarget (sessionId: array where text belongs)"},
        {"ContextNotAnObject", event("Runtime.executionContextCreated", {{"context", 5}}),
         "dropped the browser's event Runtime.executionContextCreated (context: number 5 where an object belongs)"},
        {"ContextIdNotAnInteger", event("Runtime.executionContextCreated",
               {{"context", {{"id", "1"}, {"origin", "http://tovi.invalid"}, {"auxData", {{"frameId", "T1"}, {"isDefault", true}}}}}}),
         "dropped the browser's event Runtime.executionContextCreated (context.id: string where an integer"},
        {"ContextIsDefaultNotBoolean",
         event("Runtime.executionContextCreated",
               {{"context", {{"id", 2}, {"origin", "http://tovi.invalid"}, {"auxData", {{"frameId", "T1"}, {"isDefault", 1}}}}}}),
         "dropped the browser's event Runtime.executionContextCreated (context.auxData.isDefault: number 1 where a boolean belongs)"},
        {"DestroyedContextIdNotAnInteger", event("Runtime.executionContextDestroyed", {{"executionContextId", "1"}}),
         "dropped the browser's event Runtime.executionContextDestroyed (executionContextId: string where an integer"},
        {"BindingPayloadNotText",
         event("Runtime.bindingCalled", {{"name", "__toviSend"}, {"executionContextId", 1}, {"payload", {{"id", 1}}}}),
         "dropped the browser's event Runtime.bindingCalled (payload: object where text belongs)"},
        {"BindingNameNotText", event("Runtime.bindingCalled", {{"name", 1}, {"executionContextId", 1}, {"payload", "{}"}}),
         "dropped the browser's event Runtime.bindingCalled (name: number 1 where text belongs)"},
        {"RequestUrlNotText", event("Fetch.requestPaused", {{"requestId", "R1"}, {"request", {{"url", false}}}}),
         "dropped the browser's event Fetch.requestPaused (request.url: boolean where text belongs)"},
    };
}

// The fake browser's script: the app's page context, `bad`, then (once the shell has handled
// every fetch before it) the page's message "Ping".
json scriptAround(const std::vector<std::string>& bad) {
    json frames = json::array({event("Runtime.executionContextCreated",
                                     {{"context",
                                       {{"id", 1},
                                        {"origin", "http://tovi.invalid"},
                                        {"auxData", {{"frameId", "T1"}, {"isDefault", true}}}}}})});
    for (const auto& b : bad) frames.push_back(b);
    // A request the shell refuses (not the app's): answered after every fetch before it was handled.
    frames.push_back(event("Fetch.requestPaused", {{"requestId", "R2"}, {"request", {{"url", "https://elsewhere.invalid/"}}}}));
    const std::string ping = event(
        "Runtime.bindingCalled",
        {{"name", "__toviSend"}, {"executionContextId", 1}, {"payload", R"({"id":1,"cb":true,"message":{"name":"Ping"}})"}});
    return json{{"after", {{"Page.navigate", frames}, {"Fetch.failRequest", json::array({ping})}}}};
}

class MalformedFrame : public testing::TestWithParam<BadFrame> {};

TEST_P(MalformedFrame, IsLoggedAndDroppedAndTheShellCarriesOn) {
    FakeRun run;
    const tovi::Status st = run.run(scriptAround({GetParam().frame}));
    ASSERT_TRUE(st.ok()) << st.message();
    // What came around it still works: the page's message arrived.
    EXPECT_EQ(run.messages, std::vector<std::string>{"Ping"});
    EXPECT_TRUE(run.logged(GetParam().logged)) << GetParam().logged;
    std::lock_guard lock(run.mutex);
    for (const auto& l : run.logs) EXPECT_LT(l.size(), 400u) << l.substr(0, 100);
}

INSTANTIATE_TEST_SUITE_P(ShellFrames, MalformedFrame, testing::ValuesIn(badFrames()),
                         [](const testing::TestParamInfo<BadFrame>& p) { return std::string(p.param.name); });

TEST(ShellFrames, AllMalformedFramesInOneRun) {
    std::vector<std::string> frames;
    for (const BadFrame& b : badFrames()) frames.push_back(b.frame);
    FakeRun run;
    const tovi::Status st = run.run(scriptAround(frames));
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(run.messages, std::vector<std::string>{"Ping"});
    for (const BadFrame& b : badFrames()) EXPECT_TRUE(run.logged(b.logged)) << b.logged;
}

TEST(ShellFrames, MalformedAnswersToWindowCommandsAreLoggedAndIgnored) {
    json script = scriptAround({});
    script["answers"] = {{"Browser.getWindowBounds", {{"bounds", "maximized"}}}, {"Target.openDevTools", {{"targetId", 9}}}};
    FakeRun run;
    run.onReady = [](Shell&, Window& window) {
        window.show();
        window.openDevTools();
        window.closeDevTools();
    };
    const std::vector<std::string> dropped = {
        "dropped the browser's answer to Browser.getWindowBounds (bounds: string where an object belongs)",
        "dropped the browser's answer to Target.openDevTools (targetId: number 9 where text belongs)"};
    run.quitOnceLogged = dropped;
    const tovi::Status st = run.run(script);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(run.messages, std::vector<std::string>{"Ping"});
    for (const auto& line : dropped) EXPECT_TRUE(run.logged(line)) << line;
}

TEST(ShellFrames, MalformedFramesDuringStartFailTheRunWithAClearError) {
    struct Case { json script; const char* error; };
    const json page{{"targetId", "T1"}, {"type", "page"}, {"url", "data:text/html,"}};
    const auto with = [](json params) { return json{{"attached", std::move(params)}}; };
    const Case cases[] = {
        {with({{"sessionId", "S1"}, {"targetInfo", 5}}),
         "Target.attachedToTarget: malformed event: targetInfo: number 5 where an object belongs"},
        {with({{"sessionId", "S1"}, {"targetInfo", {{"targetId", 1}, {"type", "page"}}}}),
         "Target.attachedToTarget: malformed event: targetInfo.targetId: number 1 where text belongs"},
        {with({{"sessionId", json(nullptr)}, {"targetInfo", page}}),
         "Target.attachedToTarget: malformed event: sessionId: null where text belongs"},
        {with({{"sessionId", "S1"}, {"targetInfo", page}, {"waitingForDebugger", "no"}}),
         "Target.attachedToTarget: malformed event: waitingForDebugger: string where a boolean belongs"},
    };
    for (const Case& c : cases) {
        FakeRun run;
        const tovi::Status st = run.run(c.script);
        ASSERT_FALSE(st.ok()) << c.error;
        EXPECT_EQ(st.message().rfind(c.error, 0), 0u) << st.message();
    }
}

TEST(ShellFrames, AMalformedAnswerToTheWindowSetUpLeavesTheWindowAsTheBrowserMadeIt) {
    json script = scriptAround({});
    script["answers"] = {{"Browser.getWindowForTarget", {{"windowId", "1"}}}};
    FakeRun run;
    // The window is set up on its own thread while the page loads: the page's message may come first.
    const std::string notSetUp =
        "the window is not set up: Browser.getWindowForTarget: malformed answer: windowId: string where an integer";
    run.quitOnceLogged = {notSetUp};
    const tovi::Status st = run.run(script);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(run.messages, std::vector<std::string>{"Ping"});
    EXPECT_TRUE(run.logged(notSetUp));
}

TEST(ShellFrames, PagesTheProgramDidNotOpenAreClosedAndWorkersLetRun) {
    const auto attached = [](const std::string& session, const std::string& target, const std::string& type,
                             const std::string& url) {
        return event("Target.attachedToTarget",
                     {{"sessionId", session},
                      {"targetInfo", {{"targetId", target}, {"type", type}, {"url", url}}},
                      {"waitingForDebugger", true}},
                     "");
    };
    json script = scriptAround({attached("S2", "T2", "page", "chrome://newtab/"),
                                attached("S3", "T3", "other", "devtools://devtools/bundled/devtools_app.html"),
                                attached("S4", "T4", "service_worker", "http://tovi.invalid/sw.js")});
    FakeRun run;
    const tovi::Status st = run.run(script);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(run.messages, std::vector<std::string>{"Ping"});
    EXPECT_TRUE(run.logged("closed a browser page the program did not open: chrome://newtab/"));
    EXPECT_TRUE(run.logged("closed a browser page the program did not open: devtools://devtools/bundled/devtools_app.html"));
    EXPECT_FALSE(run.logged("sw.js"));
}

TEST(ShellFrames, APageWhoseRendererEndsIsLoadedAgainButNotForEver) {
    const std::string crashed =
        event("Target.targetCrashed", {{"targetId", "T1"}, {"status", "crashed"}, {"errorCode", 139}}, "");
    // Each load brings the page's context anew; the page's message then comes from it.
    const std::string context = event("Runtime.executionContextCreated",
                                      {{"context",
                                        {{"id", 1},
                                         {"origin", "http://tovi.invalid"},
                                         {"auxData", {{"frameId", "T1"}, {"isDefault", true}}}}}});
    FakeRun run;
    const tovi::Status st = run.run(scriptAround({crashed, crashed, crashed, crashed, context}));
    ASSERT_TRUE(st.ok()) << st.message();
    std::lock_guard lock(run.mutex);
    const auto count = [&](const std::string& part) {
        return std::count_if(run.logs.begin(), run.logs.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count("the page's renderer ended (crashed, code 139): loading the page again"), 3);
    EXPECT_EQ(count("the page's renderer ended (crashed, code 139): it ended 4 times in a row, so it is not loaded again"), 1);
}

}  // namespace

// A quit asked while the start waits for the browser's answer (a stop signal as the program
// starts, to a browser slow to answer) ends that wait at once: the run ends as a quit ends it,
// not when the answer's time-out runs out.
TEST(ShellFrames, AQuitWhileTheStartWaitsForTheBrowserEndsTheWaitAtOnce) {
    FakeRun run;
    const fs::path heard = run.data.path / "heard";
    std::optional<tovi::Status> st;
    std::thread start([&] { st = run.run(json{{"unanswered", {"Target.getTargets"}}, {"heard", heard.string()}}); });
    const auto asked = [&] {
        std::ifstream in(heard);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).find("Target.getTargets") !=
               std::string::npos;
    };
    ASSERT_TRUE(tovi::test::eventually(asked)) << "the start asked the browser";
    run.stopping.request_stop();
    start.join();
    ASSERT_TRUE(st->ok()) << st->message();
    EXPECT_TRUE(run.logged("the program stopped before it came up (Target.getTargets: the program quits)"));
}

#include "shell/chromium_window.h"

#include <algorithm>
#include <future>
#include <limits>

#include "common/file_io.h"
#include "shell/app_resources.h"
#include "shell/bounded_json.h"
#include "shell/bridge_protocol.h"
#include "shell/cdp_fields.h"
#include "shell/desktop.h"

namespace tovi::shell {

using nlohmann::json;

namespace {

constexpr const char* kBinding = "__toviSend";
constexpr const char* kLayoutBinding = "__toviLayout";   // the page's drag area, for the frame
// How long a push from the core waits for the app's page to have its bridge.
constexpr auto kBridgeWait = std::chrono::seconds(30);
// How much of a page message a log line shows.
constexpr std::size_t kLoggedMessage = 1000;
// A page whose renderer keeps ending is not loaded again for ever: this many times in this while.
constexpr std::size_t kCrashesBeforeGivingUp = 3;
constexpr auto kCrashWindow = std::chrono::minutes(1);
// How long the window's first show waits for the page to load, then for it to be drawn (on a
// busy machine the first paint came more than a second after the load).
constexpr auto kLoadWait = std::chrono::seconds(5);
constexpr auto kPaintWait = std::chrono::seconds(5);
// Settles once the page's first paint has been presented. An animation frame that follows
// another says only that the first was committed: on a busy machine the display compositor
// presented it up to a tenth of a second after the window was on the screen, blank until then.
constexpr const char* kPaintedExpression =
    "new Promise(function (r) { new PerformanceObserver(function (l, o) { o.disconnect(); r(true); })"
    ".observe({ type: 'paint', buffered: true }); })";

std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

ChromiumWindow::ChromiumWindow(WindowContext context, WindowSpec windowSpec, std::string targetId, std::string sessionId)
    : ctx_(std::move(context)),
      spec_(std::move(windowSpec)),
      targetId_(std::move(targetId)),
      sessionId_(std::move(sessionId)),
      frame_(FrameContext{ctx_.cdp, targetId_, sessionId_, spec_.options.width, spec_.options.height, ctx_.browserPid,
                          std::move(ctx_.hold), ctx_.trayShown, ctx_.log, ctx_.stopping}) {}

ChromiumWindow::~ChromiumWindow() = default;

Status ChromiumWindow::open(bool waiting) {
    CdpConnection& cdp = *ctx_.cdp;

    const std::string url = homepageUrl(spec_.homepage);
    // Pages from elsewhere get no bridge: they must never reach the core.
    bridged_ = isAppUrl(url);
    // What every document of the page needs. The answers come once the page's first renderer
    // runs; the navigation starts at once, and its document is answered once the state is in
    // place (the browser hands the session's state to each new document of the page).
    std::vector<CdpCommand> state = {
        {"Page.enable", json::object(), sessionId_},
        {"Runtime.enable", json::object(), sessionId_},
        // What the window shows before a page draws (a reload after its renderer ended): the
        // page's own dark grey, not a white flash.
        {"Emulation.setDefaultBackgroundColorOverride", {{"color", {{"r", 0x33}, {"g", 0x33}, {"b", 0x33}, {"a", 1}}}},
         sessionId_}};
    if (bridged_) {
        for (const char* binding : {kBinding, kLayoutBinding}) {
            state.push_back({"Runtime.addBinding", {{"name", binding}}, sessionId_});
        }
        state.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", ctx_.bridgeScript}}, sessionId_});
    }
    // The app's own pages reach nothing but the app origin (every other request is refused);
    // a page from elsewhere, which the user named as the homepage, loads as it would anyway.
    // In place before the navigation's first request without waiting for its answer: the
    // browser takes a session's commands in the order they came, and sets the patterns as it
    // takes this one (its answer waits only for the loaders of documents already there).
    const std::string pattern = bridged_ ? std::string("*") : std::string(kAppOrigin) + "/*";
    const json patterns = json::array({{{"urlPattern", pattern}, {"requestStage", "Request"}}});
    state.push_back({"Fetch.enable", {{"patterns", patterns}}, sessionId_});
    const auto sent = cdp.sendAll(std::move(state));
    if (waiting) cdp.post("Runtime.runIfWaitingForDebugger", json::object(), sessionId_);

    // The desktop window is found and made frameless while the page loads.
    command([this] {
        if (Status st = frame_.setUp(); !st && ctx_.log) ctx_.log("the window is not set up: " + st.message());
    });
    if (spec_.options.show) show();

    const auto navigation = cdp.sendAll({{"Page.navigate", {{"url", url}}, sessionId_}});
    const Status stateSet = cdp.awaitAll(sent);
    {
        std::lock_guard lock(mutex_);
        stateReady_ = true;
    }
    stateCv_.notify_all();
    if (!stateSet) return stateSet;
    return cdp.awaitAll(navigation);
}

void ChromiumWindow::awaitLoad() {
    {
        std::unique_lock lock(mutex_);
        const bool loaded =
            stateCv_.wait_for(lock, ctx_.stopping, kLoadWait, [this] { return loaded_ || gone_.load(); });
        if (gone_.load() || painted_) return;
        if (!loaded) {
            lock.unlock();
            if (ctx_.log) ctx_.log("the window is shown before its page has loaded (it takes longer than " +
                                  std::to_string(kLoadWait.count()) + " s)");
            return;
        }
    }
    // Loaded is not drawn yet: a window shown now would show a blank frame first.
    const auto drawn = ctx_.cdp->call("Runtime.evaluate", {{"expression", kPaintedExpression}, {"awaitPromise", true}},
                                      sessionId_, kPaintWait);
    if (!drawn && ctx_.log) ctx_.log("the window is shown before its page was drawn: " + drawn.error());
    std::lock_guard lock(mutex_);
    painted_ = true;
}

void ChromiumWindow::awaitState() {
    std::unique_lock lock(mutex_);
    stateCv_.wait_for(lock, ctx_.stopping, kBridgeWait, [this] { return stateReady_ || gone_.load(); });
}

void ChromiumWindow::handleEvent(const CdpEvent& e) {
    FrameFields params(e.params);
    if (e.sessionId.empty()) {
        if (e.method == "Target.targetDestroyed" || e.method == "Target.detachedFromTarget") {
            const bool ours = e.method == "Target.targetDestroyed" ? params.text("targetId") == targetId_
                                                                   : params.text("sessionId") == sessionId_;
            if (!params.ok()) return dropEvent(e, params);
            if (ours) reportGone();
        } else if (e.method == "Target.targetCrashed") {
            const bool ours = params.text("targetId") == targetId_;
            const std::string status = params.text("status");
            const std::int64_t code = params.integer("errorCode");
            if (!params.ok()) return dropEvent(e, params);
            if (ours) reloadAfterCrash(status, code);
        }
        return;
    }
    if (e.method == "Page.frameNavigated") {
        FrameFields frame = params.object("frame");
        const bool top = frame.text("parentId").empty();
        const bool local = frame.text("url").rfind("data:", 0) == 0;
        if (!params.ok()) return dropEvent(e, params);
        if (top && !local) homepageIn_ = true;
    } else if (e.method == "Page.loadEventFired") {
        // The browser's own first page is no page to go back to: gone once the homepage is in.
        if (homepageIn_.load() && !historyReset_.exchange(true)) {
            ctx_.cdp->post("Page.resetNavigationHistory", json::object(), sessionId_);
            {
                std::lock_guard lock(mutex_);
                loaded_ = true;
            }
            stateCv_.notify_all();
        }
    } else if (e.method == "Fetch.requestPaused") {
        // Off the reader thread, several at a time: a large file (the window's icon is close to
        // half a megabyte) must not hold up the small ones behind it, among them the language
        // files the page waits for, frozen, in a synchronous request.
        ctx_.files->post([this, e] { onRequestPaused(e); });
    } else if (e.method == "Runtime.bindingCalled") {
        onBindingCalled(e);
    } else if (e.method == "Runtime.executionContextCreated") {
        FrameFields c = params.object("context");
        FrameFields aux = c.object("auxData");
        const bool bridge = c.text("origin") == kAppOrigin && aux.text("frameId") == targetId_ && aux.boolean("isDefault");
        const std::int64_t id = c.integer("id");
        if (!params.ok()) return dropEvent(e, params);
        if (bridge) {
            {
                std::lock_guard lock(mutex_);
                bridgeContexts_.insert(static_cast<int>(id));
            }
            bridgeCv_.notify_all();
        }
    } else if (e.method == "Runtime.executionContextDestroyed") {
        const std::int64_t id = params.integer("executionContextId");
        if (!params.ok()) return dropEvent(e, params);
        std::lock_guard lock(mutex_);
        bridgeContexts_.erase(static_cast<int>(id));
    } else if (e.method == "Runtime.executionContextsCleared") {
        std::lock_guard lock(mutex_);
        bridgeContexts_.clear();
    }
}

void ChromiumWindow::reloadAfterCrash(const std::string& status, std::int64_t code) {
    const auto now = std::chrono::steady_clock::now();
    const std::string why = "the page's renderer ended (" + status + ", code " + std::to_string(code) + ")";
    {
        std::lock_guard lock(mutex_);
        bridgeContexts_.clear();
        while (!crashes_.empty() && now - crashes_.front() > kCrashWindow) crashes_.pop_front();
        if (crashes_.size() >= kCrashesBeforeGivingUp) {
            if (ctx_.log) ctx_.log(why + ": it ended " + std::to_string(crashes_.size() + 1) + " times in a row, so it is not loaded again");
            return;
        }
        crashes_.push_back(now);
    }
    if (ctx_.log) ctx_.log(why + ": loading the page again");
    ctx_.cdp->post("Page.navigate", {{"url", homepageUrl(spec_.homepage)}}, sessionId_);
}

void ChromiumWindow::dropEvent(const CdpEvent& e, const FrameFields& fields) const {
    if (ctx_.log) ctx_.log("dropped the browser's event " + e.method + " (" + fields.error() + ")");
}

void ChromiumWindow::onBindingCalled(const CdpEvent& e) {
    FrameFields params(e.params);
    const std::string name = params.text("name");
    const std::int64_t context = params.integer("executionContextId");
    std::string text = params.text("payload");
    if (!params.ok()) return dropEvent(e, params);
    if (name != kBinding && name != kLayoutBinding) return;
    {
        // Only the app's own top document may talk to the core.
        std::lock_guard lock(mutex_);
        if (bridgeContexts_.count(static_cast<int>(context)) == 0) {
            // Said once a context: a page that is not ours may call as often as it likes.
            if (ctx_.log && droppedContext_ != context) {
                ctx_.log("dropped a message from the page's context " + std::to_string(context) +
                         ", which is not the app's own document");
            }
            droppedContext_ = context;
            return;
        }
    }
    if (name == kLayoutBinding) {
        command([this, text = std::move(text)] { frame_.pageLayout(text); });
        return;
    }
    ctx_.messages->post([this, text = std::move(text)] { handlePageMessage(text); });
}

void ChromiumWindow::handlePageMessage(const std::string& text) {
    auto env = parseEnvelope(text);
    if (!env) {
        // Shortened: the text is the page's and may be any size.
        if (ctx_.log) ctx_.log("unmarshaling message " + logExcerpt(text) + " failed: " + env.error());
        // The page's callback is not left waiting when the request can be told at all.
        if (const auto head = readEnvelopeHead(text); head && head->wantsAnswer) {
            answer(answerExpression(head->id, std::nullopt));
        }
        return;
    }
    if (!env->dialog.empty()) {
        const json answer = runFileDialog(env->dialog, env->dialogOptions, ctx_.log, ctx_.stopping);
        if (env->wantsAnswer) this->answer(answerExpression(env->id, answer));
        return;
    }
    auto message = decodeMessage(env->message);
    if (!message) {
        if (ctx_.log) ctx_.log("unmarshaling message " + logExcerpt(dumpJson(env->message)) + " failed: " + message.error());
        if (env->wantsAnswer) answer(answerExpression(env->id, std::nullopt));
        return;
    }
    HandlerResult result;
    if (spec_.onMessage) result = spec_.onMessage(*this, message.value());
    if (!result.error.ok() && ctx_.log) {
        // Shortened as above: a macro's steps alone may come to megabytes.
        ctx_.log("handling message " + logExcerpt(describeMessage(message.value()), kLoggedMessage) + " failed: " +
                 result.error.message());
    }
    if (env->wantsAnswer) answer(answerExpressionText(env->id, answerMessageText(message.value(), result)));
}

void ChromiumWindow::deliver(std::string expression, bool here) {
    bool writeHere = false;
    {
        std::lock_guard lock(mutex_);
        outgoing_.push_back(std::move(expression));
        writeHere = here && !writing_ && !bridgeContexts_.empty() && !gone_.load();
        if (writeHere) writing_ = true;
    }
    if (writeHere) return writeOutgoing();
    outbox_.post([this] {
        if (!awaitBridge()) {
            // The page is gone, or never got its bridge: this delivery is dropped.
            std::lock_guard lock(mutex_);
            if (!outgoing_.empty()) outgoing_.pop_front();
            return;
        }
        {
            std::unique_lock lock(mutex_);
            bridgeCv_.wait(lock, [this] { return !writing_; });
            writing_ = true;
        }
        writeOutgoing();
    });
}

void ChromiumWindow::writeOutgoing() {
    while (true) {
        std::string expression;
        {
            std::lock_guard lock(mutex_);
            if (outgoing_.empty()) {
                writing_ = false;
                break;
            }
            expression = std::move(outgoing_.front());
            outgoing_.pop_front();
        }
        // Not waited for: the browser runs a session's commands in the order they came, so a
        // flood of answers costs no round trip each.
        ctx_.cdp->post("Runtime.evaluate", {{"expression", expression}}, sessionId_);
    }
    bridgeCv_.notify_all();
}

bool ChromiumWindow::awaitBridge() {
    std::unique_lock lock(mutex_);
    return bridgeCv_.wait_for(lock, ctx_.stopping, kBridgeWait,
                              [this] { return !bridgeContexts_.empty() || gone_.load(); }) &&
           !gone_.load();
}

void ChromiumWindow::onRequestPaused(const CdpEvent& e) {
    FrameFields params(e.params);
    const std::string requestId = params.text("requestId");
    const std::string url = params.object("request").text("url");
    // A page of its own in the window or a frame: somewhere the page would be left for.
    const bool document = params.text("resourceType") == "Document";
    if (!params.ok()) return dropEvent(e, params);
    if (!isAppUrl(url)) {
        if (document) {
            // "No content": the navigation ends where it began and the page stays as it was.
            ctx_.cdp->post("Fetch.fulfillRequest", {{"requestId", requestId}, {"responseCode", 204}}, sessionId_);
        } else {
            ctx_.cdp->post("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}}, sessionId_);
        }
        return;
    }
    // A document made before the bridge and bindings are in place would have neither.
    if (document) awaitState();
    auto file = resolveAppRequest(ctx_.appFolder, url);
    std::string body;
    bool found = false;
    if (file) {
        // Opened without waiting: a pipe put there since it was resolved is refused, not waited on.
        if (auto content = readFile(file.value())) {
            body = std::move(content).value();
            found = true;
        }
    }
    const json headers = json::array({{{"name", "Content-Type"},
                                       {"value", found ? contentType(file->filename().string()) : "text/plain; charset=utf-8"}},
                                      {{"name", "Cache-Control"}, {"value", "no-cache"}}});
    ctx_.cdp->post("Fetch.fulfillRequest", {{"requestId", requestId},
                                            {"responseCode", found ? 200 : 404},
                                            {"responseHeaders", headers},
                                            {"body", base64(found ? body : std::string("404 page not found"))}},
                   sessionId_);
}

void ChromiumWindow::reportGone() {
    if (gone_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);   // whatever waits for the page sees it
    }
    bridgeCv_.notify_all();
    stateCv_.notify_all();
    if (!hidden()) events_.emit(Event{std::string(kEventWindowClosed), {}});
    if (ctx_.onGone) ctx_.onGone();
}

void ChromiumWindow::finishCommands(std::chrono::steady_clock::time_point deadline) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    command([done] { done->set_value(); });
    finished.wait_until(deadline);
}

void ChromiumWindow::show() {
    showing_ = true;
    command([this] {
        // On the screen once the page is there and drawn: shown while it still loads, the page
        // would load slower, and show a blank window first.
        awaitLoad();
        frame_.show();
        showing_ = false;
    });
}
void ChromiumWindow::hide() {
    command([this] { frame_.hide(); });
}
void ChromiumWindow::restore() {
    command([this] { frame_.restore(); });
}
void ChromiumWindow::settle() {
    command([this] { frame_.settle(); });
}
void ChromiumWindow::minimize() {
    command([this] { frame_.minimize(); });
}
void ChromiumWindow::maximize() {
    command([this] { frame_.setState("maximized"); });
}
void ChromiumWindow::unmaximize() {
    command([this] { frame_.setState("normal"); });
}

void ChromiumWindow::openDevTools() {
    if (ctx_.wantTools) ctx_.wantTools();
    auto r = ctx_.cdp->call("Target.openDevTools", {{"targetId", targetId_}});
    if (!r) return;
    FrameFields answer(*r);
    std::string target = answer.text("targetId");
    if (!answer.ok()) {
        if (ctx_.log) ctx_.log("dropped the browser's answer to Target.openDevTools (" + answer.error() + ")");
        return;
    }
    std::lock_guard lock(mutex_);
    devToolsTarget_ = std::move(target);
}

void ChromiumWindow::closeDevTools() {
    std::string target;
    {
        std::lock_guard lock(mutex_);
        target.swap(devToolsTarget_);
    }
    if (!target.empty()) (void)ctx_.cdp->call("Target.closeTarget", {{"targetId", target}});
}

void ChromiumWindow::sendMessage(const std::string& name, const std::optional<json>& payload) {
    if (!bridged_ || gone_.load()) return;
    deliver(pushExpression(name, payload));
}

void ChromiumWindow::sendEncoded(const std::string& name, EncodedJson payload) {
    if (!bridged_ || gone_.load()) return;
    deliver(pushExpressionText(name, payload));
}

void ChromiumWindow::on(std::string_view event, Listener listener) { events_.on(event, std::move(listener)); }

}  // namespace tovi::shell

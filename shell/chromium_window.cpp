#include "shell/chromium_window.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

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
                          ctx_.trayShown, ctx_.log}) {}

Result<std::string> ChromiumWindow::attach(CdpConnection& cdp, const std::string& targetId) {
    auto attached = cdp.call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
    if (!attached) return Error{attached.error()};
    FrameFields answer(*attached);
    std::string session = answer.text("sessionId");
    if (!answer.ok()) return Error{"Target.attachToTarget: malformed answer: " + answer.error()};
    return session;
}

ChromiumWindow::~ChromiumWindow() = default;

Status ChromiumWindow::open() {
    CdpConnection& cdp = *ctx_.cdp;

    const std::string url = homepageUrl(spec_.homepage);
    // Pages from elsewhere get no bridge: they must never reach the core.
    bridged_ = isAppUrl(url);
    for (const char* domain : {"Page.enable", "Runtime.enable"}) {
        if (auto r = cdp.call(domain, json::object(), sessionId_); !r) return r.status();
    }
    if (bridged_) {
        for (const char* binding : {kBinding, kLayoutBinding}) {
            if (auto r = cdp.call("Runtime.addBinding", {{"name", binding}}, sessionId_); !r) return r.status();
        }
        if (auto r = cdp.call("Page.addScriptToEvaluateOnNewDocument", {{"source", ctx_.bridgeScript}}, sessionId_); !r) {
            return r.status();
        }
    }
    // The app's own pages reach nothing but the app origin (every other request is refused);
    // a page from elsewhere, which the user named as the homepage, loads as it would anyway.
    const std::string pattern = bridged_ ? std::string("*") : std::string(kAppOrigin) + "/*";
    const json patterns = json::array({{{"urlPattern", pattern}, {"requestStage", "Request"}}});
    if (auto r = cdp.call("Fetch.enable", {{"patterns", patterns}}, sessionId_); !r) return r.status();

    if (Status st = frame_.setUp(); !st) return st;
    if (spec_.options.show) show();

    if (auto r = cdp.call("Page.navigate", {{"url", url}}, sessionId_); !r) return r.status();
    return Status::Ok();
}

void ChromiumWindow::handleEvent(const CdpEvent& e) {
    FrameFields params(e.params);
    if (e.sessionId.empty()) {
        if (e.method == "Target.targetDestroyed" || e.method == "Target.detachedFromTarget") {
            const bool ours = e.method == "Target.targetDestroyed" ? params.text("targetId") == targetId_
                                                                   : params.text("sessionId") == sessionId_;
            if (!params.ok()) return dropEvent(e, params);
            if (ours) reportGone();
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
        }
    } else if (e.method == "Fetch.requestPaused") {
        fetches_.post([this, e] { onRequestPaused(e); });
    } else if (e.method == "Runtime.bindingCalled") {
        onBindingCalled(e);
    } else if (e.method == "Runtime.executionContextCreated") {
        FrameFields c = params.object("context");
        FrameFields aux = c.object("auxData");
        const bool bridge = c.text("origin") == kAppOrigin && aux.text("frameId") == targetId_ && aux.boolean("isDefault");
        const std::int64_t id = c.integer("id");
        if (!params.ok()) return dropEvent(e, params);
        if (bridge) {
            std::lock_guard lock(mutex_);
            bridgeContexts_.insert(static_cast<int>(id));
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
        if (bridgeContexts_.count(static_cast<int>(context)) == 0) return;
    }
    if (name == kLayoutBinding) {
        fetches_.post([this, text = std::move(text)] { frame_.pageLayout(text); });
        return;
    }
    ctx_.jobs->spawn([this, text = std::move(text)] { handlePageMessage(text); });
}

void ChromiumWindow::handlePageMessage(const std::string& text) {
    auto env = parseEnvelope(text);
    if (!env) {
        // Shortened: the text is the page's and may be any size.
        if (ctx_.log) ctx_.log("unmarshaling message " + logExcerpt(text) + " failed: " + env.error());
        return;
    }
    if (!env->dialog.empty()) {
        const json answer = runFileDialog(env->dialog, env->dialogOptions, ctx_.log, ctx_.stopping);
        if (env->wantsAnswer) deliver(answerExpression(env->id, answer));
        return;
    }
    auto message = decodeMessage(env->message);
    if (!message) {
        if (ctx_.log) ctx_.log("unmarshaling message " + logExcerpt(dumpJson(env->message)) + " failed: " + message.error());
        if (env->wantsAnswer) deliver(answerExpression(env->id, std::nullopt));
        return;
    }
    HandlerResult result;
    if (spec_.onMessage) result = spec_.onMessage(*this, message.value());
    if (!result.error.ok() && ctx_.log) {
        ctx_.log("handling message " + describeMessage(message.value()) + " failed: " + result.error.message());
    }
    if (env->wantsAnswer) deliver(answerExpressionText(env->id, answerMessageText(message.value(), result)));
}

void ChromiumWindow::deliver(std::string expression) {
    outbox_.post([this, expression = std::move(expression)] {
        (void)ctx_.cdp->call("Runtime.evaluate", {{"expression", expression}}, sessionId_, std::chrono::seconds(10));
    });
}

void ChromiumWindow::onRequestPaused(const CdpEvent& e) {
    FrameFields params(e.params);
    const std::string requestId = params.text("requestId");
    const std::string url = params.object("request").text("url");
    if (!params.ok()) return dropEvent(e, params);
    if (!isAppUrl(url)) {
        ctx_.cdp->post("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}}, sessionId_);
        return;
    }
    auto file = resolveAppRequest(ctx_.appFolder, url);
    std::string body;
    bool found = false;
    if (file) {
        std::ifstream in(file.value(), std::ios::binary);
        if (in) {
            body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            found = !in.bad();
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
    if (!frame_.hidden()) events_.emit(Event{std::string(kEventWindowClosed), {}});
    if (ctx_.onGone) ctx_.onGone();
}

void ChromiumWindow::show() { frame_.show(); }
void ChromiumWindow::hide() { frame_.hide(); }
void ChromiumWindow::restore() { frame_.restore(); }
void ChromiumWindow::minimize() { frame_.minimize(); }
void ChromiumWindow::maximize() { frame_.setState("maximized"); }
void ChromiumWindow::unmaximize() { frame_.setState("normal"); }

void ChromiumWindow::openDevTools() {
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

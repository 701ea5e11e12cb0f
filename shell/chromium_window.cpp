#include "shell/chromium_window.h"

#include <fstream>
#include <iterator>

#include "shell/app_resources.h"
#include "shell/bridge_protocol.h"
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
    return attached->value("sessionId", "");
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
    if (e.sessionId.empty()) {
        if ((e.method == "Target.targetDestroyed" && e.params.value("targetId", "") == targetId_) ||
            (e.method == "Target.detachedFromTarget" && e.params.value("sessionId", "") == sessionId_)) {
            reportGone();
        }
        return;
    }
    if (e.method == "Page.frameNavigated") {
        const json& frame = e.params.value("frame", json::object());
        if (!frame.contains("parentId") && frame.value("url", "").rfind("data:", 0) != 0) homepageIn_ = true;
    } else if (e.method == "Page.loadEventFired") {
        // The browser's own first page is no page to go back to: gone once the homepage is in.
        if (homepageIn_.load() && !historyReset_.exchange(true)) {
            ctx_.cdp->post("Page.resetNavigationHistory", json::object(), sessionId_);
        }
    } else if (e.method == "Fetch.requestPaused") {
        fetches_.post([this, params = e.params] { onRequestPaused(params); });
    } else if (e.method == "Runtime.bindingCalled") {
        onBindingCalled(e.params);
    } else if (e.method == "Runtime.executionContextCreated") {
        const json& c = e.params.value("context", json::object());
        const json aux = c.value("auxData", json::object());
        if (c.value("origin", "") == kAppOrigin && aux.value("frameId", "") == targetId_ && aux.value("isDefault", false)) {
            std::lock_guard lock(mutex_);
            bridgeContexts_.insert(c.value("id", 0));
        }
    } else if (e.method == "Runtime.executionContextDestroyed") {
        std::lock_guard lock(mutex_);
        bridgeContexts_.erase(e.params.value("executionContextId", 0));
    } else if (e.method == "Runtime.executionContextsCleared") {
        std::lock_guard lock(mutex_);
        bridgeContexts_.clear();
    }
}

void ChromiumWindow::onBindingCalled(const json& params) {
    const std::string name = params.value("name", "");
    if (name != kBinding && name != kLayoutBinding) return;
    {
        // Only the app's own top document may talk to the core.
        std::lock_guard lock(mutex_);
        if (bridgeContexts_.count(params.value("executionContextId", 0)) == 0) return;
    }
    if (name == kLayoutBinding) {
        fetches_.post([this, text = params.value("payload", "")] { frame_.pageLayout(text); });
        return;
    }
    ctx_.jobs->spawn([this, text = params.value("payload", "")] { handlePageMessage(text); });
}

void ChromiumWindow::handlePageMessage(const std::string& text) {
    auto env = parseEnvelope(text);
    if (!env) {
        if (ctx_.log) ctx_.log("unmarshaling message " + text + " failed: " + env.error());
        return;
    }
    if (!env->dialog.empty()) {
        const json answer = runFileDialog(env->dialog, env->dialogOptions, ctx_.log);
        if (env->wantsAnswer) deliver(answerExpression(env->id, answer));
        return;
    }
    auto message = decodeMessage(env->message);
    if (!message) {
        if (ctx_.log) ctx_.log("unmarshaling message " + dumpJson(env->message) + " failed: " + message.error());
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

void ChromiumWindow::onRequestPaused(const json& params) {
    const std::string requestId = params.value("requestId", "");
    const std::string url = params.value("request", json::object()).value("url", "");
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
    if (r) {
        std::lock_guard lock(mutex_);
        devToolsTarget_ = r->value("targetId", "");
    }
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

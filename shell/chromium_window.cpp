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
constexpr int kOffScreen = -32000;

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
    : ctx_(std::move(context)), spec_(std::move(windowSpec)), targetId_(std::move(targetId)), sessionId_(std::move(sessionId)) {}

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
        if (auto r = cdp.call("Runtime.addBinding", {{"name", kBinding}}, sessionId_); !r) return r.status();
        if (auto r = cdp.call("Page.addScriptToEvaluateOnNewDocument", {{"source", ctx_.bridgeScript}}, sessionId_); !r) {
            return r.status();
        }
    }
    const json patterns = json::array({{{"urlPattern", std::string(kAppOrigin) + "/*"}, {"requestStage", "Request"}}});
    if (auto r = cdp.call("Fetch.enable", {{"patterns", patterns}}, sessionId_); !r) return r.status();

    auto window = cdp.call("Browser.getWindowForTarget", {{"targetId", targetId_}});
    if (!window) return window.status();
    windowId_ = window->value("windowId", 0);
    auto screen = cdp.call("Runtime.evaluate",
                           {{"expression", "[screen.availLeft||0,screen.availTop||0,screen.availWidth,screen.availHeight]"},
                            {"returnByValue", true}},
                           sessionId_);
    if (screen) {
        const json v = screen->value("result", json::object()).value("value", json::array());
        if (v.is_array() && v.size() == 4 && v[2].is_number() && v[3].is_number()) {
            screenLeft_ = v[0].get<int>();
            screenTop_ = v[1].get<int>();
            screenWidth_ = v[2].get<int>();
            screenHeight_ = v[3].get<int>();
        }
    }
    if (spec_.options.show) show();
    else hide();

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
    if (e.method == "Fetch.requestPaused") {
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
    if (params.value("name", "") != kBinding) return;
    {
        // Only the app's own top document may talk to the core.
        std::lock_guard lock(mutex_);
        if (bridgeContexts_.count(params.value("executionContextId", 0)) == 0) return;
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
        const json answer = runFileDialog(env->dialog, env->dialogOptions, ctx_.log, ctx_.stopping);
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
        ctx_.cdp->post("Fetch.continueRequest", {{"requestId", requestId}}, sessionId_);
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
    if (!hidden_.load()) events_.emit(Event{std::string(kEventWindowClosed), {}});
    if (ctx_.onGone) ctx_.onGone();
}

void ChromiumWindow::setState(const std::string& state) {
    (void)ctx_.cdp->call("Browser.setWindowBounds", {{"windowId", windowId_}, {"bounds", {{"windowState", state}}}});
}

void ChromiumWindow::show() {
    auto current = ctx_.cdp->call("Browser.getWindowBounds", {{"windowId", windowId_}});
    if (current && current->value("bounds", json::object()).value("windowState", "normal") != "normal") {
        setState("normal");
    }
    const int w = spec_.options.width;
    const int h = spec_.options.height;
    json bounds{{"width", w}, {"height", h}};
    if (screenWidth_ > 0 && screenHeight_ > 0) {
        bounds["left"] = screenLeft_ + std::max(0, (screenWidth_ - w) / 2);
        bounds["top"] = screenTop_ + std::max(0, (screenHeight_ - h) / 2);
    } else {
        bounds["left"] = 0;
        bounds["top"] = 0;
    }
    (void)ctx_.cdp->call("Browser.setWindowBounds", {{"windowId", windowId_}, {"bounds", bounds}});
    hidden_ = false;
    ctx_.cdp->post("Page.bringToFront", json::object(), sessionId_);
}

void ChromiumWindow::hide() {
    hidden_ = true;
    setState("normal");
    (void)ctx_.cdp->call("Browser.setWindowBounds",
                         {{"windowId", windowId_}, {"bounds", {{"left", kOffScreen}, {"top", kOffScreen}}}});
}

void ChromiumWindow::restore() {
    auto current = ctx_.cdp->call("Browser.getWindowBounds", {{"windowId", windowId_}});
    if (current && current->value("bounds", json::object()).value("windowState", "normal") == "minimized") {
        setState("normal");
    }
}

void ChromiumWindow::minimize() { setState("minimized"); }
void ChromiumWindow::maximize() { setState("maximized"); }
void ChromiumWindow::unmaximize() { setState("normal"); }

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

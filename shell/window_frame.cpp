#include "shell/window_frame.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "shell/cdp_fields.h"
#include "shell/drag_area.h"

namespace tovi::shell {

using nlohmann::json;

namespace {

constexpr int kOffScreen = -32000;
constexpr int kFindWindowMs = 10000;
constexpr int kPageAttempts = 200;   // 25 ms apart

}  // namespace

WindowFrame::WindowFrame(FrameContext context) : ctx_(std::move(context)) {
    outerWidth_ = ctx_.width;
    outerHeight_ = ctx_.height;
}

Status WindowFrame::setUp() {
    CdpConnection& cdp = *ctx_.cdp;
    auto window = cdp.call("Browser.getWindowForTarget", {{"targetId", ctx_.targetId}});
    if (!window) return window.status();
    FrameFields windowAnswer(*window);
    windowId_ = static_cast<int>(windowAnswer.integer("windowId"));
    if (!windowAnswer.ok()) return Status::Fail("Browser.getWindowForTarget: malformed answer: " + windowAnswer.error());

    // Asked while the page loads: a document that goes away meanwhile gives no answer, the
    // next one does.
    int innerWidth = 0, innerHeight = 0;
    for (int attempt = 0; attempt < kPageAttempts && !ctx_.stopping.stop_requested(); ++attempt) {
        auto page = cdp.call("Runtime.evaluate",
                             {{"expression", "[screen.availLeft||0,screen.availTop||0,screen.availWidth,screen.availHeight,"
                                             "innerWidth,innerHeight]"},
                              {"returnByValue", true}},
                             ctx_.sessionId);
        if (!page && !cdp.open()) break;
        if (!page || page->contains("exceptionDetails")) {
            ::usleep(25 * 1000);
            continue;
        }
        FrameFields answer(*page);
        const json& v = answer.object("result").array("value");
        const auto isInt = [](const json& n) {
            return n.is_number_integer() && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
        };
        if (answer.ok() && v.size() == 6 && std::all_of(v.begin(), v.end(), isInt)) {
            screenLeft_ = v[0].get<int>();
            screenTop_ = v[1].get<int>();
            screenWidth_ = v[2].get<int>();
            screenHeight_ = v[3].get<int>();
            innerWidth = v[4].get<int>();
            innerHeight = v[5].get<int>();
        }
        break;
    }
    // Whatever the browser keeps inside its window besides the page (it should be nothing in an
    // application window) is added to the window, so that the page gets the whole size.
    if (innerWidth > 0 && innerHeight > 0 && (innerWidth != ctx_.width || innerHeight != ctx_.height)) {
        outerWidth_ += ctx_.width - innerWidth;
        outerHeight_ += ctx_.height - innerHeight;
        (void)cdp.call("Browser.setWindowBounds",
                       {{"windowId", windowId_}, {"bounds", {{"width", outerWidth_}, {"height", outerHeight_}}}});
        // The window manager applies the size a moment later; the fixed size below is read
        // from the window, so wait for it.
        for (int attempt = 0; attempt < 40; ++attempt) {
            auto inner = cdp.call("Runtime.evaluate", {{"expression", "innerWidth*100000+innerHeight"}, {"returnByValue", true}},
                                  ctx_.sessionId);
            if (!inner) break;
            FrameFields answer(*inner);
            const std::int64_t size = answer.object("result").integer("value");
            if (!answer.ok() || size == std::int64_t{ctx_.width} * 100000 + ctx_.height) break;
            ::usleep(25 * 1000);
        }
    }

    if (ctx_.browserPid > 0) {
        auto desktop = ctx_.hold ? ctx_.hold->take(kFindWindowMs, ctx_.stopping)
                                 : platform::findProcessWindow(ctx_.browserPid, kFindWindowMs, ctx_.stopping);
        ctx_.hold.reset();   // the browser's later windows are the window manager's at once
        if (desktop) {
            desktop_ = std::move(desktop).value();
            if (Status st = desktop_->makeFrameless(); !st && ctx_.log) ctx_.log("the window keeps its frame: " + st.message());
        } else if (ctx_.log) {
            ctx_.log("the window keeps its frame: " + desktop.error());
        }
    }
    if (desktop_) desktop_->setInTaskbar(false);
    offScreen_ = true;   // where the browser opened it
    return Status::Ok();
}

void WindowFrame::settle() {
    {
        std::lock_guard lock(mutex_);
        if (commanded_) return;
    }
    hide();
}

std::optional<WindowFrame::Bounds> WindowFrame::bounds() {
    auto current = ctx_.cdp->call("Browser.getWindowBounds", {{"windowId", windowId_}});
    if (!current) return std::nullopt;
    FrameFields answer(*current);
    FrameFields b = answer.object("bounds");
    Bounds out{b.text("windowState", "normal"), static_cast<int>(b.integer("left", left_)),
               static_cast<int>(b.integer("top", top_))};
    if (!answer.ok()) {
        if (ctx_.log) ctx_.log("dropped the browser's answer to Browser.getWindowBounds (" + answer.error() + ")");
        return std::nullopt;
    }
    return out;
}

void WindowFrame::setState(const std::string& state) {
    (void)ctx_.cdp->call("Browser.setWindowBounds", {{"windowId", windowId_}, {"bounds", {{"windowState", state}}}});
}

void WindowFrame::moveTo(int left, int top) {
    (void)ctx_.cdp->call("Browser.setWindowBounds",
                         {{"windowId", windowId_},
                          {"bounds", {{"left", left}, {"top", top}, {"width", outerWidth_}, {"height", outerHeight_}}}});
}

void WindowFrame::placeOnScreen() {
    if (!placed_) {
        left_ = screenWidth_ > 0 ? screenLeft_ + std::max(0, (screenWidth_ - outerWidth_) / 2) : 0;
        top_ = screenHeight_ > 0 ? screenTop_ + std::max(0, (screenHeight_ - outerHeight_) / 2) : 0;
        placed_ = true;
    }
    moveTo(left_, top_);
}

void WindowFrame::release(bool minimized) {
    desktop_->withdraw();
    placeOnScreen();
    // The browser moves its window a moment after it answers.
    for (int attempt = 0; attempt < 40; ++attempt) {
        auto at = desktop_->geometry();
        if (!at || (at->x > kOffScreen / 2 && at->y > kOffScreen / 2)) break;
        ::usleep(25 * 1000);
    }
    if (Status st = desktop_->release(minimized); !st && ctx_.log) ctx_.log("the window is not shown as it should be: " + st.message());
    offScreen_ = false;
}

void WindowFrame::show() {
    std::lock_guard lock(mutex_);
    commanded_ = true;
    if (desktop_) desktop_->setInTaskbar(true);
    if (desktop_ && desktop_->held()) release(false);
    auto b = bounds();
    if (b && b->state != "normal") {
        setState("normal");
        b = bounds();
    }
    // A window restored in place stays where the user left it.
    if (!placed_ || offScreen_) placeOnScreen();
    offScreen_ = false;
    hidden_ = false;
    ctx_.cdp->post("Page.bringToFront", json::object(), ctx_.sessionId);
}

void WindowFrame::hide() {
    std::lock_guard lock(mutex_);
    commanded_ = true;
    auto b = bounds();
    const bool normal = b && b->state == "normal";
    const bool onScreen = normal && placed_ && !offScreen_;
    const bool held = desktop_ && desktop_->held();
    if (!ctx_.trayShown || !ctx_.trayShown()) {
        // Minimised where the user will find it again (never off the screen, nor out of the
        // task bar where set-up put it).
        if (desktop_) desktop_->setInTaskbar(true);
        if (held) {
            release(true);
            hidden_ = false;
            return;
        }
        if (normal && !onScreen) {
            placeOnScreen();
            offScreen_ = false;
        }
        setState("minimized");
        hidden_ = false;   // still the user's to close
        return;
    }
    if (b && placed_ && !offScreen_) {   // a minimised window's bounds are those it comes back to
        left_ = b->left;
        top_ = b->top;
        placed_ = true;
    }
    hidden_ = true;
    if (desktop_) desktop_->setInTaskbar(false);
    if (held) {
        // Minimised where it will be shown; where no window manager would minimise it, it stays
        // held off the screen.
        if (desktop_->managed()) release(true);
        return;
    }
    // Where no window manager minimises it, the window at least leaves the screen.
    if (!desktop_ || !desktop_->managed()) {
        if (!normal) setState("normal");
        moveTo(kOffScreen, kOffScreen);
        offScreen_ = true;
    }
    setState("minimized");
}

void WindowFrame::minimize() {
    std::lock_guard lock(mutex_);
    setState("minimized");
}

void WindowFrame::restore() {
    std::lock_guard lock(mutex_);
    if (auto b = bounds(); b && b->state == "minimized") setState("normal");
}

void WindowFrame::pageLayout(const std::string& text) {
    if (!desktop_) return;
    auto layout = parsePageLayout(text);
    if (!layout) {
        if (ctx_.log) ctx_.log("the page's layout is not understood: " + layout.error());
        return;
    }
    auto window = desktop_->geometry();
    if (!window) return;
    // Anything the browser shows above the page pushes it down inside the window.
    const int pageHeight = static_cast<int>(std::lround(layout->height * layout->scale));
    const int offsetY = std::max(0, window->height - pageHeight);
    desktop_->setDragArea(dragArea(layout->regions, layout->scale, 0, offsetY));
}

}  // namespace tovi::shell

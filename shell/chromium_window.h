// One window of the shell: a page target of the browser, attached over the pipe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/cdp_connection.h"
#include "shell/cdp_fields.h"
#include "shell/event_hub.h"
#include "shell/serial_queue.h"
#include "shell/shell.h"
#include "shell/worker_pool.h"
#include "shell/window_frame.h"

namespace tovi::shell {

struct WindowContext {
    std::shared_ptr<CdpConnection> cdp;   // shared: the core may keep the window longer
    std::string appFolder;      // <data>/resources/app
    std::string bridgeScript;
    Logger log;
    WorkerPool* messages = nullptr;   // the page's messages
    WorkerPool* files = nullptr;      // the page's file requests, apart: never behind a message
    std::function<void()> onGone;  // the page target went away
    pid_t browserPid = 0;              // 0: headless, no desktop window
    std::shared_ptr<platform::WindowHold> hold;   // the browser's first window, held until shown
    std::function<bool()> trayShown;   // whether a hidden window can come back from the tray
    std::function<void()> wantTools;   // the program opens the developer tools: let them stay
    std::stop_token stopping;      // the shell quits: open file dialogs close
};

class ChromiumWindow : public Window {
public:
    // The target is already attached as `sessionId`, so events can be routed from the start.
    ChromiumWindow(WindowContext context, WindowSpec windowSpec, std::string targetId, std::string sessionId);
    ~ChromiumWindow() override;

    // Installs the bridge, serving and binding, and opens the homepage at once; a page the
    // browser holds until it is let run (`waiting`) is let run. The window itself is set up
    // beside the page's loading; its commands wait for that.
    Status open(bool waiting);

    // Events of the browser for this window (called on the connection's reader thread).
    void handleEvent(const CdpEvent& event);
    bool ownsSession(const std::string& sessionId) const { return sessionId == sessionId_; }
    const std::string& targetId() const { return targetId_; }
    // A window told to show counts as shown while that waits for the page.
    bool hidden() const { return frame_.hidden() && !showing_.load(); }
    // The window or browser went away: "window.event.closed" unless hidden.
    void reportGone();
    bool hasCloseListener() { return events_.hasListeners(kEventWindowClosed); }
    void drainEvents() { events_.drain(); }
    // Waits, until the deadline at most, for the window commands given so far to be carried out.
    void finishCommands(std::chrono::steady_clock::time_point deadline);
    void restore();
    void settle();

    void show() override;
    void hide() override;
    void minimize() override;
    void maximize() override;
    void unmaximize() override;
    void openDevTools() override;
    void closeDevTools() override;
    using Window::sendMessage;
    void sendMessage(const std::string& name, const std::optional<nlohmann::json>& payload) override;
    void on(std::string_view event, Listener listener) override;

protected:
    void sendEncoded(const std::string& name, EncodedJson payload) override;

private:
    void onBindingCalled(const CdpEvent& event);
    void onRequestPaused(const CdpEvent& event);
    // Logs an event with a field of the wrong type; the event is then ignored.
    void dropEvent(const CdpEvent& event, const FrameFields& fields) const;
    void handlePageMessage(const std::string& text);
    // The page's renderer ended (killed, crashed, out of memory): the browser would show its
    // error page; the homepage is loaded again, and the reason logged.
    void reloadAfterCrash(const std::string& status, std::int64_t code);
    // Core -> page, in the order given. A push goes through the outbox and never waits for the
    // pipe; an answer is written on the answering thread itself when nothing is on its way
    // before it (one thread hand-off less for every request the page makes).
    void deliver(std::string expression) { deliver(std::move(expression), false); }
    void answer(std::string expression) { deliver(std::move(expression), true); }
    void deliver(std::string expression, bool here);
    // Writes what waits in outgoing_ until it is empty; only the one thread that set writing_.
    void writeOutgoing();
    // Until the app's page has its bridge (pushes from the start must not reach the browser's
    // first page and get lost), the window is gone, or the shell stops; false when it timed out.
    bool awaitBridge();
    // Until what each document needs (bindings, bridge) is in place, the window is gone, or the
    // shell stops.
    void awaitState();
    // Until the homepage's first load is through and the page has been drawn (a while at most),
    // the window is gone, or the shell stops.
    void awaitLoad();
    // Runs a window command after the ones before it, once the window is set up.
    void command(std::function<void()> job) { commands_.post(std::move(job)); }

    WindowContext ctx_;
    WindowSpec spec_;
    const std::string targetId_;
    const std::string sessionId_;
    bool bridged_ = false;
    WindowFrame frame_;
    std::atomic<bool> gone_{false};
    std::atomic<bool> showing_{false};   // a show is on its way
    std::atomic<bool> homepageIn_{false};     // the top frame left the browser's first page
    std::atomic<bool> historyReset_{false};
    std::mutex mutex_;
    std::condition_variable_any bridgeCv_;
    std::condition_variable_any stateCv_;   // the page's state is set, or the page has loaded
    bool stateReady_ = false;
    bool loaded_ = false;     // the homepage's first load is through
    bool painted_ = false;    // and the page has been drawn since
    std::set<int> bridgeContexts_;   // top-frame page contexts of the app origin
    std::int64_t droppedContext_ = 0;   // the last context whose message was dropped
    std::deque<std::chrono::steady_clock::time_point> crashes_;   // recent ends of the renderer
    std::deque<std::string> outgoing_;   // deliveries not written yet, in order
    bool writing_ = false;               // a thread writes them (one at a time)
    std::string devToolsTarget_;
    EventHub events_;
    SerialQueue outbox_;    // writes the deliveries that no answering thread writes
    SerialQueue commands_;  // the window's set-up, then its commands, in order (last: uses frame_)
};

}  // namespace tovi::shell

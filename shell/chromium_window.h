// One window of the shell: a page target of the browser, attached over the pipe.
#pragma once

#include <atomic>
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
#include "shell/thread_set.h"
#include "shell/window_frame.h"

namespace tovi::shell {

struct WindowContext {
    std::shared_ptr<CdpConnection> cdp;   // shared: the core may keep the window longer
    std::string appFolder;      // <data>/resources/app
    std::string bridgeScript;
    Logger log;
    ThreadSet* jobs = nullptr;
    std::function<void()> onGone;  // the page target went away
    pid_t browserPid = 0;              // 0: headless, no desktop window
    std::function<bool()> trayShown;   // whether a hidden window can come back from the tray
    std::stop_token stopping;      // the shell quits: open file dialogs close
};

class ChromiumWindow : public Window {
public:
    // The target is already attached as `sessionId`, so events can be routed from the start.
    ChromiumWindow(WindowContext context, WindowSpec windowSpec, std::string targetId, std::string sessionId);
    ~ChromiumWindow() override;

    // Attaches a page target; answers the session.
    static Result<std::string> attach(CdpConnection& cdp, const std::string& targetId);

    // Installs the bridge, serving and binding, and opens the homepage.
    Status open();

    // Events of the browser for this window (called on the connection's reader thread).
    void handleEvent(const CdpEvent& event);
    bool ownsSession(const std::string& sessionId) const { return sessionId == sessionId_; }
    const std::string& targetId() const { return targetId_; }
    bool hidden() const { return frame_.hidden(); }
    // The window or browser went away: "window.event.closed" unless hidden.
    void reportGone();
    bool hasCloseListener() { return events_.hasListeners(kEventWindowClosed); }
    void drainEvents() { events_.drain(); }
    void restore();
    void settle() { frame_.settle(); }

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
    void deliver(std::string expression);

    WindowContext ctx_;
    WindowSpec spec_;
    const std::string targetId_;
    const std::string sessionId_;
    bool bridged_ = false;
    WindowFrame frame_;
    std::atomic<bool> gone_{false};
    std::atomic<bool> homepageIn_{false};     // the top frame left the browser's first page
    std::atomic<bool> historyReset_{false};
    std::mutex mutex_;
    std::set<int> bridgeContexts_;   // top-frame page contexts of the app origin
    std::string devToolsTarget_;
    EventHub events_;
    SerialQueue fetches_;   // file reads and answers, off the reader thread
    SerialQueue outbox_;    // core -> page deliveries, in order
};

}  // namespace tovi::shell

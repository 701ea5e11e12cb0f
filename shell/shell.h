// The shell: what the core relies on from the window host (browser window, page messages,
// tray, notifications, single instance). The core sees only these interfaces; the real one
// drives the system's Chromium (makeChromiumShell), tests may bring a fake.
//
// Threads: run() and the ready callback run on the caller's thread. Page messages are handed
// to the window's MessageHandler on a bounded set of worker threads, several at a time and in no
// fixed order; a handler that takes long (it waits on the user or a device) does not hold up the
// others, and each message a page sends with a callback is answered exactly once. The listeners
// of one event run on one thread of their own, one after another; tray-menu clicks run on
// threads of their own. Every other call may be made from any thread.
//
// Environment: TOVI_CHROMIUM names the browser (default: "chromium" on PATH). For tests only:
// TOVI_TEST_BROWSER_ARGS adds browser arguments (headless mode, a debugging port; the product
// itself never opens a port), TOVI_TEST_DIALOG_ANSWER answers every file dialog with its text
// (the empty text cancels).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tovi::shell {

class Shell;
class Window;
class Tray;
class TrayMenu;

// One log line, without line end; the core's logger adds prefix and line end.
using Logger = std::function<void(const std::string& line)>;

// ---- events ---------------------------------------------------------------------------

inline constexpr std::string_view kEventTrayClicked = "tray.event.clicked";
inline constexpr std::string_view kEventWindowClosed = "window.event.closed";
inline constexpr std::string_view kEventSecondInstance = "app.event.second.instance";

struct Event {
    std::string name;
    // "app.event.second.instance" only: the second start's command line: its program path and
    // arguments as it was started, followed by the switches its Options carried ("QuitApp").
    std::vector<std::string> commandLine;
};

// Answers true to be removed, false to stay registered.
using Listener = std::function<bool(const Event& event)>;

// ---- page messages --------------------------------------------------------------------

// A message of the page: {"name", "payload"}. An absent "payload" stays absent (nullopt),
// which is not the same as the JSON value null.
struct Message {
    std::string name;
    std::optional<nlohmann::json> payload;
};

// JSON text the core encoded itself; delivered byte for byte, so records keep the codec's
// field order (nlohmann::json would sort object keys). The text must be one valid JSON value.
struct EncodedJson {
    std::string text;
};

// What the window's handler produced for one page message.
//  - result none: the page gets an answer without message (when it asked for one);
//  - result set, error ok: answered as {"name": name + ".callback", "payload": result};
//  - result set, error failed: answered as {"name": "error", "payload": result}.
// A failed error is logged by the shell as "handling message {Name:<name> Payload:<raw>}
// failed: <error text>", whether or not there is a result.
// `encoded`, when set, is the result as JSON text and is answered in place of `result`.
struct HandlerResult {
    std::optional<nlohmann::json> result;
    Status error = Status::Ok();
    std::optional<EncodedJson> encoded;

    bool hasResult() const { return result.has_value() || encoded.has_value(); }
};

using MessageHandler = std::function<HandlerResult(Window& window, const Message& message)>;

// ---- resource store operations handed to the shell ------------------------------------

using Bytes = std::vector<std::uint8_t>;

// A stored file's size and CRC-32, known without unpacking it.
struct ContentFingerprint {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};

struct StoreOps {
    std::function<Result<Bytes>(std::string_view name)> asset;
    std::function<Result<std::vector<std::string>>(std::string_view name)> assetDir;
    std::function<Status(std::string_view target, std::string_view name)> restoreAssets;
    // Optional: lets the start-up check compare files without unpacking the store.
    std::function<Result<ContentFingerprint>(std::string_view name)> fingerprint;
};

// ---- start options --------------------------------------------------------------------

struct WindowOptions {
    int width = 1200;
    int height = 900;
    bool center = true;
    bool frame = false;
    bool resizable = false;
    bool show = false;          // false: created hidden, shown by Window::show
    bool remoteModule = true;   // the page gets the `dialog` object
};

struct WindowSpec {
    // Contains "://" or begins with "\": opened unchanged (no bridge for "://" pages);
    // otherwise a path below <data folder>/resources/app.
    std::string homepage;
    MessageHandler onMessage;
    WindowOptions options;
};

struct TrayOptions {
    std::string image;     // relative to the data folder
    std::string tooltip;
};

struct MenuItem {
    std::string label;
    std::function<void()> onClick;   // runs on a thread of its own; stays registered
};

// Called once, on the thread that called run(), after the window, tray and tray menu exist
// (the page may already be sending messages). The objects stay usable for as long as the
// caller holds them; after run() has returned their commands do nothing. An error ends the
// run with that error.
using ReadyCallback = std::function<Status(Shell& shell,
                                           const std::vector<std::shared_ptr<Window>>& windows,
                                           const std::shared_ptr<Tray>& tray,
                                           const std::shared_ptr<TrayMenu>& trayMenu)>;

struct Options {
    std::string appName;                      // names the default data folder
    std::string iconPath;                     // relative to the data folder
    bool singleInstance = true;
    std::vector<std::string> switches;        // handed over by a second start ("QuitApp")
    // This start only asks a running instance to quit (the k option): a running instance that
    // already stops has done so, and the start ends at once.
    bool onlyQuits = false;
    std::string runtimeVersion;               // name the runtime unpacked into "vendor"
    std::string bridgeVersion;
    std::optional<std::string> dataFolder;    // none: see Shell::dataFolder
    bool skipUnpack = false;                  // "vendor" is used as it stands
    std::optional<StoreOps> store;            // none: nothing is restored or unpacked
    Logger logger;
    TrayOptions tray;
    std::vector<MenuItem> trayMenu;
    ReadyCallback onReady;
    std::vector<WindowSpec> windows;
    // Requested as soon as the shell quits or stops, before the browser closes: the file
    // dialogs it shows are closed and answered as cancelled, and the caller's own blocking work
    // that watches this source can end too. The caller may request it too (a stop signal): that
    // quits the shell as quit() does, also while it starts, and every wait of its start ends at
    // once (no browser is started for it; run() answers ok).
    std::stop_source stopping;
};

// ---- the interfaces -------------------------------------------------------------------

class Window {
public:
    virtual ~Window() = default;

    // One-way commands; nothing is reported back.
    virtual void show() = 0;
    virtual void hide() = 0;        // off the screen and out of the task bar
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void openDevTools() = 0;
    virtual void closeDevTools() = 0;

    // The page receives {"name", "payload"} (payload left out when none). Never blocks;
    // a failure to deliver is dropped.
    virtual void sendMessage(const std::string& name,
                             const std::optional<nlohmann::json>& payload) = 0;
    // The same with a payload the caller encoded as JSON text.
    void sendMessage(const std::string& name, EncodedJson payload) {
        sendEncoded(name, std::move(payload));
    }

    // "window.event.closed": the window or the browser went away while not hidden.
    virtual void on(std::string_view event, Listener listener) = 0;

protected:
    // Delivers an encoded payload. By default the text is parsed and sent as above (object
    // keys then sorted); a window that can carry the text as it is overrides this.
    virtual void sendEncoded(const std::string& name, EncodedJson payload) {
        nlohmann::json value = nlohmann::json::parse(payload.text, nullptr, false);
        if (value.is_discarded()) return;
        sendMessage(name, std::optional<nlohmann::json>(std::move(value)));
    }
};

class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    virtual Status create() = 0;    // attach to the tray icon
    virtual Status destroy() = 0;   // remove it
};

class Tray {
public:
    virtual ~Tray() = default;
    virtual Status destroy() = 0;   // the icon disappears
    // A menu of these items for this tray; not shown until create().
    virtual std::shared_ptr<TrayMenu> newMenu(std::vector<MenuItem> items) = 0;
    // "tray.event.clicked".
    virtual void on(std::string_view event, Listener listener) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Start and run: restores the front-end and unpacks the runtime when given the store,
    // starts the browser, creates the window(s), tray and tray menu, calls onReady once and
    // blocks until the shell stops. Ok when it stopped normally (quit, stop, window closed,
    // browser ended) and also for a second start that handed its command line over to the
    // running instance; a failure to start, or an error from onReady, otherwise. A start that
    // meets a running instance that quits waits for its end (bounded) and then runs as the first
    // one, or hands over to another start that came up first. Second starts made before onReady
    // has run are carried out after it, in order. The shell stays the running instance after
    // run() has returned, until it is destroyed: a start meanwhile waits, so the caller destroys
    // it once its own stop is done.
    virtual Status run(Options options) = 0;

    // The absolute data folder: the given one, else <application-data folder>/<appName>
    // (platform::appDataFolder: $APPDATA, on Linux else ~/.config/tovi), else (none) the
    // executable's folder. Valid once run() has been called.
    virtual std::string dataFolder() const = 0;

    // The browser is told to close and run() returns; a browser that has not closed within a few
    // seconds is ended.
    virtual void quit() = 0;
    virtual void stop() = 0;   // run() returns at once

    // A system notification; a relative icon path is taken from the data folder. Failures are
    // ignored.
    virtual void notify(const std::string& title, const std::string& body,
                        const std::string& iconPath) = 0;

    // "app.event.second.instance".
    virtual void on(std::string_view event, Listener listener) = 0;
};

// The real shell: the system's Chromium over its DevTools pipe.
std::unique_ptr<Shell> makeChromiumShell();

}  // namespace tovi::shell

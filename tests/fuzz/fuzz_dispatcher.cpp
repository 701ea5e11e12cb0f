// Arbitrary page messages into the dispatcher: the bytes are the bridge's message object
// {"name", "payload"}, decoded as the shell decodes it, and handled with the references of a
// finished ready step over a temporary data folder and a device manager over an empty
// simulated bus. Nothing may crash or throw; a request of the table is answered exactly once
// (one result, or none for the window requests), its answer is valid JSON, and a name outside
// the table gets no result and no error.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include <unistd.h>

#include <hidapi/hidapi.h>
#include <nlohmann/json.hpp>

#include "core/app_config.h"
#include "core/dispatcher.h"
#include "core/notifier.h"
#include "shell/bridge_protocol.h"
#include "tests/hidsim/bus.h"

namespace {

namespace fs = std::filesystem;

class NullWindow : public tovi::shell::Window {
public:
    void show() override {}
    void hide() override {}
    void minimize() override {}
    void maximize() override {}
    void unmaximize() override {}
    void openDevTools() override {}
    void closeDevTools() override {}
    void sendMessage(const std::string&, const std::optional<nlohmann::json>&) override {}
    void on(std::string_view, tovi::shell::Listener) override {}
};

class NullShell : public tovi::shell::Shell {
public:
    explicit NullShell(std::string folder) : folder_(std::move(folder)) {}
    tovi::Status run(tovi::shell::Options) override { return tovi::Status::Ok(); }
    std::string dataFolder() const override { return folder_; }
    void quit() override {}
    void stop() override {}
    void notify(const std::string&, const std::string&, const std::string&) override {}
    void on(std::string_view, tovi::shell::Listener) override {}

private:
    std::string folder_;
};

// Requests that reach outside the data folder (paths the user picked, the desktop's programs
// and settings) are not run here: the fuzzer would write wherever its input says.
const std::set<std::string> kSkipped = {"ImportProfile", "ExportProfile", "ImportMacro",
                                        "ExportMacro", "GetExeIcon", "OpenMouseProperties",
                                        "GetSystemConfig", "SetSystemConfig"};

const std::set<std::string> kWindowRequests = {"CloseApp", "HideWindow", "ShowWindow",
                                               "MinimizeApp", "MaximizeApp", "UnmaximizeApp",
                                               "OpenDevTools", "CloseDevTools"};

struct World {
    fs::path root;
    tovi::core::AppState app;
    std::unique_ptr<NullShell> shell;
    std::shared_ptr<NullWindow> window = std::make_shared<NullWindow>();
    std::set<std::string> names;

    World() {
        std::string tmpl = (fs::temp_directory_path() / "tovi-fuzz-dispatch-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root = tmpl;
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
        shell = std::make_unique<NullShell>(root.string());
        app.notifier = std::make_unique<tovi::core::DriverNotifier>(
            [this] { return app.refs.window(); }, app.upgrade);
        app.dm = tovi::driver::NewManager(app.notifier.get());
        app.refs.store(shell.get(), {window}, nullptr, nullptr);
        // The ready step has loaded the settings, so no request waits for them.
        app.settings.setCurrent(tovi::core::loadDefaultAppConfig({}));
        for (auto n : tovi::core::requestNames()) names.insert(std::string(n));
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The simulated bus stands in for hidapi. This target's link line names it before the device
// layer, so a reference from here makes the linker take its hidapi functions in.
[[gnu::used]] auto* const kSimulatedHidapi = &hid_enumerate;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    if (size > 64 * 1024) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return 0;
    auto message = tovi::shell::decodeMessage(doc);
    if (!message) return 0;
    if (kSkipped.count(message->name)) return 0;

    const tovi::shell::HandlerResult r =
        tovi::core::handleMessages(world.app, *world.window, *message);
    const bool known = world.names.count(message->name) != 0;
    if (!known && (r.hasResult() || !r.error.ok())) std::abort();
    if (known && r.hasResult() == (kWindowRequests.count(message->name) != 0)) std::abort();
    if (r.encoded && !nlohmann::json::accept(r.encoded->text)) std::abort();
    // What the page would receive: one answer exactly when there is a result.
    auto answer = tovi::shell::answerMessageText(*message, r);
    if (answer.has_value() != r.hasResult()) std::abort();
    if (answer && !nlohmann::json::accept(*answer)) std::abort();
    return 0;
}

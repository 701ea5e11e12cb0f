// The core's state over a temporary data folder, a recording shell and a device manager over
// the simulated bus, with the answer each request gets as the page would receive it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "core/notifier.h"
#include "tests/hidsim/bus.h"
#include "tests/unit/core/temp_dir.h"
#include "tests/unit/dispatcher/fakes.h"

namespace tovi::test {

// What the page gets for a request sent with a callback, and whether an error was reported.
struct PageAnswer {
    std::optional<std::string> name;  // none: an answer without message
    std::string payload;              // JSON text
    std::string error;                // the reported error (logged by the shell); empty: none
};

class Harness {
public:
    Harness() {
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
        writeText(dir / "resources/app/res/lang/ovixui_en.ovixl",
                  "message_title = Information\nmessage_body = Software Remains Here\n"
                  "tray_menu_configuration = Configuration\ntray_menu_exit = Exit\n"
                  "mm_model_amn_exists = The name already exists\n"
                  "export_file_exists = A file of that name exists already\n");
        writeText(dir / "resources/app/res/lang/ovixui_tr.ovixl",
                  "tray_menu_configuration = Yapilandirma\ntray_menu_exit = Cikis\n");
        writeText(dir / "resources/app/device/modellist.json",
                  R"([{"ModelID":"M1","Name":"Mouse One","Type":"Mouse_Game","FWID":"0x10","FWVersion":"0x0101"}])");
        app.notifier = std::make_unique<core::DriverNotifier>([this] { return app.refs.window(); },
                                                              app.upgrade);
        app.dm = driver::NewManager(app.notifier.get());
    }
    ~Harness() {
        if (app.dm) (void)app.dm->Stop();
    }

    // The references as the ready step stores them.
    void storeRefs() { app.refs.store(&shell, {window}, tray, tray->newMenu({})); }

    PageAnswer send(const std::string& name, std::optional<nlohmann::json> payload,
                    std::chrono::milliseconds wait = core::kReadyWait) {
        shell::Message m{name, std::move(payload)};
        shell::HandlerResult r = core::handleMessages(app, *window, m, wait);
        PageAnswer out;
        if (!r.error.ok()) out.error = r.error.message();
        if (!r.hasResult()) return out;
        out.name = r.error.ok() ? name + ".callback" : std::string("error");
        out.payload = r.encoded ? r.encoded->text : r.result->dump();
        return out;
    }
    PageAnswer send(const std::string& name, const char* payloadJson) {
        return send(name, nlohmann::json::parse(payloadJson));
    }

    TempDir dir;
    core::AppState app;
    RecordingShell shell{dir.path()};
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
};

}  // namespace tovi::test

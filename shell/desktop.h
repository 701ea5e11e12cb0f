// Desktop services over the session bus: notifications and the tray, and file dialogs.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace tovi::shell {

// org.freedesktop.Notifications; every failure is ignored.
void sendNotification(const std::string& appName, const std::string& title, const std::string& body,
                      const std::string& iconPath);

// A file dialog for the page's `dialog` object: kind "open" or "save", options {title,
// filters: [{name, extensions: [...]}], defaultPath}. Answers {canceled, filePaths} (open) or
// {canceled, filePath} (save); when no dialog can be shown at all the answer is cancelled and
// also carries "error" with the reason (which is logged). The xdg-desktop-portal FileChooser
// is used when there is one, else zenity. When `stop` is requested (a quit) the dialog is
// closed and answered as cancelled at once. TOVI_TEST_DIALOG_ANSWER (tests only) answers with
// its text at once; the empty text cancels.
nlohmann::json runFileDialog(const std::string& kind, const nlohmann::json& options, const Logger& log,
                             std::stop_token stop = {});

// A tray icon that can tell whether the user sees it.
class StatusTray : public Tray {
public:
    // Registered with the desktop's StatusNotifierWatcher, which has a host that shows it, and
    // not destroyed. Asks the watcher each time.
    virtual bool shown() = 0;
};

// A StatusNotifierItem with a menu. Without a session bus or a tray host the tray object
// still exists and does nothing; that is logged once.
std::shared_ptr<StatusTray> makeStatusNotifierTray(const std::string& appName, const TrayOptions& options,
                                             const std::string& iconPath, const Logger& log);

}  // namespace tovi::shell

// Requests on the settings and the window.
#include "core/exe_icon.h"
#include "core/lang.h"
#include "core/mouse_properties.h"
#include "core/payloads.h"
#include "core/request_table.h"
#include "core/system_config.h"

namespace tovi::core {
namespace {

using K = AnswerKind;
using R = shell::HandlerResult;

// A window request: the command goes to the window that sent it; nothing is answered.
template <void (shell::Window::*Command)()>
R windowCommand(RequestCall& c) {
    (c.window.*Command)();
    return noAnswer();
}

const Request kAppRequests[] = {
    // The current record, read without disk access. Before the ready step has loaded it the
    // request waits like those that need the shell: a page that got null here would go on with
    // a record of its own and could later save that over the settings.
    {"LoadAppConfig", K::Value, false, false,
     [](RequestCall& c) -> R {
         const auto current = c.app.settings.awaitCurrent(c.readyWait, c.app.quitting.get_token());
         if (!current) return encodedAnswer("null");
         return answerValue(*current);
     }},
    // A failure is the answer itself: its text goes out under ".callback" and nothing is logged.
    {"SaveAppConfig", K::TrueOrText, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::SaveAppConfig>(c.message, [&](const auto& p) {
             const Status st = c.app.settings.saveAppConfig(c.dataFolder, p.Config);
             return st.ok() ? answerBool(true) : encodedAnswer(json::encode(st.message()));
         });
     }},
    // Close to the tray: a notification in the current language, then the window hides.
    {"CloseApp", K::Window, true, false,
     [](RequestCall& c) -> R {
         const auto icon = c.dataFolder / "resources" / "app" / "config" / "icon.ico";
         c.shell->notify(getMultLang(c.dataFolder, c.app.settings, "message_title"),
                         getMultLang(c.dataFolder, c.app.settings, "message_body"), icon.string());
         c.window.hide();
         return noAnswer();
     }},
    // The system's mouse settings; null when the desktop keeps none we can read.
    {"GetSystemConfig", K::Value, false, false,
     [](RequestCall&) -> R { return answerValue(getSystemConfig()); }},
    // Written in a fixed order, stopping at the first setting the system refuses.
    {"SetSystemConfig", K::TrueOrFalse, false, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::SetSystemConfig>(c.message, [&](const auto& p) {
             return answerBool(setSystemConfig(p.Config));
         });
     }},
    // The desktop's icon of the file as PNG bytes (Base64 text); null when it has none.
    {"GetExeIcon", K::Value, false, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::GetExeIcon>(c.message, [&](const auto& p) {
             return answerValue(getExeIcon(p.Path));
         });
     }},
    // Blocks this request's thread until the user closes the system's mouse settings, or the
    // program quits (the settings program is closed then).
    {"OpenMouseProperties", K::Window, false, false,
     [](RequestCall& c) -> R {
         openMouseProperties(c.app.quitting.get_token());
         return noAnswer();
     }},
    {"HideWindow", K::Window, false, false, windowCommand<&shell::Window::hide>},
    {"ShowWindow", K::Window, false, false, windowCommand<&shell::Window::show>},
    {"MinimizeApp", K::Window, false, false, windowCommand<&shell::Window::minimize>},
    {"MaximizeApp", K::Window, false, false, windowCommand<&shell::Window::maximize>},
    {"UnmaximizeApp", K::Window, false, false, windowCommand<&shell::Window::unmaximize>},
    {"OpenDevTools", K::Window, false, false, windowCommand<&shell::Window::openDevTools>},
    {"CloseDevTools", K::Window, false, false, windowCommand<&shell::Window::closeDevTools>},
};

}  // namespace

std::span<const Request> appRequests() { return kAppRequests; }

}  // namespace tovi::core

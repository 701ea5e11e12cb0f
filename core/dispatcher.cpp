#include "core/dispatcher.h"

#include <map>
#include <thread>

#include "common/crash_guard.h"
#include "core/request_table.h"

namespace tovi::core {
namespace {

using Table = std::map<std::string_view, const Request*>;

const Table& table() {
    static const Table t = [] {
        Table out;
        for (auto part : {deviceRequests(), storageRequests(), appRequests()}) {
            for (const Request& r : part) out.emplace(r.name, &r);
        }
        return out;
    }();
    return t;
}

// The shell as stored by the ready step; waits for it up to `wait` (requests may arrive while
// the window loads, before the ready step ran), and no longer once the program quits.
shell::Shell* waitForShell(const ShellRefs& refs, std::chrono::milliseconds wait,
                           const std::stop_token& quitting) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (shell::Shell* s = refs.app()) return s;
        if (quitting.stop_requested() || std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

shell::HandlerResult dispatch(AppState& app, shell::Window& window, const shell::Message& message,
                              std::chrono::milliseconds readyWait) {
    const auto found = table().find(message.name);
    if (found == table().end()) return noAnswer();
    const Request& request = *found->second;

    RequestCall call{app, window, message};
    call.readyWait = readyWait;
    if (request.needsShell) {
        call.shell = waitForShell(app.refs, readyWait, app.quitting.get_token());
        if (!call.shell) return failureOf(request.kind, "the program is not ready yet");
        call.dataFolder = call.shell->dataFolder();
    }
    if (request.needsManager && !app.dm) return failureOf(request.kind, "no device manager");
    return request.run(call);
}

}  // namespace

shell::HandlerResult failureOf(AnswerKind kind, const std::string& why) {
    switch (kind) {
        case AnswerKind::TrueOrError: return answerStatus(Status::Fail(why));
        case AnswerKind::TrueOrFalse: return answerBool(false);
        case AnswerKind::Value: return encodedAnswer("null");
        case AnswerKind::Window: return noAnswer();
        case AnswerKind::TrueOrText: return encodedAnswer(json::encode(why));
    }
    return noAnswer();
}

shell::HandlerResult handleMessages(AppState& app, shell::Window& window,
                                    const shell::Message& message,
                                    std::chrono::milliseconds readyWait) {
    shell::HandlerResult result;
    crash::guarded([&] { result = dispatch(app, window, message, readyWait); });
    return result;
}

shell::MessageHandler makeMessageHandler(AppState& app) {
    return [&app](shell::Window& window, const shell::Message& message) {
        return handleMessages(app, window, message);
    };
}

std::vector<std::string_view> requestNames() {
    std::vector<std::string_view> names;
    for (auto part : {deviceRequests(), storageRequests(), appRequests()}) {
        for (const Request& r : part) names.push_back(r.name);
    }
    return names;
}

}  // namespace tovi::core

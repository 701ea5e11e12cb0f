// The dispatcher's request table and the helpers its entries share: payload decoding and the
// four answer kinds. Internal to the dispatcher (core/dispatcher.cpp and core/requests_*.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/startup.h"
#include "core/storage_paths.h"
#include "shell/shell.h"

namespace tovi::core {

// How a request answers.
enum class AnswerKind {
    TrueOrError,  // true, or the error's text under "error"
    TrueOrFalse,  // the operation's true or false
    Value,        // the value itself, null when missing
    Window,       // no result: an answer without message
    TrueOrText,   // true, or the error's text under the request's own ".callback" name
};

// One request being handled.
struct RequestCall {
    AppState& app;
    shell::Window& window;
    const shell::Message& message;
    // Set for requests that need the shell: the shell and its data folder.
    shell::Shell* shell = nullptr;
    std::filesystem::path dataFolder;
    // How long a request waits for what only the ready step provides.
    std::chrono::milliseconds readyWait{0};

    StoreContext store() const { return StoreContext{dataFolder, app.settings.language()}; }
    driver::Manager& dm() const { return *app.dm; }
};

using RequestFn = shell::HandlerResult (*)(RequestCall& call);

struct Request {
    std::string_view name;
    AnswerKind kind;
    bool needsShell;    // waits for the ready step's references (data folder, notifications)
    bool needsManager;  // calls the device manager
    RequestFn run;
};

// The table, in parts.
std::span<const Request> deviceRequests();
std::span<const Request> storageRequests();
std::span<const Request> appRequests();

// ---- answers ------------------------------------------------------------------------------

inline shell::HandlerResult encodedAnswer(std::string text, Status error = Status::Ok()) {
    shell::HandlerResult r;
    r.encoded = shell::EncodedJson{std::move(text)};
    r.error = std::move(error);
    return r;
}

inline shell::HandlerResult answerBool(bool value) {
    return encodedAnswer(value ? "true" : "false");
}

// T/E: true, or the error's text reported as the error.
inline shell::HandlerResult answerStatus(const Status& st) {
    if (st.ok()) return answerBool(true);
    return encodedAnswer(json::encode(st.message()), st);
}

// V: the value by the record codec (a missing value is null).
template <class T>
shell::HandlerResult answerValue(const T& value) {
    return encodedAnswer(json::encode(value));
}

inline shell::HandlerResult noAnswer() { return {}; }

// What a request of this kind answers when it cannot run (no shell references in time, no
// device manager): the failure of its kind.
shell::HandlerResult failureOf(AnswerKind kind, const std::string& why);

// ---- payloads -----------------------------------------------------------------------------

// Decodes the payload, as the shell parsed it from the page's text, into a new, empty record of
// the request's type; the text is not parsed again. A missing payload is empty input and fails
// like the decoder does on it; null gives the empty record.
template <class P>
Result<P> decodePayload(const shell::Message& message) {
    P record{};
    if (!message.payload) {
        Status st = json::decode(std::string_view(), record);
        return Error{st.ok() ? std::string("empty payload") : st.message()};
    }
    auto payload = json::fromParsed(*message.payload);
    if (!payload) return Error{payload.error()};
    if (Status st = json::decode(*payload, record); !st.ok()) return Error{st.message()};
    return record;
}

// Decodes the payload and runs f with the record; a payload that does not decode answers false
// with the decoder's error, and f is not called.
template <class P, class F>
shell::HandlerResult withPayload(const shell::Message& message, F&& f) {
    auto record = decodePayload<P>(message);
    if (!record) return encodedAnswer("false", Status::Fail(record.error()));
    return f(*record);
}

}  // namespace tovi::core

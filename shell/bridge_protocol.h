// What travels between the page-side bridge and the shell.
//   page -> shell: the binding's text {"id": n, "cb": bool, "message": {...}} or, for the file
//                  dialogs, {"id": n, "cb": true, "dialog": "open"|"save", "options": {...}};
//   shell -> page: an expression calling __toviDeliver({"kind": "answer"|"message", ...}).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/result.h"
#include "shell/shell.h"

namespace tovi::shell {

struct PageEnvelope {
    std::int64_t id = 0;
    bool wantsAnswer = false;
    nlohmann::json message;           // undecoded; see decodeMessage
    std::string dialog;               // "open" or "save" for a file dialog request, else empty
    nlohmann::json dialogOptions;
};

// How deeply the binding's text may nest: the envelope and the message around a payload as
// deep as the core decodes.
inline constexpr int kMaxEnvelopeDepth = tovi::json::kMaxDepth + 2;

// The binding's text; fails only for text our bridge never sends: not JSON, not an object, or
// nested deeper than kMaxEnvelopeDepth (refused while parsing, so nothing deep is ever built).
Result<PageEnvelope> parseEnvelope(std::string_view text);

// What identifies a request: its id and whether the page waits for an answer. The bridge sends
// them first, so they can be read from text that is not JSON further on (a lone surrogate, a
// raw control character), or nested too deeply to decode.
struct EnvelopeHead {
    std::int64_t id = 0;
    bool wantsAnswer = false;
};

// The head of the binding's text as far as it can be read: the top-level "id" (an integer) and
// "cb" (true) found before anything unreadable; none when the text is not a JSON object or
// holds no id. Reads any depth without building anything.
std::optional<EnvelopeHead> readEnvelopeHead(std::string_view text);

// The page's message as {name, payload}: an object (or null) whose "name" is text when given.
// An absent "payload" stays absent.
Result<Message> decodeMessage(const nlohmann::json& message);

// How a message shows in log lines: {Name:<name> Payload:<raw JSON>}.
std::string describeMessage(const Message& message);

// The answer for a page that asked for one: none, or {"name", "payload"} as the handler's
// result says.
std::optional<nlohmann::json> answerMessage(const Message& request, const HandlerResult& result);

// The same answer as JSON text, carrying an encoded result byte for byte.
std::optional<std::string> answerMessageText(const Message& request, const HandlerResult& result);

// Expressions evaluated in the page.
std::string answerExpression(std::int64_t id, const std::optional<nlohmann::json>& message);
std::string answerExpressionText(std::int64_t id, const std::optional<std::string>& messageText);
std::string pushExpression(const std::string& name, const std::optional<nlohmann::json>& payload);
std::string pushExpressionText(const std::string& name, const EncodedJson& payload);

// The encoded text when it is one valid JSON value, else "null": only JSON ever reaches the
// page's script.
std::string checkedJsonText(const EncodedJson& payload);

// JSON text safe for any input (invalid UTF-8 replaced).
std::string dumpJson(const nlohmann::json& value);

}  // namespace tovi::shell

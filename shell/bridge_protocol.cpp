#include "shell/bridge_protocol.h"

#include <cctype>

namespace tovi::shell {

using nlohmann::json;

std::string dumpJson(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<PageEnvelope> parseEnvelope(std::string_view text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Error{"the bridge's envelope is not a JSON object"};
    PageEnvelope env;
    const auto id = doc.find("id");
    if (id != doc.end() && id->is_number_integer()) env.id = id->get<std::int64_t>();
    const auto cb = doc.find("cb");
    env.wantsAnswer = cb != doc.end() && cb->is_boolean() && cb->get<bool>();
    const auto dialog = doc.find("dialog");
    if (dialog != doc.end()) {
        if (!dialog->is_string()) return Error{"the bridge's dialog request is not text"};
        env.dialog = dialog->get<std::string>();
        const auto options = doc.find("options");
        env.dialogOptions = options != doc.end() && options->is_object() ? *options : json::object();
        return env;
    }
    const auto message = doc.find("message");
    env.message = message != doc.end() ? *message : json();
    return env;
}

Result<Message> decodeMessage(const json& message) {
    Message out;
    if (message.is_null()) return out;
    if (!message.is_object()) {
        return Error{"json: cannot unmarshal " + std::string(message.type_name()) + " into a message"};
    }
    for (const auto& [key, value] : message.items()) {
        // Keys match without regard to letter case, as the page's JSON always did.
        std::string k = key;
        for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (k == "name") {
            if (value.is_string()) {
                out.name = value.get<std::string>();
            } else if (!value.is_null()) {
                return Error{"json: cannot unmarshal " + std::string(value.type_name()) +
                             " into the field name of type string"};
            }
        } else if (k == "payload") {
            out.payload = value;
        }
    }
    return out;
}

std::string describeMessage(const Message& message) {
    return "{Name:" + message.name + " Payload:" + (message.payload ? dumpJson(*message.payload) : "") + "}";
}

std::optional<json> answerMessage(const Message& request, const HandlerResult& result) {
    if (!result.result) return std::nullopt;
    return json{{"name", result.error.ok() ? request.name + ".callback" : "error"}, {"payload", *result.result}};
}

std::string answerExpression(std::int64_t id, const std::optional<json>& message) {
    json delivery{{"kind", "answer"}, {"id", id}};
    if (message) delivery["message"] = *message;
    return "window.__toviDeliver&&window.__toviDeliver(" + dumpJson(delivery) + ")";
}

std::string pushExpression(const std::string& name, const std::optional<json>& payload) {
    json message{{"name", name}};
    if (payload) message["payload"] = *payload;
    const json delivery{{"kind", "message"}, {"message", message}};
    return "window.__toviDeliver&&window.__toviDeliver(" + dumpJson(delivery) + ")";
}

}  // namespace tovi::shell

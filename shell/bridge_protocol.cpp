#include "shell/bridge_protocol.h"

#include <cctype>
#include <limits>

#include "shell/bounded_json.h"

namespace tovi::shell {

using nlohmann::json;

std::string dumpJson(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<PageEnvelope> parseEnvelope(std::string_view text) {
    auto parsed = parseBoundedJson(text, kMaxEnvelopeDepth);
    if (!parsed) return Error{parsed.error()};
    json& doc = parsed.value();
    if (!doc.is_object()) return Error{"the bridge's envelope is not a JSON object"};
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
        env.dialogOptions = options != doc.end() && options->is_object() ? std::move(*options) : json::object();
        return env;
    }
    const auto message = doc.find("message");
    env.message = message != doc.end() ? std::move(*message) : json();
    return env;
}

namespace {

// Follows the parse without building anything, noting the top-level "id" and "cb".
class HeadReader final : public nlohmann::json_sax<json> {
public:
    std::optional<std::int64_t> id;
    bool wantsAnswer = false;
    bool object = false;

    bool null() override { return true; }
    bool boolean(bool v) override {
        if (atTop("cb")) wantsAnswer = v;
        return true;
    }
    bool number_integer(number_integer_t v) override {
        if (atTop("id")) id = v;
        return true;
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (atTop("id") && v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            id = static_cast<std::int64_t>(v);
        }
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        if (depth_ == 0) object = true;
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool atTop(const char* name) const { return object && depth_ == 1 && key_ == name; }
    bool close() {
        --depth_;
        return true;
    }

    long depth_ = 0;
    std::string key_;
};

}  // namespace

std::optional<EnvelopeHead> readEnvelopeHead(std::string_view text) {
    HeadReader reader;
    try {
        (void)json::sax_parse(text, &reader);
    } catch (const std::exception&) {
        // Only allocation failure: what was read so far still counts.
    }
    if (!reader.object || !reader.id) return std::nullopt;
    return EnvelopeHead{*reader.id, reader.wantsAnswer};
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

namespace {

std::string answerName(const Message& request, const HandlerResult& result) {
    return result.error.ok() ? request.name + ".callback" : "error";
}

}  // namespace

std::string checkedJsonText(const EncodedJson& payload) {
    return json::accept(payload.text) ? payload.text : std::string("null");
}

std::optional<json> answerMessage(const Message& request, const HandlerResult& result) {
    if (result.encoded) {
        json payload = json::parse(checkedJsonText(*result.encoded), nullptr, false);
        return json{{"name", answerName(request, result)}, {"payload", payload}};
    }
    if (!result.result) return std::nullopt;
    return json{{"name", answerName(request, result)}, {"payload", *result.result}};
}

std::optional<std::string> answerMessageText(const Message& request, const HandlerResult& result) {
    if (!result.encoded) {
        auto message = answerMessage(request, result);
        if (!message) return std::nullopt;
        return dumpJson(*message);
    }
    return "{\"name\":" + dumpJson(json(answerName(request, result))) +
           ",\"payload\":" + checkedJsonText(*result.encoded) + "}";
}

std::string answerExpressionText(std::int64_t id, const std::optional<std::string>& messageText) {
    std::string delivery = "{\"kind\":\"answer\",\"id\":" + std::to_string(id);
    if (messageText) delivery += ",\"message\":" + *messageText;
    delivery += "}";
    return "window.__toviDeliver&&window.__toviDeliver(" + delivery + ")";
}

std::string pushExpressionText(const std::string& name, const EncodedJson& payload) {
    const std::string message =
        "{\"name\":" + dumpJson(json(name)) + ",\"payload\":" + checkedJsonText(payload) + "}";
    return "window.__toviDeliver&&window.__toviDeliver({\"kind\":\"message\",\"message\":" +
           message + "})";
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

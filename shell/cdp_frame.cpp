#include "shell/cdp_frame.h"

#include <limits>

#include "shell/bounded_json.h"
#include "shell/cdp_fields.h"

namespace tovi::shell {

using nlohmann::json;

std::optional<std::string> FrameReader::next() {
    if (nulOwed_ && !buffer_.empty()) {
        if (buffer_.front() == '\0') buffer_.erase(0, 1);
        nulOwed_ = false;
    }
    for (; scanned_ < buffer_.size(); ++scanned_) {
        const char c = buffer_[scanned_];
        std::size_t end = std::string::npos;
        if (c == '\0') {
            end = scanned_;
        } else if (inString_) {
            if (escaped_) escaped_ = false;
            else if (c == '\\') escaped_ = true;
            else if (c == '"') inString_ = false;
        } else if (c == '"') {
            inString_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if ((c == '}' || c == ']') && depth_ > 0 && --depth_ == 0) {
            end = scanned_ + 1;
            nulOwed_ = true;
        }
        if (end == std::string::npos) continue;
        std::string message = buffer_.substr(0, end);
        buffer_.erase(0, nulOwed_ ? end : end + 1);
        if (nulOwed_ && !buffer_.empty()) {
            if (buffer_.front() == '\0') buffer_.erase(0, 1);
            nulOwed_ = false;
        }
        scanned_ = 0;
        depth_ = 0;
        inString_ = escaped_ = false;
        return message;
    }
    return std::nullopt;
}

Result<CdpFrame> decodeCdpFrame(std::string_view text) {
    auto parsed = parseBoundedJson(text, kMaxFrameDepth);
    if (!parsed) return Error{parsed.error()};
    json& doc = parsed.value();
    if (!doc.is_object()) return Error{"the frame is " + std::string(doc.type_name()) + ", not an object"};

    CdpFrame out;
    FrameFields top(doc);
    if (doc.contains("id")) {
        const std::int64_t id = top.integer("id", 0, std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max());
        if (!top.ok()) return Error{top.error()};
        out.id = id;
        const std::string message = top.object("error").text("message", "failed");
        (void)top.object("result");  // checks the type
        if (!top.ok()) {
            out.malformed = true;
            out.error = "malformed answer: " + top.error();
        } else if (doc.contains("error")) {
            out.error = message;
        } else if (const auto it = doc.find("result"); it != doc.end()) {
            out.result = std::move(*it);
        } else {
            out.result = json::object();
        }
        return out;
    }
    out.event.method = top.text("method");
    out.event.sessionId = top.text("sessionId");
    (void)top.object("params");  // checks the type
    if (!top.ok()) return Error{top.error()};
    if (out.event.method.empty()) return Error{"the frame is neither an answer nor an event"};
    if (const auto it = doc.find("params"); it != doc.end()) out.event.params = std::move(*it);
    else out.event.params = json::object();
    return out;
}

}  // namespace tovi::shell

// Framing of the DevTools pipe: every message is one JSON text followed by a NUL byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tovi::shell {

// Collects bytes as they come off the pipe and hands out whole messages. A message that is a
// JSON object or array is whole at its closing bracket: the browser writes the NUL after it in
// a write of its own, which may come a while later, and an answer must not wait for it. The NUL
// that then follows is dropped.
class FrameReader {
public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole message, without its NUL; none until one is complete.
    std::optional<std::string> next();

private:
    std::string buffer_;
    std::size_t scanned_ = 0;   // bytes of the message under way looked at so far
    int depth_ = 0;             // brackets open in it
    bool inString_ = false;
    bool escaped_ = false;
    bool nulOwed_ = false;      // a message ended at its bracket; its NUL is still to come
};

// The message as it goes on the pipe.
inline std::string frame(std::string_view json) {
    std::string out(json);
    out.push_back('\0');
    return out;
}

// How deeply a frame from the browser may nest; what it sends us nests a few levels.
inline constexpr int kMaxFrameDepth = 256;

struct CdpEvent {
    std::string method;
    nlohmann::json params;   // always an object
    std::string sessionId;   // empty for the browser's own events
};

// One message from the browser: the answer to a command (`id` set) or an event.
struct CdpFrame {
    std::optional<std::int64_t> id;
    nlohmann::json result;              // answer: the result, always an object
    std::optional<std::string> error;   // answer: the browser's error text, or why the answer is malformed
    bool malformed = false;             // answer: its fields had the wrong types (see error)
    CdpEvent event;                     // no id: the event
};

// Decodes one frame's text, checking the type of every field read. Text that is no frame at
// all (not JSON, too deep, neither answer nor event, an event with fields of the wrong type, an
// id that is not an integer) gives an error. An answer with a readable id but malformed
// fields is still an answer, so its caller is released: `malformed` with the reason in
// `error`. Never throws.
Result<CdpFrame> decodeCdpFrame(std::string_view text);

}  // namespace tovi::shell

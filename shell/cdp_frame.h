// Framing of the DevTools pipe: every message is one JSON text followed by a NUL byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovi::shell {

// Collects bytes as they come off the pipe and hands out whole messages.
class FrameReader {
public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole message, without its NUL; none until one is complete.
    std::optional<std::string> next();

private:
    std::string buffer_;
    std::size_t scanned_ = 0;
};

// The message as it goes on the pipe.
inline std::string frame(std::string_view json) {
    std::string out(json);
    out.push_back('\0');
    return out;
}

}  // namespace tovi::shell

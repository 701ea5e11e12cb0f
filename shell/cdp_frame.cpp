#include "shell/cdp_frame.h"

namespace tovi::shell {

std::optional<std::string> FrameReader::next() {
    const std::size_t end = buffer_.find('\0', scanned_);
    if (end == std::string::npos) {
        scanned_ = buffer_.size();
        return std::nullopt;
    }
    std::string message = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    scanned_ = 0;
    return message;
}

}  // namespace tovi::shell

#include "driver/exchange.h"

#include <algorithm>

namespace tovi::driver::exchange {

namespace {
// A device that keeps pushing reports must not hold an exchange forever: after this many
// drained reports the attempt goes ahead anyway (its echo check still guards the answer).
constexpr int kDrainLimit = 64;
}  // namespace

std::vector<std::uint8_t> Bytes::slice(std::size_t at, std::size_t n) const {
    if (at >= d_.size()) return {};
    n = std::min(n, d_.size() - at);
    return {d_.begin() + static_cast<std::ptrdiff_t>(at),
            d_.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

Request::Request(const Family& family, const Command& command)
    : family_(&family), command_(command), buf_(family.requestLength, 0) {
    if (family.headerLength > family.header.size() || family.codeAt() >= buf_.size()) {
        valid_ = false;
        return;
    }
    for (std::size_t i = 0; i < family.headerLength; ++i) buf_[i] = family.header[i];
    buf_[family.codeAt()] = command.code;
}

Request& Request::u8(std::size_t at, std::uint8_t v) {
    if (at < family_->paramsAt() || at >= buf_.size()) {
        valid_ = false;
    } else {
        buf_[at] = v;
    }
    return *this;
}

Request& Request::le16(std::size_t at, std::uint16_t v) {
    u8(at, static_cast<std::uint8_t>(v & 0xFF));
    return u8(at + 1, static_cast<std::uint8_t>(v >> 8));
}

Request& Request::bytes(std::size_t at, std::span<const std::uint8_t> data) {
    if (at < family_->paramsAt() || at > buf_.size() || data.size() > buf_.size() - at) {
        valid_ = false;
    } else {
        std::copy(data.begin(), data.end(), buf_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return *this;
}

bool accepts(const Family& family, const Command& command, std::span<const std::uint8_t> request,
             std::span<const std::uint8_t> reply) {
    const std::size_t k = command.echo;
    if (family.echoFrom > request.size() || k > request.size() - family.echoFrom) return false;
    if (k > reply.size()) return false;
    if (!std::equal(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(k),
                    request.begin() + static_cast<std::ptrdiff_t>(family.echoFrom))) {
        return false;
    }
    if (command.status >= 0) {
        const auto s = static_cast<std::size_t>(command.status);
        if (s >= reply.size() || reply[s] != 1) return false;
    }
    return true;
}

bool drain(HidDevice& device) {
    std::array<std::uint8_t, 64> scratch{};
    for (int i = 0; i < kDrainLimit; ++i) {
        auto n = device.readTimeout(scratch, 0);
        if (!n) return false;
        if (*n == 0) return true;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> transact(HidDevice& device, const Request& request) {
    if (!request.valid()) return std::nullopt;
    const Family& family = request.family();
    const Command& command = request.command();
    const auto req = request.data();

    if (command.writeOnly) {
        for (int attempt = 0; attempt < family.attempts; ++attempt) {
            if (device.write(req)) return std::vector<std::uint8_t>{};
        }
        return std::nullopt;
    }

    std::vector<std::uint8_t> reply(family.replyLength);
    for (int attempt = 0; attempt < family.attempts; ++attempt) {
        if (!drain(device)) continue;
        if (!device.write(req)) continue;
        std::fill(reply.begin(), reply.end(), 0);
        auto n = device.readTimeout(reply, family.readTimeoutMs);
        if (!n) continue;
        // A time-out leaves the buffer zero, which never echoes a request.
        if (accepts(family, command, req, reply)) return reply;
    }
    return std::nullopt;
}

}  // namespace tovi::driver::exchange

// The command exchange every device family uses: one output report per command, one input
// report per attempt, a bounded number of attempts. A family states its framing, lengths,
// attempts and time-out once (Family); each command states its code, how many leading reply
// bytes must echo the request and which reply byte is its status (Command). Nothing here
// produces error text: a command either yields its accepted reply or nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/hid.h"

namespace tovi::driver::exchange {

// What a family fixes for every one of its commands.
struct Family {
    // Bytes written before the command code; the first is the report ID. Most families send
    // only their report ID; the boot loader sends report ID 0 and then its frame byte.
    std::array<std::uint8_t, 2> header{};
    std::size_t headerLength = 1;
    std::size_t requestLength = 32;
    std::size_t replyLength = 32;
    int attempts = 3;
    int readTimeoutMs = 100;
    // The request byte that reply byte 0 is compared with (1 when replies carry no report ID
    // byte of their own, as the boot loader's).
    std::size_t echoFrom = 0;

    // Where the command code goes, and where parameters start.
    constexpr std::size_t codeAt() const { return headerLength; }
    constexpr std::size_t paramsAt() const { return headerLength + 1; }
};

// One command's reply rule.
struct Command {
    std::uint8_t code = 0;
    // k: reply bytes 0..k-1 must equal the request's bytes echoFrom..echoFrom+k-1.
    std::size_t echo = 2;
    // The reply byte that must read 1, or -1 when the command has none.
    int status = -1;
    // Written only (the resets): succeeds at the first write that succeeds; nothing is read.
    bool writeOnly = false;

    constexpr Command withEcho(std::size_t k) const {
        Command c = *this;
        c.echo = k;
        return c;
    }
};

// Bounds-checked little/big-endian reads of a report; a read past the end gives 0, so a
// decoder that checked the length once can never index out of range.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> data) : d_(data) {}
    std::size_t size() const { return d_.size(); }
    std::uint8_t u8(std::size_t at) const { return at < d_.size() ? d_[at] : 0; }
    std::uint16_t le16(std::size_t at) const {
        return static_cast<std::uint16_t>(u8(at) | (u8(at + 1) << 8));
    }
    std::uint32_t le32(std::size_t at) const {
        return static_cast<std::uint32_t>(le16(at)) | (static_cast<std::uint32_t>(le16(at + 2)) << 16);
    }
    std::uint16_t be16(std::size_t at) const {
        return static_cast<std::uint16_t>((u8(at) << 8) | u8(at + 1));
    }
    std::uint32_t be32(std::size_t at) const {
        return (static_cast<std::uint32_t>(be16(at)) << 16) | be16(at + 2);
    }
    // Up to n bytes from at (fewer when the report is shorter).
    std::vector<std::uint8_t> slice(std::size_t at, std::size_t n) const;

private:
    std::span<const std::uint8_t> d_;
};

// A request, built once and resent unchanged on every attempt. Parameters are placed by
// their absolute byte position in the report. Placing anything past the end marks the
// request invalid; an invalid request is never sent.
class Request {
public:
    Request(const Family& family, const Command& command);

    Request& u8(std::size_t at, std::uint8_t v);
    Request& le16(std::size_t at, std::uint16_t v);
    Request& bytes(std::size_t at, std::span<const std::uint8_t> data);

    bool valid() const { return valid_; }
    const Family& family() const { return *family_; }
    const Command& command() const { return command_; }
    std::span<const std::uint8_t> data() const { return buf_; }

private:
    const Family* family_;
    Command command_;
    std::vector<std::uint8_t> buf_;
    bool valid_ = true;
};

// The acceptance rule: the reply's leading bytes echo the request and, where the command has
// a status byte, it reads 1. Pure, so the rule can be checked against byte tables.
bool accepts(const Family& family, const Command& command, std::span<const std::uint8_t> request,
             std::span<const std::uint8_t> reply);

// Reads and drops every input report already waiting (zero time-out reads), so that a late
// reply or a report the device sent on its own is never taken for the answer. False on a
// read error.
bool drain(HidDevice& device);

// One exchange: up to the family's attempts; before each, input already waiting is drained;
// each reply is read into a fresh zeroed buffer. The accepted reply (replyLength bytes), or
// nothing when every attempt failed. Write-only commands answer an empty reply on success.
std::optional<std::vector<std::uint8_t>> transact(HidDevice& device, const Request& request);

// transact() for commands that answer only true or false.
inline bool exchangeOk(HidDevice& device, const Request& request) {
    return transact(device, request).has_value();
}

}  // namespace tovi::driver::exchange

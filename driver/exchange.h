// The command exchange every device family uses: one output report per command, a bounded
// number of attempts, each waiting up to the family's time-out for a reply that meets the
// command's rule. A family states how its reports are framed, their lengths, its attempts and
// time-out once (Framing); each command states its code, how many leading reply bytes must
// echo the request and which reply byte is its status (Command). Nothing here produces error text: a command either
// yields its accepted reply or nothing.
//
// Where the reply comes from: a device whose reader thread runs lets that reader be the only
// one that reads its input, on a handle of its own; the reader offers every report to the
// command in flight (Mailbox), which takes the first that meets its rule, and hands all others
// to the family's report handler. A device without a running reader (a probe, the boot loader)
// is read by the command itself, on the handle it writes.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "driver/hid.h"

namespace tovi::driver::exchange {

// How a family frames every one of its commands: header, lengths, attempts and time-out.
struct Framing {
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
    // Its reply is waited for but need not come (ZA-9R's reset): a time-out counts as done, and
    // only a failed write or read fails it. Reports that do not meet the rule are not taken.
    bool replyOptional = false;

    constexpr Command withEcho(std::size_t k) const {
        Command c = *this;
        c.echo = k;
        return c;
    }
};

// A field of `width` bits from bit `shift` of report byte `at`. A field is declared once, and
// the builder that places it and the decoder that reads it both go by that declaration.
struct BitField {
    std::size_t at;
    unsigned shift;
    unsigned width;

    // The largest value the field holds.
    constexpr std::uint32_t max() const { return (1u << width) - 1; }
    // The same field `n` bytes further on (a field repeated per slot).
    constexpr BitField plus(std::size_t n) const { return {at + n, shift, width}; }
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
    std::uint32_t bits(const BitField& f) const { return (u8(f.at) >> f.shift) & f.max(); }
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
    Request(const Framing& framing, const Command& command);

    Request& u8(std::size_t at, std::uint8_t v);
    Request& le16(std::size_t at, std::uint16_t v);
    Request& bytes(std::size_t at, std::span<const std::uint8_t> data);
    // Places v, cut to the field's width, beside what its byte already holds.
    Request& bits(const BitField& f, std::uint32_t v);
    // Sets the bits of `mask` in byte `at`, keeping the others.
    Request& flags(std::size_t at, std::uint8_t mask);

    bool valid() const { return valid_; }
    const Framing& framing() const { return *framing_; }
    const Command& command() const { return command_; }
    std::span<const std::uint8_t> data() const { return buf_; }

private:
    // The byte at `at`, or null (and the request marked invalid) outside the parameters.
    std::uint8_t* slot(std::size_t at);

    const Framing* framing_;
    Command command_;
    std::vector<std::uint8_t> buf_;
    bool valid_ = true;
};

// A record's field and the bits that carry it; a list of them states a record's layout once
// for its builder, its decoder and its check.
template <class R, class M>
struct RecordBits {
    BitField bits;
    M R::*member;
};

template <class R, class M, std::size_t N>
Request& placeFields(Request& req, const RecordBits<R, M> (&fields)[N], const R& record) {
    for (const auto& f : fields) req.bits(f.bits, record.*f.member);
    return req;
}

template <class R, class M, std::size_t N>
void readFields(const Bytes& report, const RecordBits<R, M> (&fields)[N], R& record) {
    for (const auto& f : fields) record.*f.member = static_cast<M>(report.bits(f.bits));
}

// Whether each field's value fits its bits (cut to its width, it would be stored otherwise).
template <class R, class M, std::size_t N>
bool fieldsFit(const RecordBits<R, M> (&fields)[N], const R& record) {
    for (const auto& f : fields)
        if (static_cast<std::uint32_t>(record.*f.member) > f.bits.max()) return false;
    return true;
}

// The acceptance rule: the reply's leading bytes echo the request and, where the command has
// a status byte, it reads 1. Pure, so the rule can be checked against byte tables.
bool accepts(const Framing& framing, const Command& command, std::span<const std::uint8_t> request,
             std::span<const std::uint8_t> reply);

// The hand-over between a device's reader thread and the one command in flight on that
// device (the device lock lets only one command wait at a time).
class Mailbox {
public:
    // The reader side. While a reader runs, commands wait for it; once it has ended they read
    // for themselves again, and a command waiting at that moment gives up its attempt.
    void readerStarted();
    void readerEnded();
    bool readerRuns();
    // Offers one received report to the waiting command: true when its rule took it; false
    // when no command waits or the rule refuses it (the report is the family's, then).
    bool offer(std::span<const std::uint8_t> report);
    // One read of the reader: it begins, returns (called as soon as hidapi returns), and is
    // done once its report (if any) was offered and handed on. readBegins answers whether the
    // read is an idle one: no command waits, so it may wait long for a report.
    bool readBegins();
    void readReturned();
    void readDone();

    // A command's wait for its reply, registered before its request is written so that a
    // reply cannot slip past it; withdrawn when it ends.
    class Expectation {
    public:
        Expectation(Mailbox& mailbox, const Request& request);
        ~Expectation();
        Expectation(const Expectation&) = delete;
        Expectation& operator=(const Expectation&) = delete;
        // Whether a reader hands the replies over (false: the command reads for itself).
        bool routed();
        // The first report that met the rule, within `timeout`; nothing after it, or when the
        // reader ended meanwhile. A time-out counts only once a read that listened since the
        // wait began is done, and no read that has returned is still being handed over (its
        // report may be the reply): a reader kept from reading (its thread did not get to run
        // on a loaded machine) has not seen the input yet, so the wait goes on, up to
        // kStallLimit.
        // While a command waits, the reader reads in slices no longer than a time-out. An idle
        // read in progress when the wait begins may be long; it wakes as soon as a report comes,
        // so once it has not returned for a second time-out, nothing came for the command.
        std::optional<std::vector<std::uint8_t>> await(std::chrono::milliseconds timeout);

        static constexpr std::chrono::milliseconds kStallLimit{2000};

    private:
        Mailbox& mailbox_;
    };

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool reader_ = false;
    std::uint64_t begun_ = 0;                        // reads the reader has begun
    bool reading_ = false;                           // one of them has not returned yet
    bool idleRead_ = false;                          // that one began with no command waiting
    std::uint64_t done_ = 0;                         // the last read that is done
    const Request* waiting_ = nullptr;               // the rule of the command in flight
    std::optional<std::vector<std::uint8_t>> taken_;  // the report it took, until it collects it
};

// Where a command goes: an open handle, and the mailbox of the device's reader when the device
// has one. A bare handle converts to a Port that is read directly.
class Port {
public:
    Port(HidDevice& device) : device_(&device) {}  // NOLINT(google-explicit-constructor)
    Port(HidDevice& device, Mailbox& mailbox) : device_(&device), mailbox_(&mailbox) {}
    HidDevice& device() const { return *device_; }
    Mailbox* mailbox() const { return mailbox_; }

private:
    HidDevice* device_;
    Mailbox* mailbox_ = nullptr;
};

// Reads and drops every input report already waiting (zero time-out reads), so that a late
// reply or a report the device sent on its own is never taken for the answer. False on a
// read error. Only for a handle no reader reads.
bool drain(HidDevice& device);

// One exchange: up to the family's attempts. Each attempt writes the request and waits up to
// the family's time-out for a reply: through the reader, the first report that meets the rule
// (reports that do not are the family's); read directly, one report into a fresh zeroed
// buffer after the input already waiting was drained. The accepted reply (replyLength bytes),
// or nothing when every attempt failed. Write-only commands, and commands whose reply is
// optional when none met the rule, answer an empty reply on success.
std::optional<std::vector<std::uint8_t>> transact(Port port, const Request& request);

// transact() for commands that answer only true or false.
inline bool exchangeOk(Port port, const Request& request) {
    return transact(port, request).has_value();
}

}  // namespace tovi::driver::exchange

/*
 * Builds requests with bounds checks, applies the reply rule, and runs each exchange. A command
 * either reads its own handle or waits on the Mailbox that the device's reader thread feeds.
 * transact first checks that the request is valid, then sends write-only commands directly.
 * Otherwise it registers one Expectation for the whole exchange. At each attempt it picks
 * awaitReply while a reader runs, else readDirectly. The reader's calls (readBegins, readReturned,
 * offer, readDone, readerEnded) and await share the Mailbox fields under mu_. offer, readDone and
 * readerEnded wake the waiter through cv_.
 */
#include "driver/exchange.h"

#include <algorithm>
#include <utility>

namespace tovi::driver::exchange {

namespace {
// A device that keeps pushing reports must not hold an exchange forever: after this many
// drained reports the attempt goes ahead anyway (its echo check still guards the answer).
constexpr int kDrainLimit = 64;
}  // namespace

// Never reads past the end. For a 10-byte report, slice(8, 5) cuts n to 2 and returns bytes 8 and
// 9. slice(10, 1) returns an empty vector.
std::vector<std::uint8_t> Bytes::slice(std::size_t at, std::size_t n) const {
    if (at >= d_.size()) return {};
    n = std::min(n, d_.size() - at);
    return {d_.begin() + static_cast<std::ptrdiff_t>(at),
            d_.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

// The buffer starts zeroed to requestLength, so parameters that are never placed are sent as 0.
// The request is invalid if the header is longer than the 2-byte array, or if the code byte would
// fall outside the buffer (e.g. requestLength 1 with headerLength 1).
Request::Request(const Framing& framing, const Command& command)
    : framing_(&framing), command_(command), buf_(framing.requestLength, 0) {
    if (framing.headerLength > framing.header.size() || framing.codeAt() >= buf_.size()) {
        valid_ = false;
        return;
    }
    for (std::size_t i = 0; i < framing.headerLength; ++i) buf_[i] = framing.header[i];
    buf_[framing.codeAt()] = command.code;
}

// Header and code bytes are refused too. With headerLength 1, paramsAt is 2, so u8(1, x) marks the
// request invalid.
std::uint8_t* Request::slot(std::size_t at) {
    if (at < framing_->paramsAt() || at >= buf_.size()) {
        valid_ = false;
        return nullptr;
    }
    return &buf_[at];
}

Request& Request::u8(std::size_t at, std::uint8_t v) {
    if (auto* b = slot(at)) *b = v;
    return *this;
}

// Low byte first: 0x1234 at 4 puts 0x34 in byte 4 and 0x12 in byte 5. If only byte 5 is out of
// range, byte 4 is still written, but the request becomes invalid.
Request& Request::le16(std::size_t at, std::uint16_t v) {
    u8(at, static_cast<std::uint8_t>(v & 0xFF));
    return u8(at + 1, static_cast<std::uint8_t>(v >> 8));
}

// The value is cut to the width, then ORed in. Bits already set stay set. For at 3, shift 4, width
// 2, v=7: 7&3=3, so 0x30 is ORed into byte 3.
Request& Request::bits(const BitField& f, std::uint32_t v) {
    return flags(f.at, static_cast<std::uint8_t>((v & f.max()) << f.shift));
}

Request& Request::flags(std::size_t at, std::uint8_t mask) {
    if (auto* b = slot(at)) *b |= mask;
    return *this;
}

Request& Request::bytes(std::size_t at, std::span<const std::uint8_t> data) {
    // The size test subtracts only after checking at <= size, so it cannot wrap. An empty span at
    // the very end is accepted. The copy is all or nothing.
    if (at < framing_->paramsAt() || at > buf_.size() || data.size() > buf_.size() - at) {
        valid_ = false;
    } else {
        std::copy(data.begin(), data.end(), buf_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return *this;
}

bool accepts(const Framing& framing, const Command& command, std::span<const std::uint8_t> request,
             std::span<const std::uint8_t> reply) {
    const std::size_t k = command.echo;
    // Both bounds are written as subtractions so they cannot wrap. With echoFrom 0 and echo 2,
    // reply bytes 0 and 1 must match the report ID and the command code.
    if (framing.echoFrom > request.size() || k > request.size() - framing.echoFrom) return false;
    if (k > reply.size()) return false;
    if (!std::equal(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(k),
                    request.begin() + static_cast<std::ptrdiff_t>(framing.echoFrom))) {
        return false;
    }
    if (command.status >= 0) {
        const auto s = static_cast<std::size_t>(command.status);
        if (s >= reply.size() || reply[s] != 1) return false;
    }
    return true;
}

void Mailbox::readerStarted() {
    std::lock_guard g(mu_);
    reader_ = true;
}

// Notifies after unlocking. A waiting await then sees over() true and gives up the attempt.
void Mailbox::readerEnded() {
    {
        std::lock_guard g(mu_);
        reader_ = false;
    }
    cv_.notify_all();
}

bool Mailbox::readerRuns() {
    std::lock_guard g(mu_);
    return reader_;
}

bool Mailbox::offer(std::span<const std::uint8_t> report) {
    {
        std::lock_guard g(mu_);
        // Once one report is taken, later ones go to the family, so the first report that meets
        // the rule wins.
        if (!waiting_ || taken_) return false;
        const Request& r = *waiting_;
        if (!accepts(r.framing(), r.command(), r.data(), report)) return false;
        taken_.emplace(report.begin(), report.end());
        // The taken report is padded with zeros or cut to replyLength.
        taken_->resize(r.framing().replyLength, 0);
    }
    cv_.notify_all();
    return true;
}

bool Mailbox::readBegins() {
    std::lock_guard g(mu_);
    ++begun_;
    reading_ = true;
    // Idle means no command was waiting when the read began.
    idleRead_ = waiting_ == nullptr;
    return idleRead_;
}

void Mailbox::readReturned() {
    std::lock_guard g(mu_);
    reading_ = false;
}

void Mailbox::readDone() {
    {
        std::lock_guard g(mu_);
        // Reads run one at a time, so this marks every begun read as done.
        done_ = begun_;
    }
    cv_.notify_all();
}

// Stores the request's address, so the request must outlive the Expectation. A report left from an
// earlier wait is cleared.
Mailbox::Expectation::Expectation(Mailbox& mailbox, const Request& request) : mailbox_(mailbox) {
    std::lock_guard g(mailbox_.mu_);
    mailbox_.waiting_ = &request;
    mailbox_.taken_.reset();
}

// A report that was taken but never collected is dropped, so a later command never receives it.
Mailbox::Expectation::~Expectation() {
    std::lock_guard g(mailbox_.mu_);
    mailbox_.waiting_ = nullptr;
    mailbox_.taken_.reset();
}

bool Mailbox::Expectation::routed() { return mailbox_.readerRuns(); }

std::optional<std::vector<std::uint8_t>> Mailbox::Expectation::await(
    std::chrono::milliseconds timeout) {
    std::unique_lock g(mailbox_.mu_);
    Mailbox& m = mailbox_;
    // The first read that listens from now on: the one in progress, else the next.
    const std::uint64_t listening = m.begun_ + (m.reading_ ? 0 : 1);
    const auto over = [&] { return m.taken_ || !m.reader_; };
    // A read that has returned but whose report was not handed over yet.
    const auto handing = [&] { return !m.reading_ && m.done_ < m.begun_; };
    const auto heard = [&] { return over() || (m.done_ >= listening && !handing()); };
    const bool idleInProgress = m.reading_ && m.idleRead_;
    // Waits up to one time-out for a taken report or the reader's end. After that, an idle read
    // that began before the wait and is still in progress after a second time-out ends the wait.
    // Otherwise the wait goes on, up to kStallLimit, until a listening read is done. Whatever was
    // taken is collected, possibly nothing.
    if (!m.cv_.wait_for(g, timeout, over)) {
        // The idle read still waiting on the device a time-out later has had nothing to return.
        const auto stillIdle = [&] { return m.reading_ && m.begun_ == listening; };
        if (idleInProgress && !m.cv_.wait_for(g, timeout, heard) && stillIdle()) return std::nullopt;
        m.cv_.wait_for(g, kStallLimit, heard);
    }
    return std::exchange(m.taken_, std::nullopt);
}

bool drain(HidDevice& device) {
    std::array<std::uint8_t, 64> scratch{};
    for (int i = 0; i < kDrainLimit; ++i) {
        // A zero time-out returns 0 at once when nothing is waiting. At most kDrainLimit reports
        // are dropped.
        auto n = device.readTimeout(scratch, 0);
        if (!n) return false;
        if (*n == 0) return true;
    }
    return true;
}

namespace {

// One attempt on a handle no reader reads: drain, write, read one report.
std::optional<std::vector<std::uint8_t>> readDirectly(HidDevice& device, const Request& request) {
    const Framing& framing = request.framing();
    if (!drain(device)) return std::nullopt;
    if (!device.write(request.data())) return std::nullopt;
    // Because the buffer is fresh and zeroed, a reply left short by the time-out still fails the
    // echo.
    std::vector<std::uint8_t> reply(framing.replyLength, 0);
    auto n = device.readTimeout(reply, framing.readTimeoutMs);
    if (!n) return std::nullopt;
    // A time-out leaves the buffer zero, which never echoes a request.
    if (accepts(framing, request.command(), request.data(), reply)) return reply;
    // A reply that never met the rule still counts as done for an optional reply.
    if (request.command().replyOptional) return std::vector<std::uint8_t>{};
    return std::nullopt;
}

// One attempt whose reply the reader hands over.
std::optional<std::vector<std::uint8_t>> awaitReply(HidDevice& device, const Request& request,
                                                    Mailbox::Expectation& expected) {
    // Nothing is drained here, because only the reader reads this input.
    if (!device.write(request.data())) return std::nullopt;
    if (auto reply = expected.await(std::chrono::milliseconds(request.framing().readTimeoutMs))) {
        return reply;
    }
    // Nothing came in time; a reader that ended met a read error.
    if (request.command().replyOptional && expected.routed()) return std::vector<std::uint8_t>{};
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> transact(Port port, const Request& request) {
    if (!request.valid()) return std::nullopt;
    const Framing& framing = request.framing();
    HidDevice& device = port.device();

    // Nothing is read back. The first successful write ends the exchange, and each attempt only
    // retries a failed write.
    if (request.command().writeOnly) {
        for (int attempt = 0; attempt < framing.attempts; ++attempt) {
            if (device.write(request.data())) return std::vector<std::uint8_t>{};
        }
        return std::nullopt;
    }

    std::optional<Mailbox::Expectation> expected;
    // Registered once, before any write, so it spans every attempt. It is withdrawn when transact
    // returns.
    if (port.mailbox()) expected.emplace(*port.mailbox(), request);
    for (int attempt = 0; attempt < framing.attempts; ++attempt) {
        // Asked at every attempt: a reader that ended leaves the input to the command.
        auto reply = expected && expected->routed() ? awaitReply(device, request, *expected)
                                                    : readDirectly(device, request);
        if (reply) return reply;
    }
    return std::nullopt;
}

}  // namespace tovi::driver::exchange

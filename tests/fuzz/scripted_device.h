// A hostile device on the simulated bus: every report written to it goes to a real simulated
// firmware, and the next step of the fuzz input decides what becomes of the firmware's answer
// (kept, dropped, bytes changed, replaced by any bytes, preceded by a report nobody asked for,
// sent twice, cut or lengthened, or followed by the device leaving the bus). Once the input
// runs out the device answers as the firmware does, so every input drives whole operations.
// A device that only adds reports keeps every answer as the firmware gives it and only sends
// more around it (an unasked report before it, the answer twice): a host that waits for its
// replies in real time then never waits one out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/device.h"

namespace tovi::fuzz {

// The longest report a step makes up (the families' reports are 32 or 33 bytes).
inline constexpr std::size_t kMaxScriptedReport = 64;

template <class Firmware>
class ScriptedDevice : public hidsim::Device {
public:
    ScriptedDevice(hidsim::Identity identity, std::vector<hidsim::Collection> collections, Firmware firmware,
                   InputReader& script, bool onlyAddsReports = false)
        : Device(std::move(identity), std::move(collections)),
          firmware_(std::move(firmware)),
          script_(script),
          onlyAddsReports_(onlyAddsReports) {}

    std::string kind() const override { return "scripted"; }

protected:
    void onOutputReport(int collection, std::span<const std::uint8_t> report) override {
        auto answer = firmware_.handle(report);
        std::vector<std::uint8_t> bytes;
        int status = -1;
        if (answer) {
            bytes = std::move(answer->bytes);
            status = answer->statusByte;
        }
        bool send = answer.has_value();
        bool twice = false;
        bool leave = false;
        std::uint8_t step = script_.byte() % 8;
        if (onlyAddsReports_ && step != 4 && step != 5) step = 0;
        switch (step) {
            case 0:  // as the firmware answers
                break;
            case 1:
                send = false;
                break;
            case 2:
                if (!bytes.empty()) {
                    for (int n = script_.byte() % 4 + 1; n > 0; --n) {
                        const std::size_t at = script_.byte() % bytes.size();
                        bytes[at] = script_.byte();
                    }
                }
                break;
            case 3:
                bytes = script_.bytes(kMaxScriptedReport);
                send = true;
                break;
            case 4:
                push(collection, script_.bytes(kMaxScriptedReport));
                break;
            case 5:
                twice = true;
                break;
            case 6:
                bytes.resize(script_.byte() % (kMaxScriptedReport + 1));
                send = true;
                break;
            case 7:
                leave = true;
                break;
        }
        if (send) reply(collection, bytes, status);
        if (send && twice) reply(collection, bytes, status);
        if (leave) {
            if (hidsim::Bus* bus = attachedBus()) bus->unplugAfterQueued(name());
        }
    }

private:
    Firmware firmware_;
    InputReader& script_;
    const bool onlyAddsReports_;
};

}  // namespace tovi::fuzz

// Simulated wired mice in real time for the benchmarks: plugging them in at a given latency per
// report, the model list that matches them, the bare round trips of a device request (plain
// writes and reads on a handle of its own, no driver), and the threads of this process as
// /proc counts them.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/hid.h"
#include "driver/mouse_game/mouse_game_protocol.h"
#include "driver/model_match.h"
#include "driver/records.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"

namespace tovi::bench {

inline constexpr std::chrono::microseconds kOneMs{1000};

// `count` simulated mice named "m0", "m1", ... on a clean bus in real time.
inline void plugSimMice(int count, std::chrono::microseconds latency) {
    hidsim::bus().reset();
    hidsim::bus().setTimeScale(1.0);
    hidsim::bus().setLatency(latency);
    for (int i = 0; i < count; ++i) {
        std::string name = "m";  // (not "m" + ...: g++ 12 warns falsely on that at -O2)
        name += std::to_string(i);
        hidsim::bus().add(name, std::make_shared<hidsim::SimMouseGame>());
    }
}

// The one model the simulated mouse matches.
inline driver::ModelList simMouseModels() {
    const hidsim::mouse_game::Options o;
    return {std::make_shared<driver::Model>(
        driver::Model{"0x00710243", "Sim", "Mouse_Game", o.fwid, o.fwVersion})};
}

// The three requests the benchmarks time, and the command sequence each sends.
enum class Request { GetDPI = 0, SetDPI = 1, SetLEDEffect = 2 };

inline const char* requestName(Request r) {
    switch (r) {
        case Request::GetDPI: return "GetDPI";
        case Request::SetDPI: return "SetDPI";
        case Request::SetLEDEffect: return "SetLEDEffect";
    }
    return "";
}

inline std::vector<driver::DPI> benchDPIs() {
    std::vector<driver::DPI> out;
    for (std::uint8_t i = 0; i < 8; ++i) out.push_back({static_cast<std::uint8_t>(i + 1), 400 * (i + 1), i});
    return out;
}
inline std::vector<std::uint32_t> benchLevels() { return {0, 1, 2, 3}; }
inline driver::LEDEffect benchLED() { return {1, 0, 3, 2, 1, 0, 0}; }

inline std::vector<driver::exchange::Request> requestCommands(Request r) {
    using namespace driver::mouse_game;
    switch (r) {
        case Request::GetDPI: return {*buildGetDPIInfo(kDPIRead, std::nullopt)};
        case Request::SetDPI: {
            std::vector<std::uint8_t> values;
            for (const auto& d : benchDPIs()) values.push_back(d.Value);
            const std::vector<std::uint8_t> levels{0, 1, 2, 3};
            return {*buildGetDPIInfo(kDPIWrite, values), *buildSetDPILevels(levels)};
        }
        case Request::SetLEDEffect: return {buildSetLEDEffect(benchLED())};
    }
    return {};
}

// The request's commands as bare round trips (write, read) on a handle of its own on the
// first simulated mouse: the device's own latency and the bus, without the driver. Each
// reply also reaches the other handles open on the mouse, as hidraw gives every reader a copy:
// let the copies of one side's replies pass before timing the other.
class BareRoundTrips {
public:
    BareRoundTrips() {
        for (const auto& rec : driver::hid::enumerate(0x32C2, 0x0024)) {
            if (rec.UsagePage != hidsim::SimMouseGame::vendorUsagePage) continue;
            if (auto opened = driver::hid::open(rec)) handle_ = std::move(opened).value();
            break;
        }
    }
    // Seconds for `times` runs of the request's commands; none when the mouse does not answer.
    std::optional<double> run(Request r, int times) {
        if (!handle_) return std::nullopt;
        const auto commands = requestCommands(r);
        std::vector<std::uint8_t> reply(32);
        // Drop the copies of the driver's replies that came in since the last run.
        for (;;) {
            auto n = handle_->readTimeout(reply, 0);
            if (!n) return std::nullopt;
            if (*n == 0) break;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < times; ++i) {
            for (const auto& c : commands) {
                if (!handle_->write(c.data())) return std::nullopt;
                auto n = handle_->readTimeout(reply, 100);
                if (!n || *n == 0 || reply[1] != c.data()[1]) return std::nullopt;
            }
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::optional<driver::HidDevice> handle_;
};

// One thread of this process as /proc shows it: context switches (each a wake-up after it
// slept or was preempted) and CPU time.
struct ThreadSample {
    long tid = 0;
    long switches = 0;
    double cpuSeconds = 0;
};

inline std::vector<ThreadSample> sampleThreads() {
    std::vector<ThreadSample> out;
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ThreadSample s;
        s.tid = std::stol(entry.path().filename().string());
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                s.switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the command name, which ends with the last ')': state is field 3,
        // utime 14 and stime 15.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::vector<std::string> fields;
        for (std::string f; rest >> f;) fields.push_back(f);
        if (fields.size() > 12) s.cpuSeconds = (std::stod(fields[11]) + std::stod(fields[12])) * tick;
        out.push_back(s);
    }
    return out;
}

}  // namespace tovi::bench

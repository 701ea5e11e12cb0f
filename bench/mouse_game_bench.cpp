// The wired mouse's command exchange against the simulated mouse in real time:
//  - BM_DeviceRoundTrip: one bare write and read of the model command (the device's own
//    latency), against BM_Exchange: the same command through the exchange (drain, write,
//    read, echo check). Their ratio is the exchange's overhead; the goal is at most 1.05 at
//    1 ms per report. Argument: the bus latency per report in microseconds.
//  - BM_KeyImageWrite: a full 4096-byte key image in which every bank changed, and
//    BM_KeyImageUnchanged: the same image again (flash reads only). Counter "reports": the
//    output reports one write sends.
//  - BM_ConfigWrite/<reader>/<latency>: the device operation SetConfigData (a changed bank:
//    reads, erase, FIFO, commit, reload) on an opened mouse, its replies read by the command
//    itself (reader 0) or handed over by the running reader (reader 1). Their ratio is what
//    the hand-over costs.
//  - BM_IdleReaderWakeUps: an opened mouse whose reader waits for reports that do not come,
//    in real time over 4 s. Counter "wakeups_per_s": how often the reader thread woke (its
//    voluntary context switches; the goal is about one a second, its read slice). The run then
//    checks that a command's reply and a pushed report still reach the device through it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <any>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/exchange.h"
#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/mouse_game/mouse_game_driver.h"
#include "driver/mouse_game/mouse_game_protocol.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"

namespace {

using namespace tovi::driver;

struct Setup {
    std::shared_ptr<hidsim::SimMouseGame> mouse;
    HidDevice handle;
};

Setup plug(std::int64_t latencyUs) {
    hidsim::bus().reset();
    hidsim::bus().setTimeScale(1.0);
    hidsim::bus().setLatency(std::chrono::microseconds(latencyUs));
    Setup s;
    s.mouse = std::make_shared<hidsim::SimMouseGame>();
    hidsim::bus().add("mouse", s.mouse);
    for (const auto& r : hid::enumerate(0x32C2, 0x0024)) {
        if (r.UsagePage != 0xFF0F) continue;
        auto opened = hid::open(r);
        if (opened) s.handle = std::move(opened).value();
    }
    return s;
}

void BM_DeviceRoundTrip(benchmark::State& state) {
    auto s = plug(state.range(0));
    const auto req = mouse_game::buildGetModelInfo();
    std::array<std::uint8_t, 32> reply{};
    for (auto _ : state) {
        if (!s.handle.write(req.data())) state.SkipWithError("write failed");
        auto n = s.handle.readTimeout(reply, 100);
        if (!n || *n == 0) state.SkipWithError("no reply");
        benchmark::DoNotOptimize(reply);
    }
}

void BM_Exchange(benchmark::State& state) {
    auto s = plug(state.range(0));
    const auto req = mouse_game::buildGetModelInfo();
    for (auto _ : state) {
        auto reply = exchange::transact(s.handle, req);
        if (!reply) state.SkipWithError("not accepted");
        benchmark::DoNotOptimize(reply);
    }
}

std::vector<std::uint8_t> image(std::uint8_t seed) {
    std::vector<std::uint8_t> img(4096);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(seed + i * 7);
    return img;
}

void BM_KeyImageWrite(benchmark::State& state) {
    auto s = plug(state.range(0));
    MouseGameDriver driver;
    const std::array<std::vector<std::uint8_t>, 2> images{image(1), image(2)};
    std::size_t i = 0;
    hidsim::bus().clearTrace();
    for (auto _ : state) {
        if (!driver.WriteFlash(s.handle, 0, images[i++ % 2])) state.SkipWithError("write failed");
    }
    state.counters["reports"] = benchmark::Counter(static_cast<double>(hidsim::bus().trace().size()),
                                                   benchmark::Counter::kAvgIterations);
}

void BM_KeyImageUnchanged(benchmark::State& state) {
    auto s = plug(state.range(0));
    MouseGameDriver driver;
    const auto img = image(3);
    driver.WriteFlash(s.handle, 0, img);
    hidsim::bus().clearTrace();
    for (auto _ : state) {
        if (!driver.WriteFlash(s.handle, 0, img)) state.SkipWithError("write failed");
    }
    state.counters["reports"] = benchmark::Counter(static_cast<double>(hidsim::bus().trace().size()),
                                                   benchmark::Counter::kAvgIterations);
}

class NoReports : public DeviceNotifier {
public:
    void Panic() override {}
    void ReadData(const std::string&, std::any) override {}
};

// The plugged mouse as the device layer opens it (none when it cannot).
std::shared_ptr<Device> openDevice() {
    auto driver = std::make_shared<MouseGameDriver>();
    for (const auto& r : hid::enumerate(0x32C2, 0x0024)) {
        if (r.UsagePage != 0xFF0F) continue;
        auto opened = driver->Open(std::make_shared<HIDDeviceInfo>(r));
        if (opened) return std::move(opened).value();
    }
    return nullptr;
}

void BM_ConfigWrite(benchmark::State& state) {
    auto s = plug(state.range(1));
    s.handle.close();
    auto device = openDevice();
    NoReports reports;
    if (!device || (state.range(0) == 1 && !device->Start(&reports).ok())) {
        state.SkipWithError("cannot open the simulated mouse");
        return;
    }
    auto config = device->GetConfigData();
    if (!config) state.SkipWithError("no configuration block");
    std::uint8_t speed = 0;
    hidsim::bus().clearTrace();
    for (auto _ : state) {
        config->FiringSpeed = ++speed;
        if (!device->SetConfigData(*config)) state.SkipWithError("write failed");
    }
    state.counters["reports"] = benchmark::Counter(static_cast<double>(hidsim::bus().trace().size()),
                                                   benchmark::Counter::kAvgIterations);
    (void)device->Stop();
}

// Voluntary context switches of each thread of this process so far (each one is the thread
// going to sleep, so one wake-up after it), by thread ID.
std::map<long, long> wakeUps() {
    std::map<long, long> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                out[std::stol(entry.path().filename().string())] = std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return out;
}

// Counts the reports the reader hands on.
class CountedReports : public DeviceNotifier {
public:
    void Panic() override {}
    void ReadData(const std::string&, std::any) override {
        std::lock_guard g(m_);
        ++count_;
        cv_.notify_all();
    }
    bool waitForOne() {
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::seconds(10), [&] { return count_ > 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
};

void BM_IdleReaderWakeUps(benchmark::State& state) {
    using namespace std::chrono_literals;
    constexpr auto idle = 4s;
    for (auto _ : state) {
        auto s = plug(0);
        s.handle.close();
        auto device = openDevice();
        const auto before = wakeUps();
        CountedReports reports;
        if (!device || !device->Start(&reports).ok()) {
            state.SkipWithError("cannot start the simulated mouse's reader");
            return;
        }
        std::this_thread::sleep_for(300ms);
        auto started = wakeUps();
        for (const auto& entry : before) started.erase(entry.first);
        std::this_thread::sleep_for(idle);
        const auto after = wakeUps();
        // A command's reply and a pushed report still end the long read.
        if (!device->GetDPI()) state.SkipWithError("no reply through the reader");
        if (!s.mouse->userSelectMode(2) || !reports.waitForOne()) state.SkipWithError("no report through the reader");
        (void)device->Stop();
        // The reader: the one thread the start added that was still there (a sanitizer may
        // add its own; the busiest counts).
        long most = 0;
        for (const auto& [tid, count] : started) {
            const auto found = after.find(tid);
            if (found != after.end()) most = std::max(most, found->second - count);
        }
        state.counters["wakeups_per_s"] = static_cast<double>(most) / std::chrono::duration<double>(idle).count();
    }
}

BENCHMARK(BM_DeviceRoundTrip)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Exchange)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyImageWrite)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_KeyImageUnchanged)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ConfigWrite)->Args({0, 1000})->Args({1, 1000})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_IdleReaderWakeUps)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

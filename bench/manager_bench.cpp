// The device manager's cost: one scanning pass over devices it already knows, and the
// process's CPU use while the manager idles (goal: below 0.2 % of one core). With the real
// drivers over simulated wired mice at 1 ms per report: later passes over 1, 4 and 16 mice
// (goal: under 5 ms), how long "GetDeviceList" waits while the manager scans and requests run
// (goal: never more than 5 ms), and each thread's wake-ups and CPU with one mouse idle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>

#include "driver/driver_list.h"
#include "driver/manager.h"
#include "driver/manager_state.h"
#include "bench/mouse_game_sims.h"
#include "tests/unit/manager/recorder.h"
#include "tests/unit/manager/test_devices.h"

namespace {

using namespace tovi::driver;
using tovi::driver::testing::TestDriver;
using tovi::driver::testing::TestFirmware;

constexpr std::uint32_t kFWID = 0x00710243;
constexpr std::uint16_t kVersion = 0x0102;

class NullReports : public DeviceNotifier {
public:
    void Panic() override {}
    void ReadData(const std::string&, std::any) override {}
};

// The five identities in their fixed order, each behind a test driver of its kind.
std::vector<std::shared_ptr<Driver>> fiveDrivers() {
    using Kind = TestDriver::Kind;
    return {std::make_shared<TestDriver>(kBootV1Name, kBootV1ID, Kind::Boot),
            std::make_shared<TestDriver>(kMouseName, kMouseGameID, Kind::Reader),
            std::make_shared<TestDriver>(kZA9RName, kZA9RID, Kind::Reader),
            std::make_shared<TestDriver>(kVA73Name, kVA73ID, Kind::Reader),
            std::make_shared<TestDriver>(kDongleName, kDongleID, Kind::Receiver)};
}

ModelList models() {
    return {std::make_shared<Model>(Model{"0x00000001", "mouse", "Mouse_Game", kFWID, kVersion})};
}

void plugMice(int count) {
    hidsim::bus().reset();
    hidsim::bus().setFast(false);
    for (int i = 0; i < count; ++i) {
        std::string name = "m";  // (not "m" + ...: g++ 12 warns falsely on that at -O2)
        name += std::to_string(i);
        hidsim::bus().add(name,
                          std::make_shared<TestFirmware>(kMouseGameID.ProductID, kMouseGameID.UsagePage,
                                                         kFWID, kVersion));
    }
}

void BM_ScanPassKnownDevices(benchmark::State& st) {
    const int count = static_cast<int>(st.range(0));
    plugMice(count);
    NullReports reports;
    {
        ManagerState state(fiveDrivers());
        state.models = models();
        runPass(state, &reports);  // the devices become known, opened and started
        if (state.devices.size() != static_cast<std::size_t>(count)) st.SkipWithError("not all found");
        for (auto _ : st) {
            benchmark::DoNotOptimize(runPass(state, &reports));
        }
        for (const auto& [key, data] : state.devices) {
            (void)data->Device->Stop();
            (void)data->Device->Close();
        }
    }
    hidsim::bus().reset();
}
BENCHMARK(BM_ScanPassKnownDevices)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The whole process over 10 s of real time with 0 or 1 device: the scanning thread (one pass
// a second), the device's reader (100 ms read slices) and the report worker, with the
// simulated bus. With no device it is the manager's own cost.
void BM_IdleCpu(benchmark::State& st) {
    plugMice(static_cast<int>(st.range(0)));
    tovi::driver::testing::Recorder rec;
    Manager manager(&rec, fiveDrivers());
    manager.SetModelList(models());
    for (auto _ : st) {
        (void)manager.Start();
        if (st.range(0) > 0) rec.waitLists(1);
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double cpu = processCpuSeconds() - cpu0;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        (void)manager.Stop();
        st.SetIterationTime(wall);
        st.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
        st.counters["cpu_ms"] = cpu * 1000.0;
    }
    hidsim::bus().reset();
}
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

using Clock = std::chrono::steady_clock;
using tovi::bench::kOneMs;
using tovi::bench::plugSimMice;
using tovi::bench::simMouseModels;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Later passes over simulated mice the first pass probed, opened and started (real drivers,
// 1 ms per report), a quarter of a second apart. Counters: mean_ms and max_ms of the timed
// passes.
void BM_ScanPassSimMice(benchmark::State& st) {
    const int count = static_cast<int>(st.range(0));
    plugSimMice(count, kOneMs);
    NullReports reports;
    {
        ManagerState state(DefaultDrivers());
        state.models = simMouseModels();
        runPass(state, &reports);
        if (state.devices.size() != static_cast<std::size_t>(count)) st.SkipWithError("not all found");
        double sum = 0, longest = 0;
        for (auto _ : st) {
            // Passes come a second apart in the product, with the readers at work between them.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(runPass(state, &reports));
            const double d = seconds(Clock::now() - t0);
            st.SetIterationTime(d);
            sum += d;
            longest = std::max(longest, d);
        }
        st.counters["mean_ms"] = sum / static_cast<double>(st.iterations()) * 1e3;
        st.counters["max_ms"] = longest * 1e3;
        for (const auto& [key, data] : state.devices) {
            (void)data->Device->Stop();
            (void)data->Device->Close();
        }
    }
    hidsim::bus().reset();
}
BENCHMARK(BM_ScanPassSimMice)->Arg(1)->Arg(4)->Arg(16)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// "GetDeviceList" every millisecond for 5 s while the manager runs over n simulated mice (a
// pass a second) and another thread sends GetDPI to the first mouse back to back. Counters:
// max_ms, the longest call; p99_ms; blocked_share, the share of the time spent inside calls.
void BM_DeviceListWhileScanning(benchmark::State& st) {
    const int count = static_cast<int>(st.range(0));
    for (auto _ : st) {
        plugSimMice(count, kOneMs);
        tovi::driver::testing::Recorder rec;
        auto manager = NewManager(&rec);
        manager->SetModelList(simMouseModels());
        (void)manager->Start();
        std::string first;
        for (int i = 0; i < 1000 && first.empty(); ++i) {
            auto list = manager->GetDeviceList();
            if (list.size() == static_cast<std::size_t>(count) &&
                std::all_of(list.begin(), list.end(), [](const auto& e) { return e.second->Device != nullptr; })) {
                first = list.begin()->first;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (first.empty()) {
            st.SkipWithError("the manager did not open every mouse");
            (void)manager->Stop();
            break;
        }
        std::atomic<bool> done{false};
        std::atomic<long> requests{0};
        std::thread load([&] {
            while (!done) {
                if (manager->GetDPI(first)) ++requests;
            }
        });
        std::vector<double> calls;
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(5)) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(manager->GetDeviceList());
            calls.push_back(seconds(Clock::now() - t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double wall = seconds(Clock::now() - start);
        done = true;
        load.join();
        (void)manager->Stop();
        std::sort(calls.begin(), calls.end());
        double inside = 0;
        for (double c : calls) inside += c;
        st.SetIterationTime(wall);
        st.counters["max_ms"] = calls.back() * 1e3;
        st.counters["p99_ms"] = calls[calls.size() * 99 / 100] * 1e3;
        st.counters["blocked_share"] = inside / wall;
        st.counters["requests_per_s"] = static_cast<double>(requests) / wall;
    }
    hidsim::bus().reset();
}
BENCHMARK(BM_DeviceListWhileScanning)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Every thread of the process over 10 s with the manager running over one idle simulated
// mouse (real drivers, 1 ms per report): the scanning thread, the report worker, the mouse's
// reader and this one. Label: each thread's wake-ups per second and CPU (percent of a core),
// in the order the threads were made. Counter busiest_wakeups_per_s: the thread that woke most.
void BM_IdleThreadsSimMouse(benchmark::State& st) {
    for (auto _ : st) {
        plugSimMice(1, kOneMs);
        tovi::driver::testing::Recorder rec;
        auto manager = NewManager(&rec);
        manager->SetModelList(simMouseModels());
        (void)manager->Start();
        rec.waitLists(1);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::map<long, tovi::bench::ThreadSample> before;
        for (const auto& s : tovi::bench::sampleThreads()) before[s.tid] = s;
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const auto after = tovi::bench::sampleThreads();
        const double wall = seconds(Clock::now() - t0);
        (void)manager->Stop();
        std::string label;
        double busiest = 0;
        for (const auto& s : after) {
            const auto b = before.find(s.tid);
            if (b == before.end()) continue;
            const double wakes = static_cast<double>(s.switches - b->second.switches) / wall;
            const double cpu = (s.cpuSeconds - b->second.cpuSeconds) / wall * 100.0;
            busiest = std::max(busiest, wakes);
            char part[48];
            std::snprintf(part, sizeof part, " %.1f/s %.2f%%;", wakes, cpu);
            label += part;
        }
        st.SetIterationTime(wall);
        st.SetLabel("threads:" + label);
        st.counters["busiest_wakeups_per_s"] = busiest;
    }
    hidsim::bus().reset();
}
BENCHMARK(BM_IdleThreadsSimMouse)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

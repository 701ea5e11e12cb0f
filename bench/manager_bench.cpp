// The device manager's cost: one scanning pass over devices it already knows, and the
// process's CPU use while the manager idles (goal: below 0.2 % of one core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "driver/driver_list.h"
#include "driver/manager.h"
#include "driver/manager_state.h"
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

}  // namespace

BENCHMARK_MAIN();

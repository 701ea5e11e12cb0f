// Flashing through the boot loader in real time: a 64 KiB image written (ten FIFO commands
// and one commit per 256 bytes) and read back (28 bytes per command) against the simulated
// loader with 1 ms per report. The floor is the reports sent times 1 ms; counter "ratio" is
// the measured time over that floor (goal: at most 1.10). BM_BareRoundTrips makes the same
// number of plain write/read round trips without the driver: what the bus and the scheduler
// cost by themselves, so the driver's own share is the difference of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "driver/bootv1/bootv1_driver.h"
#include "driver/hid.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/bootv1/sim_bootv1.h"

namespace {

using namespace tovi::driver;
namespace bl = hidsim::bootv1;

constexpr std::size_t kImageSize = 0x10000;
constexpr std::size_t kFifo = 256;

void BM_WriteAndVerify64K(benchmark::State& state) {
    const auto latency = std::chrono::microseconds(state.range(0));
    hidsim::bus().reset();
    hidsim::bus().setFast(false);
    hidsim::bus().setLatency(latency);
    // A loader whose application area is the whole 16-bit address space.
    bl::Options options = bl::Options::forFamily(bl::Family::Silent);
    options.flashSize = kImageSize;
    options.appSize = kImageSize;
    auto loader = std::make_shared<hidsim::SimBootV1>(options);
    hidsim::bus().add("loader", loader);
    HIDDeviceInfo record;
    record.Path = "sim/loader/0";
    auto handle = hid::open(record);
    if (!handle) {
        state.SkipWithError("cannot open the simulated loader");
        return;
    }
    BootV1Driver driver;
    const auto image = bl::makeImage(bl::Family::Silent, 0x00710243, 0x0402, kImageSize, 3);

    double seconds = 0;
    double floor = 0;
    std::size_t reports = 0;
    for (auto _ : state) {
        hidsim::bus().clearTrace();
        const auto start = std::chrono::steady_clock::now();
        const bool written = driver.WriteImage(*handle, kFifo, image, nullptr);
        const auto back = driver.ReadBack(*handle, image.size(), nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!written || !back || *back != image) {
            state.SkipWithError("the image did not come back");
            break;
        }
        reports = hidsim::bus().trace().size();
        floor += std::chrono::duration<double>(latency).count() * static_cast<double>(reports);
    }
    state.counters["reports"] = static_cast<double>(reports);
    state.counters["ratio"] = floor > 0 ? seconds / floor : 0;
    hidsim::bus().reset();
}
void BM_BareRoundTrips(benchmark::State& state) {
    const auto latency = std::chrono::microseconds(state.range(0));
    constexpr std::size_t kReports = 5157;  // what BM_WriteAndVerify64K sends
    hidsim::bus().reset();
    hidsim::bus().setFast(false);
    hidsim::bus().setLatency(latency);
    hidsim::bus().add("loader", std::make_shared<hidsim::SimBootV1>());
    HIDDeviceInfo record;
    record.Path = "sim/loader/0";
    auto handle = hid::open(record);
    if (!handle) {
        state.SkipWithError("cannot open the simulated loader");
        return;
    }
    std::vector<std::uint8_t> request(33, 0), reply(32);
    request[1] = 0x0E;
    request[2] = 0x12;  // read 28 bytes at 0
    request[5] = 28;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kReports; ++i) {
            if (!handle->write(request) || !handle->readTimeout(reply, 100)) {
                state.SkipWithError("round trip failed");
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio"] = seconds / (std::chrono::duration<double>(latency).count() * kReports *
                                         static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BareRoundTrips)->Arg(1000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

BENCHMARK(BM_WriteAndVerify64K)->Arg(1000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

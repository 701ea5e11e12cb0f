// Device requests in real time against the simulated wired mouse at 1 ms per report, the way
// the mouse page makes them: GetDPI (one command), SetDPI (two) and SetLEDEffect (one).
//  - BM_ManagerRequest/<request>/<n>: through the manager's operation by device key, with the
//    manager running (scanning thread, the mouse's reader). BM_DispatcherRequest: the same
//    through the core's dispatcher, payload decoding and answer included.
//  - n = 1: one request at a time; n = 10: ten at once from ten threads, which the device lock
//    runs one after the other.
// Each iteration first runs the request's commands n times as bare round trips (write, read,
// no driver) on a handle of its own on the same mouse, then the n requests. Counters (medians
// over the iterations): bare_ms, the bare round trips of one request; answer_ms, the mean
// answer time of the batch; max_ms, the slowest answer of all; ratio, the requests' time over
// the bare round trips' (n = 10: the whole batch over ten bare runs). Goal: ratio at most 1.2.
// Request argument: 0 GetDPI, 1 SetDPI, 2 SetLEDEffect.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/mouse_game_sims.h"
#include "core/ready_step.h"
#include "driver/manager.h"
#include "tests/unit/dispatcher/harness.h"
#include "tests/unit/manager/recorder.h"

namespace {

using namespace tovi;
using namespace tovi::bench;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Answer times of n calls started together: each from the common start to its own answer.
struct Batch {
    double wall = 0;
    double meanAnswer = 0;
    double maxAnswer = 0;
    bool ok = true;
};

template <class Call>
Batch runBatch(int n, Call call) {
    Batch b;
    if (n == 1) {
        const auto t0 = Clock::now();
        b.ok = call();
        b.wall = b.meanAnswer = b.maxAnswer = seconds(Clock::now() - t0);
        return b;
    }
    std::latch ready(n), go(1);
    std::vector<double> answers(static_cast<std::size_t>(n));
    std::atomic<bool> ok{true};
    Clock::time_point t0;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ready.count_down();
            go.wait();
            const bool r = call();
            answers[static_cast<std::size_t>(i)] = seconds(Clock::now() - t0);
            if (!r) ok = false;
        });
    }
    ready.wait();
    t0 = Clock::now();
    go.count_down();
    for (auto& t : threads) t.join();
    b.ok = ok;
    b.wall = *std::max_element(answers.begin(), answers.end());
    b.maxAnswer = b.wall;
    for (double a : answers) b.meanAnswer += a / n;
    return b;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration: the request's commands n times as bare round trips, then n requests at once,
// so both see the machine in the same state. Sets the counters from the medians.
template <class Call>
void timeRequests(benchmark::State& state, Request request, int n, Call call) {
    BareRoundTrips bare;
    std::vector<double> bares, walls, answers;
    double maxAnswer = 0;
    for (auto _ : state) {
        const auto b = bare.run(request, n);
        // The copies of the bare replies reach the mouse's reader too; let them pass, or a
        // request would take one for its own (same bytes).
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Batch batch = runBatch(n, call);
        if (!b || !batch.ok) {
            state.SkipWithError(b ? "a request failed" : "the mouse does not answer");
            return;
        }
        state.SetIterationTime(batch.wall);
        bares.push_back(*b);
        walls.push_back(batch.wall);
        answers.push_back(batch.meanAnswer);
        maxAnswer = std::max(maxAnswer, batch.maxAnswer);
    }
    state.counters["bare_ms"] = median(bares) / n * 1e3;
    state.counters["answer_ms"] = median(answers) * 1e3;
    state.counters["max_ms"] = maxAnswer * 1e3;
    state.counters["ratio"] = median(walls) / median(bares);
}

bool callManager(driver::Manager& m, const std::string& key, Request r) {
    switch (r) {
        case Request::GetDPI: return m.GetDPI(key).has_value();
        case Request::SetDPI: return m.SetDPI(key, benchDPIs(), benchLevels());
        case Request::SetLEDEffect: return m.SetLEDEffect(key, benchLED());
    }
    return false;
}

struct Entry {
    bool open = false;
};

// The key of the opened mouse once the manager has it; empty after 5 s.
template <class List>
std::string waitForOpenMouse(List list) {
    for (int i = 0; i < 500; ++i) {
        for (const auto& [key, data] : list()) {
            if (data.open) return key;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

void BM_ManagerRequest(benchmark::State& state) {
    const auto request = static_cast<Request>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    state.SetLabel(requestName(request));
    plugSimMice(1, kOneMs);
    driver::testing::Recorder rec;
    auto manager = driver::NewManager(&rec);
    manager->SetModelList(simMouseModels());
    (void)manager->Start();
    const std::string key = waitForOpenMouse([&] {
        std::vector<std::pair<std::string, Entry>> out;
        for (const auto& [k, d] : manager->GetDeviceList()) out.push_back({k, {d->Device != nullptr}});
        return out;
    });
    if (key.empty()) {
        state.SkipWithError("the manager did not open the mouse");
    } else {
        timeRequests(state, request, n, [&] { return callManager(*manager, key, request); });
    }
    (void)manager->Stop();
    hidsim::bus().reset();
}

nlohmann::json payload(Request r, const std::string& key) {
    switch (r) {
        case Request::GetDPI: return {{"Device", key}};
        case Request::SetDPI: {
            nlohmann::json dpis = nlohmann::json::array();
            for (const auto& d : benchDPIs()) dpis.push_back({{"Level", d.Level}, {"DPI", d.DPI}, {"Value", d.Value}});
            return {{"Device", key}, {"DPI", {{"DPIs", dpis}, {"DPILevels", benchLevels()}}}};
        }
        case Request::SetLEDEffect: {
            const auto le = benchLED();
            return {{"Device", key},
                    {"LEDEffect",
                     {{"BLMode", le.BLMode}, {"BLDirection", le.BLDirection}, {"Brightness", le.Brightness},
                      {"Speed", le.Speed}, {"Color", le.Color}, {"Gain", 0}, {"Smooth", 0}}}};
        }
    }
    return {};
}

void BM_DispatcherRequest(benchmark::State& state) {
    const auto request = static_cast<Request>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    state.SetLabel(requestName(request));
    test::Harness h;  // a clean bus, the core's state and its manager, not started
    plugSimMice(1, kOneMs);
    test::writeText(h.dir / "resources/app/device/modellist.json",
                    R"([{"ModelID":"0x00710243","Name":"Sim","Type":"Mouse_Game","FWID":"0x00710243","FWVersion":"0x0302"}])");
    auto step = core::makeReadyStep(h.app);
    if (!step(h.shell, {h.window}, h.tray, h.tray->newMenu({})).ok()) {
        state.SkipWithError("the ready step failed");
        return;
    }
    const std::string key = waitForOpenMouse([&] {
        std::vector<std::pair<std::string, Entry>> out;
        auto list = nlohmann::json::parse(h.send("GetDeviceList", std::nullopt).payload);
        for (auto& [k, entry] : list.items()) out.push_back({k, {!entry["Device"].is_null()}});
        return out;
    });
    if (key.empty()) {
        state.SkipWithError("the manager did not open the mouse");
        return;
    }
    const nlohmann::json body = payload(request, key);
    const std::string expected = request == Request::GetDPI ? "" : "true";
    timeRequests(state, request, n, [&] {
        const auto a = h.send(requestName(request), body);
        return a.error.empty() && a.payload != "null" && (expected.empty() || a.payload == expected);
    });
}

void requestArgs(benchmark::internal::Benchmark* b) {
    for (int r = 0; r < 3; ++r) {
        b->Args({r, 1});
        b->Args({r, 10});
    }
}

BENCHMARK(BM_ManagerRequest)->Apply(requestArgs)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatcherRequest)->Apply(requestArgs)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

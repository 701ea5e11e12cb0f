// The record codec against a plain nlohmann parse + dump of the same document: a full key
// profile (4 key sets of 12 keys, each bound to a macro). Compare the *_Codec rows with the
// *_Nlohmann rows for the ratio.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json.h"
#include "driver/records.h"

namespace {

using namespace tovi;

driver::Profile fullProfile() {
    driver::Profile p;
    p.Version = 2;
    p.ModelID = "0x00710243";
    p.Name = "profile.kpf";
    p.LinkApps = std::vector<std::string>{"/usr/bin/game"};
    // Engages the optional key-set list so the `KeySet->push_back` calls below have a vector to
    // append to; `Content.emplace()` further down does the same for each macro's step list.
    p.KeySet.emplace();
    for (int mode = 0; mode < 4; ++mode) {
        std::vector<driver::KeyDefine> keys;
        for (std::uint32_t k = 0; k < 12; ++k) {
            driver::KeyDefine key;
            key.Index = k;
            key.Name = "Key" + std::to_string(k + 1);
            key.Value = "0x8000";
            key.Lang = "mouse_key_" + std::to_string(k);
            key.Show = "Macro <" + std::to_string(k) + ">";
            key.Macro = std::make_shared<driver::MacroDefine>();
            key.Macro->Category = "Games";
            key.Macro->Name = "combo " + std::to_string(k);
            key.Macro->Type = "0";
            key.Macro->Cycles = "1";
            key.Macro->Content.emplace();
            // Each of the three codes adds a press, a 20 ms delay and a release, so every macro
            // holds 9 steps, and the profile holds 4 × 12 = 48 keys and 432 steps.
            for (const char* code : {"KeyA", "ShiftLeft", "KeyB"}) {
                key.Macro->Content->push_back({"KeyDown", code, code, ""});
                key.Macro->Content->push_back({"Delay", "", "20", ""});
                key.Macro->Content->push_back({"KeyUp", code, code, ""});
            }
            keys.push_back(std::move(key));
        }
        p.KeySet->push_back(std::move(keys));
    }
    p.USBReports = std::vector<std::uint32_t>{3, 3, 3, 3};
    p.WLReports = std::vector<std::uint32_t>{3, 3, 3, 3};
    return p;
}

// Encoded once, on first use, and shared by all four benchmarks, so the nlohmann rows parse and
// dump exactly the codec's output and every row counts the same byte size.
const std::string& profileText() {
    static const std::string text = json::encode(fullProfile());
    return text;
}

void BM_Profile_Encode_Codec(benchmark::State& state) {
    const auto profile = fullProfile();
    // The profile is built outside the loop, so only the encoding is timed.
    for (auto _ : state) benchmark::DoNotOptimize(json::encode(profile));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(profileText().size()));
}

void BM_Profile_Decode_Codec(benchmark::State& state) {
    for (auto _ : state) {
        driver::Profile p;
        // A fresh record each pass, so every decode starts from an empty Profile rather than
        // overwriting a filled one.
        benchmark::DoNotOptimize(json::decode(profileText(), p).ok());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(profileText().size()));
}

void BM_Profile_Encode_Nlohmann(benchmark::State& state) {
    // Parsed once outside the loop, so this row times only `dump()`, matching the codec's encode
    // row.
    const auto doc = nlohmann::json::parse(profileText());
    for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(profileText().size()));
}

void BM_Profile_Decode_Nlohmann(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(profileText()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(profileText().size()));
}

// Registered in pairs so each codec row sits directly above its nlohmann counterpart in the
// output.
BENCHMARK(BM_Profile_Encode_Codec);
BENCHMARK(BM_Profile_Encode_Nlohmann);
BENCHMARK(BM_Profile_Decode_Codec);
BENCHMARK(BM_Profile_Decode_Nlohmann);

}  // namespace

BENCHMARK_MAIN();

// The start-up restore of the front-end from the program's packed store: the check with
// nothing changed (every file known from the restore manifest by its stamp, none read or
// written) against a full restore into an empty data folder, and, between the two, the check
// without a manifest (every file compared by size and checksum), which is what a start pays
// once after the manifest was lost. All call what the shell calls at start. The check should
// cost below 5 % of a full restore; the summary line after the table gives the ratios.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "assets/assets.h"
#include "core/startup.h"
#include "shell/runtime_files.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace tovi;

shell::StoreOps storeOps() { return core::programStoreOps(); }

// A new empty folder below the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tovi-restore-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct TreeSize {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::int64_t newestChange = 0;  // latest inode change in ns (a restore resets the write time)
};

TreeSize treeSize(const fs::path& root) {
    TreeSize size;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            ++size.files;
            size.bytes += static_cast<std::int64_t>(it->file_size(ec));
            struct stat st {};
            if (::stat(it->path().c_str(), &st) == 0) {
                const std::int64_t ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
                size.newestChange = std::max(size.newestChange, ns);
            }
        }
    }
    return size;
}

void setTreeCounters(benchmark::State& state, const std::string& dataFolder) {
    const TreeSize size = treeSize(fs::path(dataFolder) / "resources");
    state.counters["files"] = static_cast<double>(size.files);
    state.counters["bytes"] = static_cast<double>(size.bytes);
}

// Every file missing: all of them restored.
void BM_FullRestore(benchmark::State& state) {
    const shell::StoreOps ops = storeOps();
    TempFolder root;
    if (!root.ok()) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    const fs::path data = fs::path(root.path()) / "data";
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(data, ec);
        fs::create_directories(data, ec);
        state.ResumeTiming();
        if (Status st = shell::syncResources(ops, data.string()); !st) {
            state.SkipWithError(st.message().c_str());
            return;
        }
    }
    setTreeCounters(state, data.string());
}
BENCHMARK(BM_FullRestore)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every file current: none restored. With the manifest kept (the start with nothing changed)
// no file is read and nothing at all is written; without it (the first start after the
// manifest was lost) each file is read and compared, and the manifest is written anew.
void restoreCheck(benchmark::State& state, bool keepManifest) {
    const shell::StoreOps ops = storeOps();
    TempFolder root;
    if (!root.ok()) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    if (Status st = shell::syncResources(ops, root.path()); !st) {
        state.SkipWithError(st.message().c_str());
        return;
    }
    const fs::path manifest = fs::path(root.path()) / shell::kRestoreManifest;
    if (!fs::is_regular_file(manifest)) {
        state.SkipWithError("the restore wrote no manifest");
        return;
    }
    // With the manifest kept, the manifest itself must stay untouched too.
    const fs::path watched = keepManifest ? fs::path(root.path()) : fs::path(root.path()) / "resources";
    const auto before = treeSize(watched).newestChange;
    for (auto _ : state) {
        if (!keepManifest) {
            state.PauseTiming();
            std::error_code ec;
            fs::remove(manifest, ec);
            state.ResumeTiming();
        }
        if (Status st = shell::syncResources(ops, root.path()); !st) {
            state.SkipWithError(st.message().c_str());
            return;
        }
    }
    // A check that rewrites files measures a restore, not a check.
    if (treeSize(watched).newestChange != before) {
        state.SkipWithError("the check rewrote files that had not changed");
        return;
    }
    setTreeCounters(state, root.path());
}

void BM_RestoreCheck(benchmark::State& state) { restoreCheck(state, true); }
BENCHMARK(BM_RestoreCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreCheckWithoutManifest(benchmark::State& state) { restoreCheck(state, false); }
BENCHMARK(BM_RestoreCheckWithoutManifest)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration so the summary can set the two against each other.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median of them stands; otherwise the single run.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                seconds_[name] = run.GetAdjustedRealTime() / 1e3;  // reported in milliseconds
                fromMedian_[name] = true;
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !fromMedian_[name]) {
                seconds_[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void summary() const {
        const auto full = seconds_.find("BM_FullRestore");
        const auto check = seconds_.find("BM_RestoreCheck");
        if (full == seconds_.end() || check == seconds_.end() || full->second <= 0) return;
        const double pct = 100.0 * check->second / full->second;
        std::printf("full restore %.3f ms, check with nothing changed %.3f ms: the check costs %.1f %% of a full "
                    "restore (goal: below 5 %%) %s\n",
                    full->second * 1e3, check->second * 1e3, pct, pct < 5.0 ? "OK" : "ABOVE GOAL");
        if (const auto bare = seconds_.find("BM_RestoreCheckWithoutManifest"); bare != seconds_.end()) {
            std::printf("check without a manifest (every file read) %.3f ms: %.1f %% of a full restore\n",
                        bare->second * 1e3, 100.0 * bare->second / full->second);
        }
    }

private:
    std::map<std::string, double> seconds_;
    std::map<std::string, bool> fromMedian_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.summary();
    benchmark::Shutdown();
    return 0;
}

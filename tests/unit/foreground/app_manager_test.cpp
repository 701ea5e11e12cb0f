/*
 * Tests how foreground changes become ProfileApp pushes, first through profileAppChanges over
 * profiles saved on disk for a map of made-up devices, then through a running AppManager.
 * LinkedProfiles writes the profiles and fills the device map; Watcher builds an AppManager over
 * the same map and folder with a ScriptedForeground, a RecordingWindow and a RecordingNotifier.
 * The test and the watcher thread share the foreground's State: the test sets the path or a fault,
 * the thread counts its looks. Since the thread polls at each tick, the tests wait for a count of
 * looks or pushes instead of sleeping.
 */
#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/app_manager.h"
#include "core/profiles.h"
#include "fixtures.h"

namespace tovi::core {
namespace {

using test::RecordingNotifier;
using test::RecordingWindow;
using test::TempDir;

// Only an RF device gets an Info, with Mouse.Online set from the argument, so a wired device has
// no Info at all.
std::shared_ptr<driver::DeviceData> device(std::string modelID, std::string type,
                                           bool rf = false, bool online = false) {
    auto d = std::make_shared<driver::DeviceData>();
    d->Model = std::make_shared<driver::Model>();
    d->Model->ModelID = std::move(modelID);
    d->Model->Type = std::move(type);
    d->RFDevice = rf;
    if (rf) {
        d->Info = std::make_shared<driver::DeviceInfo>();
        d->Info->Mouse.Online = online;
    }
    return d;
}

// ASSERT_TRUE in a void helper returns only from this helper; the test goes on, and its later
// checks fail instead.
void storeProfile(const StoreContext& store, const std::string& model, const std::string& name,
                  std::vector<std::string> links) {
    driver::Profile p;
    p.LinkApps = std::move(links);
    ASSERT_TRUE(saveProfile(store, model, name, p));
}

TEST(NormalizeExecutablePath, CleansLexicallyAndLowerCases) {
    // Lexical only: "a/../../B" keeps one "..", since a relative path cannot climb above its
    // start, and letters beyond ASCII ("Ä", "Ö") are lowered as well.
    const std::pair<std::string, std::string> cases[] = {
        {"/Opt//Game/./BIN/../Run", "/opt/game/run"},
        {"/usr/bin/", "/usr/bin"},
        {"/../x", "/x"},
        {"a/../../B", "../b"},
        {"/ÄPFEL/Öl", "/äpfel/öl"},
        {"", ""},
        {".", "."},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(platform::normalizeExecutablePath(in), want) << in;
}

class LinkedProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        // a.kpf links a spelling that normalizes to /opt/game/run, beside an empty link; b.kpf
        // links /other and the same application.
        storeProfile(store, "0xM", "a.kpf", {"/Opt//Game/./RUN", ""});
        storeProfile(store, "0xM", "b.kpf", {"/other", "/opt/game/run"});
        // A profile that is not JSON and a folder sit beside the profiles; the expected pushes
        // below hold no entry for either.
        test::writeFile(root / "accounts/0/devices/0xM/c.kpf", "not json");
        std::filesystem::create_directories(root / "accounts/0/devices/0xM/sub");
        // The same application is linked under 0xG, but its only device is of type Mouse_Game, so
        // it never pushes.
        storeProfile(store, "0xG", "a.kpf", {"/opt/game/run"});
        devices["k1"] = device("0xM", "Mouse");
        devices["k2"] = device("0xM", "Mouse");
        // r_mouse is RF and offline, r2_mouse RF and online; only the online one is expected among
        // the pushes.
        devices["r_mouse"] = device("0xM", "Mouse", true, false);
        devices["r2_mouse"] = device("0xM", "Mouse", true, true);
        devices["g"] = device("0xG", "Mouse_Game");
        // No Model at all, so the look-up must cope with a null model.
        devices["nomodel"] = std::make_shared<driver::DeviceData>();
    }

    TempDir root;
    StoreContext store{root.path()};
    driver::DeviceMap devices;
};

TEST_F(LinkedProfiles, ChangesOfTheForegroundGivePushesPerDeviceAndProfile) {
    auto pushes = [](bool active) {
        std::vector<ProfileApp> want;
        for (const char* key : {"k1", "k2", "r2_mouse"}) {
            // The App of a push keeps the profile's own spelling, though matching is done on
            // normalized paths.
            want.push_back({key, "a.kpf", "/Opt//Game/./RUN", active});
            want.push_back({key, "b.kpf", "/opt/game/run", active});
        }
        return want;
    };
    EXPECT_EQ(profileAppChanges(devices, store, "", "/opt/game/run"), pushes(true));
    EXPECT_EQ(profileAppChanges(devices, store, "/opt/game/run", ""), pushes(false));
    // One profile can both end and start: for k1, b.kpf gets Active true for /other and Active
    // false for /opt/game/run.
    EXPECT_EQ(profileAppChanges(devices, store, "/opt/game/run", "/other"),
              (std::vector<ProfileApp>{{"k1", "a.kpf", "/Opt//Game/./RUN", false},
                                       {"k1", "b.kpf", "/other", true},
                                       {"k1", "b.kpf", "/opt/game/run", false},
                                       {"k2", "a.kpf", "/Opt//Game/./RUN", false},
                                       {"k2", "b.kpf", "/other", true},
                                       {"k2", "b.kpf", "/opt/game/run", false},
                                       {"r2_mouse", "a.kpf", "/Opt//Game/./RUN", false},
                                       {"r2_mouse", "b.kpf", "/other", true},
                                       {"r2_mouse", "b.kpf", "/opt/game/run", false}}));
    // Neither path is linked by any profile, so no push.
    EXPECT_TRUE(profileAppChanges(devices, store, "/x", "/y").empty());
}

TEST_F(LinkedProfiles, OnlyMiceOfTypeMouseCount) {
    const driver::DeviceMap others{{"g", devices["g"]}, {"r_mouse", devices["r_mouse"]},
                                   {"nomodel", devices["nomodel"]}};
    // Excluded: a Mouse_Game device, an RF mouse that is offline, and a device without a model.
    EXPECT_TRUE(profileAppChanges(others, store, "", "/opt/game/run").empty());
}

// A foreground the test sets; counts the looks, and can be made to throw.
class ScriptedForeground : public platform::Foreground {
public:
    // Shared by the test and the watcher thread: mutex guards path and fault, while looks is
    // atomic so settle can read it without the mutex.
    struct State {
        std::mutex mutex;
        std::string path;  // empty: no foreground window
        bool fault = false;
        std::atomic<int> looks{0};
    };
    explicit ScriptedForeground(std::shared_ptr<State> s) : state_(std::move(s)) {}
    // A look is counted before the fault is thrown, so a look that faults still counts.
    Result<std::string> processPath() override {
        std::lock_guard lock(state_->mutex);
        ++state_->looks;
        if (state_->fault) throw std::runtime_error("fault in the watcher");
        if (state_->path.empty()) return Error{"no foreground window"};
        return state_->path;
    }

private:
    std::shared_ptr<State> state_;
};

class Watcher : public LinkedProfiles {
protected:
    std::unique_ptr<AppManager> make(std::chrono::nanoseconds tick = std::chrono::milliseconds(2)) {
        AppManagerContext ctx;
        // The callbacks capture this and read devices and root at each call, so a test may replace
        // devices before make.
        ctx.deviceList = [this] { return std::optional<driver::DeviceMap>(devices); };
        ctx.dataFolder = [this] { return std::optional<std::filesystem::path>(root.path()); };
        ctx.window = [this] { return std::shared_ptr<shell::Window>(window); };
        ctx.foreground = std::make_unique<ScriptedForeground>(fg);
        ctx.tick = tick;
        return NewAppManager(&notifier, std::move(ctx));
    }
    void show(std::string path) {
        std::lock_guard lock(fg->mutex);
        fg->path = std::move(path);
    }
    // Waits for `more` further looks, so that any push they cause has been sent.
    void settle(int more = 3) {
        // The starting count is read first, so only looks after this call count toward the three.
        const int from = fg->looks;
        ASSERT_TRUE(test::eventually([&] { return fg->looks >= from + more; }));
    }

    std::shared_ptr<ScriptedForeground::State> fg = std::make_shared<ScriptedForeground::State>();
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    RecordingNotifier notifier;
};

TEST_F(Watcher, PushesOnlyWhenTheForegroundChanges) {
    // Only k1 is left, so each change gives two pushes, one per linked profile (a.kpf and b.kpf).
    devices = {{"k1", devices["k1"]}};
    auto am = make();
    show("/OPT/game/run");  // the platform's spelling; normalized before comparing
    ASSERT_TRUE(am->Start().ok());
    ASSERT_TRUE(test::eventually([&] { return window->count() == 2; }));
    settle();
    EXPECT_EQ(window->count(), 2u);  // unchanged foreground: nothing more

    show("");  // cannot be resolved: the links of the previous application end
    ASSERT_TRUE(test::eventually([&] { return window->count() == 4; }));
    show("/opt/game/run");
    ASSERT_TRUE(test::eventually([&] { return window->count() == 6; }));
    settle();
    am->Stop();

    const auto sent = window->sent();
    ASSERT_EQ(sent.size(), 6u);
    // Two starts for the first show, two ends for the unresolved foreground, two starts again.
    const bool active[] = {true, true, false, false, true, true};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].name, "ProfileApp");
        EXPECT_EQ((*sent[i].payload)["Active"], active[i]) << i;
        EXPECT_EQ((*sent[i].payload)["Device"], "k1");
    }
    EXPECT_EQ(*sent[0].payload,
              nlohmann::json::parse(R"({"Device":"k1","Name":"a.kpf","App":"/Opt//Game/./RUN","Active":true})"));
}

TEST_F(Watcher, NothingIsPushedBeforeTheWindowExists) {
    std::mutex storedMutex;
    std::shared_ptr<RecordingWindow> stored;
    AppManagerContext ctx;
    ctx.deviceList = [this] { return std::optional<driver::DeviceMap>(devices); };
    ctx.dataFolder = [this] { return std::optional<std::filesystem::path>(root.path()); };
    // Returns null until the test stores the window, letting the watcher look at the foreground
    // while no window exists.
    ctx.window = [&] {
        std::lock_guard lock(storedMutex);
        return std::shared_ptr<shell::Window>(stored);
    };
    ctx.foreground = std::make_unique<ScriptedForeground>(fg);
    ctx.tick = std::chrono::milliseconds(2);
    AppManager am(&notifier, std::move(ctx));
    show("/opt/game/run");
    ASSERT_TRUE(am.Start().ok());
    settle();
    {
        std::lock_guard lock(storedMutex);
        stored = window;
    }
    settle();
    // The foreground changed to /opt/game/run while no window existed, and the test expects no
    // push once the window exists, as the foreground has not changed since.
    EXPECT_EQ(window->count(), 0u);  // the change happened before; the foreground stayed
    show("/else");
    ASSERT_TRUE(test::eventually([&] { return window->count() > 0; }));
    am.Stop();
    // The first push the window gets ends the links of /opt/game/run.
    EXPECT_EQ((*window->sent().front().payload)["Active"], false);
}

TEST_F(Watcher, StartsOnceStopsAndStartsAgain) {
    auto am = make();
    am->Stop();  // never started: returns at once
    ASSERT_TRUE(am->Start().ok());
    // A second Start is refused with a message, while Stop on a stopped manager (twice here) is
    // expected to return quietly.
    const Status again = am->Start();
    EXPECT_EQ(again.message(), "AppManager already started");
    am->Stop();
    am->Stop();
    ASSERT_TRUE(am->Start().ok());
    settle();
    am->Stop();
}

TEST_F(Watcher, StopDoesNotWaitForTheNextTick) {
    // With a one-hour tick only the first look happens; Stop must cut the wait short.
    auto am = make(std::chrono::hours(1));
    ASSERT_TRUE(am->Start().ok());
    ASSERT_TRUE(test::eventually([&] { return fg->looks >= 1; }));
    am->Stop();  // would hang for an hour if it waited for the tick
    EXPECT_EQ(fg->looks, 1);
}

TEST_F(Watcher, AFaultInTheThreadGoesToThePanic) {
    {
        std::lock_guard lock(fg->mutex);
        // Set before Start, so the first look throws and the exception must reach the notifier's
        // panic count, not end the process.
        fg->fault = true;
    }
    auto am = make();
    ASSERT_TRUE(am->Start().ok());
    ASSERT_TRUE(test::eventually([&] { return notifier.panics == 1; }));
    am->Stop();
    EXPECT_EQ(window->count(), 0u);
}

}  // namespace
}  // namespace tovi::core

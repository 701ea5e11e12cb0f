// The firmware upgrade sequence through the real manager and the core's notifier, with the
// simulated mouse that restarts into its boot loader and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <sys/stat.h>

#include "core/notifier.h"
#include "core/upgrade.h"
#include "driver/driver_list.h"
#include "driver/manager.h"
#include "driver/bootv1/saved_block_store.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/mouse_game/mouse_game_boot_link.h"
#include "tests/hidsim/firmware/dongle/sim_dongle.h"
#include "tests/unit/core/fake_shell.h"
#include "tests/unit/support/eventually.h"

namespace tovi::core {
namespace {

using namespace std::chrono_literals;
namespace bl = hidsim::bootv1;

constexpr const char* kModelID = "0x00710243";
constexpr std::uint32_t kFWID = 0x00710243;
const std::string kMouseKey = "sim/mouse/1";
const std::string kLoaderKey = "sim/loader/0";

constexpr const char* kReceiverModel = "0x00720027";

// A window that makes `device` go silent once the page is told a quarter was written (after the
// begin command erased a receiver chip's saved block), once.
struct SilencingWindow : test::FakeWindow {
    explicit SilencingWindow(std::string name) : device(std::move(name)) {}
    void sendMessage(const std::string& name, const std::optional<nlohmann::json>& payload) override {
        if (name == "UpgradeProgress" && payload && (*payload)["Progress"].get<int>() >= 25 && armed.exchange(false))
            hidsim::bus().setFault(device, {.kind = hidsim::Fault::Kind::NoReply, .count = -1});
        test::FakeWindow::sendMessage(name, payload);
    }
    const std::string device;
    std::atomic<bool> armed{true};
};

class Upgrade : public ::testing::Test {
protected:
    void SetUp() override {
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
        data_ = std::filesystem::temp_directory_path() /
                ("tovi_upgrade_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(data_);
        writeFirmware(bl::makeImage(bl::Family::MouseChip, kFWID, 0x0402, 0x2000, 9));
    }
    void TearDown() override {
        if (dm_) (void)dm_->Stop();
        dm_.reset();
        link_.reset();
        hidsim::bus().reset();
        std::filesystem::remove_all(data_);
    }

    void writeFirmware(const std::vector<std::uint8_t>& bytes, const std::string& modelID = kModelID) {
        const auto path = getFirmwarePath(data_, modelID);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    void linkMouse(std::chrono::milliseconds appearAfter = 20ms) {
        hidsim::MouseBootLink::Config config;
        config.appearAfter = appearAfter;
        link_ = std::make_unique<hidsim::MouseBootLink>(config);
    }

    // A boot loader of the family whose flash holds an application of that identity.
    static std::shared_ptr<hidsim::SimBootV1> loaderCarrying(bl::Family family, std::uint32_t fwid,
                                                                 std::uint16_t version) {
        auto loader = std::make_shared<hidsim::SimBootV1>(bl::Options::forFamily(family));
        loader->withFirmware([&](auto& fw) { fw.flash().load(0, bl::makeImage(family, fwid, version, 0x400)); });
        return loader;
    }
    // A mouse whose boot command brings up `loader` under `name`; the manager is started and
    // has the mouse open.
    void plugMouseRestartingAs(const std::string& name, std::shared_ptr<hidsim::SimBootV1> loader) {
        auto mouse = std::make_shared<hidsim::SimMouseGame>();
        mouse->setBootHook([name, loader](hidsim::SimMouseGame& m) {
            hidsim::bus().unplugAfterQueued(m.name());
            hidsim::bus().add(name, loader);
        });
        ASSERT_TRUE(hidsim::bus().add("mouse", mouse));
        startManager();
        ASSERT_TRUE(waitOpen(kMouseKey));
    }

    void startManager() {
        dm_ = std::make_unique<driver::Manager>(&notifier_, driver::DefaultDrivers(), 20ms);
        dm_->SetModelList({std::make_shared<driver::Model>(
                               driver::Model{kModelID, "Sim Mouse", "Mouse_Game", kFWID, 0x0302}),
                           std::make_shared<driver::Model>(
                               driver::Model{"0x00720027", "Sim Receiver", "Dongle", 0x00720027, 0x0101})});
        ASSERT_TRUE(dm_->Start().ok());
        ctx_ = std::make_unique<UpgradeContext>(UpgradeContext{*dm_, key_, notifier_, data_});
    }

    // Waits until the manager has an open device under the key.
    std::shared_ptr<driver::DeviceData> waitOpen(const std::string& key, std::uint16_t version = 0) {
        std::shared_ptr<driver::DeviceData> d;
        const bool open = test::eventually([&] {
            d = dm_->GetDeviceData(key);
            return d && d->Device && d->Info && (version == 0 || d->Info->FWVersion == version);
        });
        return open ? d : nullptr;
    }

    Status run(const std::string& key, const std::string& modelID = kModelID) {
        return upgradeFireware(*ctx_, key, modelID);
    }

    std::vector<test::FakeWindow::Sent> sent() { return window_->messages(); }
    // Waits for the manager's push of the list it has now, then forgets what was sent.
    void settle() {
        test::eventually([&] {
            const auto m = sent();
            return std::any_of(m.begin(), m.end(), [](const auto& x) { return x.name == "DeviceListChanged"; });
        });
        std::lock_guard lock(window_->mutex);
        window_->sent.clear();
    }
    void clearSent() {
        std::lock_guard lock(window_->mutex);
        window_->sent.clear();
    }
    int bootCommandsTo(const std::string& device) {
        int n = 0;
        for (const auto& t : hidsim::bus().trace())
            if (t.device == device && t.bytes.size() == 32 && t.bytes[1] == 0x1E && t.delivered) ++n;
        return n;
    }
    std::chrono::microseconds firstWrite(const std::string& device, std::size_t codeAt, std::uint8_t code) {
        for (const auto& t : hidsim::bus().trace())
            if (t.device == device && t.bytes.size() > codeAt && t.bytes[codeAt] == code) return t.time;
        return std::chrono::microseconds::max();
    }

    std::filesystem::path data_;
    UpgradeKey key_;
    std::shared_ptr<test::FakeWindow> window_ = std::make_shared<test::FakeWindow>();
    DriverNotifier notifier_{[this] { return std::static_pointer_cast<shell::Window>(window_); }, key_};
    std::unique_ptr<hidsim::MouseBootLink> link_;
    std::unique_ptr<driver::Manager> dm_;
    std::unique_ptr<UpgradeContext> ctx_;
};

TEST_F(Upgrade, MouseGoesThroughItsBootLoaderAndComesBackWithTheNewVersion) {
    linkMouse();
    startManager();
    ASSERT_TRUE(waitOpen(kMouseKey));
    settle();

    const Status st = run(kMouseKey);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(key_.get(), "");
    EXPECT_TRUE(link_->loader()->errors().empty()) << link_->loader()->errors().front();

    // Progress under the mouse's key, 0-50 written and 50-100 read back; the list changes
    // of the mouse leaving and the loader arriving were held back.
    const auto msgs = sent();
    std::vector<int> progress;
    std::size_t lastProgress = 0, lists = 0, listsBefore = 0;
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        if (msgs[i].name == "UpgradeProgress") {
            ASSERT_TRUE(msgs[i].payload);
            EXPECT_EQ((*msgs[i].payload)["Device"], kMouseKey);
            progress.push_back((*msgs[i].payload)["Progress"].get<int>());
            lastProgress = i;
            listsBefore = lists;
        }
        if (msgs[i].name == "DeviceListChanged") ++lists;
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.front(), 50);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(listsBefore, 0u);
    EXPECT_GE(lists, 1u) << "the list is pushed once the sequence ended";
    (void)lastProgress;

    // The mouse is back, running the image's version, under the same key.
    const auto back = waitOpen(kMouseKey, 0x0402);
    ASSERT_TRUE(back) << "the mouse did not come back with the new version";
    EXPECT_EQ(link_->comebacks(), 1);
    EXPECT_EQ(dm_->GetBootCount("BootV1"), 0);
}

TEST_F(Upgrade, RequestsThatCannotRunTouchNothing) {
    linkMouse();
    startManager();
    ASSERT_TRUE(waitOpen(kMouseKey));
    settle();
    struct Case {
        const char* name;
        std::string key;
        std::string modelID;
        bool removeImage;
        const char* error;
    };
    const Case cases[] = {
        {"unknown key", "sim/nothing/0", kModelID, false, kErrDeviceData},
        {"ModelID in other letter case", kMouseKey, "0X00710243", false, kErrModelID},
        {"no image for the model", kMouseKey, kModelID, true, kErrFirmwareFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeImage) std::filesystem::remove(getFirmwarePath(data_, kModelID));
        clearSent();
        EXPECT_EQ(run(c.key, c.modelID).message(), c.error);
        EXPECT_EQ(key_.get(), "");
        EXPECT_EQ(bootCommandsTo("mouse"), 0);
        const auto msgs = sent();
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].name, "UpgradeProgress");
        EXPECT_EQ(*msgs[0].payload, (nlohmann::json{{"Device", c.key}, {"Progress", -1}, {"Error", c.error}}));
        EXPECT_EQ(msgs[1].name, "DeviceListChanged");
    }
}

TEST_F(Upgrade, ARefusedRestartIsReported) {
    linkMouse();
    startManager();
    ASSERT_TRUE(waitOpen(kMouseKey));
    hidsim::bus().setFault("mouse", {.kind = hidsim::Fault::Kind::WriteError, .count = -1});
    EXPECT_EQ(run(kMouseKey).message(), kErrSwitchBoot);
    EXPECT_EQ(key_.get(), "");
    hidsim::bus().clearFaults("mouse");
    EXPECT_EQ(dm_->GetBootCount("BootV1"), 0);
}

TEST_F(Upgrade, APairedMouseCannotRestartIntoItsBootLoader) {
    auto rx = std::make_shared<hidsim::SimDongle>();
    rx->pairMouse();
    rx->withFirmware([](auto& fw) { fw.link(hidsim::dongle::Slot::Mouse).online = true; });
    ASSERT_TRUE(hidsim::bus().add("rx", rx));
    startManager();
    const std::string paired = "sim/rx/2_mouse";
    ASSERT_TRUE(waitOpen(paired));
    EXPECT_EQ(run(paired).message(), kErrSwitchBoot);
    EXPECT_EQ(key_.get(), "");
    EXPECT_EQ(dm_->GetBootCount("BootV1"), 0);
}

TEST_F(Upgrade, APresentBootLoaderBlocksOthersButIsFlashedDirectly) {
    linkMouse();
    // Two loaders carrying the mouse's firmware, both matching its model.
    for (const char* name : {"spare", "spare2"}) {
        auto spare = std::make_shared<hidsim::SimBootV1>(bl::Options::forFamily(bl::Family::MouseChip));
        spare->withFirmware([](auto& fw) { fw.flash().load(0, bl::makeImage(bl::Family::MouseChip, kFWID, 0x0302, 0x400)); });
        ASSERT_TRUE(hidsim::bus().add(name, spare));
    }
    startManager();
    ASSERT_TRUE(waitOpen(kMouseKey));
    ASSERT_TRUE(waitOpen("sim/spare/0"));
    ASSERT_TRUE(waitOpen("sim/spare2/0"));

    EXPECT_EQ(run(kMouseKey).message(), kErrBootExists);
    EXPECT_EQ(bootCommandsTo("mouse"), 0);

    // A loader asked for by its own key is flashed at once, whatever other loaders there are.
    const Status st = run("sim/spare/0");
    EXPECT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(key_.get(), "");
}

TEST_F(Upgrade, TwoBootLoadersAfterTheWaitAreNotGuessedBetween) {
    // This mouse restarts as two loader collections at once: no telling which one is it.
    auto twin = loaderCarrying(bl::Family::MouseChip, kFWID, 0x0302);
    twin->setCollections({{0xFF0E, 1, 0, ""}, {0xFF0E, 1, 1, ""}});
    ASSERT_NO_FATAL_FAILURE(plugMouseRestartingAs("twin", twin));

    EXPECT_EQ(run(kMouseKey).message(), kErrEnterBoot);
    EXPECT_EQ(key_.get(), "");
    EXPECT_EQ(twin->withFirmware([](auto& fw) { return fw.counters().commits; }), 0u);
}

// The boot loader that appears during the wait carries another model's firmware (another
// device restarted into its loader meanwhile): it is not this device, and it is not touched.
TEST_F(Upgrade, ABootLoaderOfAnotherModelIsNotFlashed) {
    auto other = loaderCarrying(bl::Family::ReceiverChip, 0x00720027, 0x0101);
    ASSERT_NO_FATAL_FAILURE(plugMouseRestartingAs("other", other));

    EXPECT_EQ(run(kMouseKey).message(), kErrEnterBoot);
    EXPECT_EQ(key_.get(), "");
    const auto n = other->withFirmware([](auto& fw) { return fw.counters(); });
    EXPECT_EQ(n.begins, 0u);
    EXPECT_EQ(n.fifoWrites, 0u);
    EXPECT_EQ(n.commits, 0u);
    EXPECT_EQ(n.starts, 0u);
    EXPECT_TRUE(other->errors().empty()) << other->errors().front();
}

TEST_F(Upgrade, ALateBootLoaderIsFlashedWhenItAppears) {
    linkMouse(1500ms);
    startManager();
    // The whole wait lasts no less than its checks' pauses, however the machine runs: far longer
    // than the loader takes to come.
    ctx_->bootChecks = 300;
    const auto wholeWait = ctx_->bootChecks * ctx_->bootPoll;
    ASSERT_TRUE(waitOpen(kMouseKey));
    const Status st = run(kMouseKey);
    ASSERT_TRUE(st.ok()) << st.message();
    const auto boot = firstWrite("mouse", 1, 0x1E);
    const auto begin = firstWrite("loader", 2, 0x13);
    EXPECT_GE(begin - boot, 1500ms);
    EXPECT_LT(begin - boot, wholeWait) << "the flash waited for the whole wait";
}

TEST_F(Upgrade, ASecondRequestWhileOneRunsIsRefusedAndLeavesTheFirstAlone) {
    linkMouse(1000ms);
    startManager();
    ASSERT_TRUE(waitOpen(kMouseKey));
    auto first = std::async(std::launch::async, [&] { return run(kMouseKey); });
    ASSERT_TRUE(test::eventually([&] { return !key_.get().empty(); }));

    clearSent();
    EXPECT_EQ(upgradeFireware(*ctx_, "sim/other/0", kModelID).message(), kErrUpgradeRunning);
    EXPECT_EQ(key_.get(), kMouseKey);
    // Nothing is told of the refusal: a page loaded anew follows the first upgrade, which goes on.
    for (const auto& m : sent()) {
        if (m.name != "UpgradeProgress") continue;
        EXPECT_GE((*m.payload)["Progress"].get<int>(), 0) << m.payload->dump();
    }

    const Status st = first.get();
    EXPECT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(key_.get(), "");
}

// A flash that fails leaves the loader in the map; a new request for it takes the direct
// path and brings the mouse back.
TEST_F(Upgrade, AFailedFlashIsRecoveredThroughTheBootLoader) {
    linkMouse();
    startManager();
    ASSERT_TRUE(waitOpen(kMouseKey));
    link_->loader()->withFirmware([](auto& fw) { fw.disturbBeforeNextEnd(0xC000); });
    settle();

    EXPECT_EQ(run(kMouseKey).message(), kErrUpgradeFailed);
    EXPECT_EQ(key_.get(), "");
    // The flash was written and read back whole (100 %) before the loader refused its end. The
    // failure is told after the last progress and before the list of the end, so a page loaded
    // anew meanwhile, which gets no answer, never takes that list for a success.
    const auto msgs = sent();
    ASSERT_GE(msgs.size(), 3u);
    const auto& last = msgs[msgs.size() - 3];
    EXPECT_EQ(last.name, "UpgradeProgress");
    EXPECT_EQ(*last.payload, (nlohmann::json{{"Device", kMouseKey}, {"Progress", 100}}));
    const auto& failure = msgs[msgs.size() - 2];
    EXPECT_EQ(failure.name, "UpgradeProgress");
    EXPECT_EQ(*failure.payload, (nlohmann::json{{"Device", kMouseKey}, {"Progress", -1}, {"Error", kErrUpgradeFailed}}));
    // The page is shown the list it did not see meanwhile: the loader instead of the mouse.
    EXPECT_EQ(msgs.back().name, "DeviceListChanged");
    ASSERT_TRUE(msgs.back().payload);
    EXPECT_TRUE(msgs.back().payload->contains(kLoaderKey));
    EXPECT_FALSE(msgs.back().payload->contains(kMouseKey));

    const Status st = run(kLoaderKey);
    ASSERT_TRUE(st.ok()) << st.message();
    ASSERT_TRUE(waitOpen(kMouseKey, 0x0402));
}

// A loader that left and came back on the same path between two passes (a quick replug after a
// failed flash) is opened anew, so the page's next request reaches it.
TEST_F(Upgrade, ALoaderRepluggedOnTheSamePathBetweenPassesIsFlashed) {
    ASSERT_TRUE(hidsim::bus().add("loader", loaderCarrying(bl::Family::MouseChip, kFWID, 0x0302)));
    startManager();
    const auto before = waitOpen(kLoaderKey);
    ASSERT_TRUE(before);

    ASSERT_TRUE(hidsim::bus().replug("loader"));
    ASSERT_TRUE(test::eventually([&] {
        const auto after = dm_->GetDeviceData(kLoaderKey);
        return after && after->Device && after->Device != before->Device;
    })) << "the loader kept its dead handle";

    const Status st = run(kLoaderKey);
    EXPECT_TRUE(st.ok()) << st.message();
}

// Through the manager, which hands the loader the per-user folder: a receiver's chip that goes
// silent halfway through the write (after the begin erased its saved block), and the page's
// next request for it. The block is back on the chip and its copy gone.
TEST_F(Upgrade, AReceiverUpgradeFailingAfterBeginThenRetriedKeepsItsSavedBlock) {
    window_ = std::make_shared<SilencingWindow>("rxloader");
    const char* receiverModel = kReceiverModel;
    writeFirmware(bl::makeImage(bl::Family::ReceiverChip, 0x00720027, 0x0201, 0x1000, 5), receiverModel);
    auto loader = loaderCarrying(bl::Family::ReceiverChip, 0x00720027, 0x0101);
    const auto savedBlock = [&] { return loader->withFirmware([](auto& fw) { return fw.flash().read(0xB700, 256); }); };
    const auto block = savedBlock();
    ASSERT_TRUE(hidsim::bus().add("rxloader", loader));
    startManager();
    dm_->SetUserFolder(data_ / "user");
    const std::string key = "sim/rxloader/0";
    ASSERT_TRUE(waitOpen(key));

    const auto kept = driver::SavedBlockStore(data_ / "user").pathFor("", block);
    EXPECT_EQ(run(key, receiverModel).message(), kErrUpgradeFailed);
    EXPECT_EQ(savedBlock(), std::vector<std::uint8_t>(256, 0xFF));
    EXPECT_TRUE(std::filesystem::exists(kept));

    hidsim::bus().clearFaults("rxloader");
    loader->withFirmware([](auto& fw) { fw.clearErrors(); });
    const Status st = run(key, receiverModel);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(savedBlock(), block);
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(loader->errors().empty()) << loader->errors().front();
}

// The page is told why a receiver's saved block did not go back: here its copy on disk was
// damaged while the receiver was unplugged after a failed upgrade. The image still went in.
TEST_F(Upgrade, ADamagedSavedBlockIsNotWrittenAndThePageIsToldWhy) {
    window_ = std::make_shared<SilencingWindow>("rxloader");
    const char* receiverModel = kReceiverModel;
    // A new release of the same model: the loader, half written, still matches it.
    writeFirmware(bl::makeImage(bl::Family::ReceiverChip, 0x00720027, 0x0201, 0x1000, 5), receiverModel);
    auto loader = loaderCarrying(bl::Family::ReceiverChip, 0x00720027, 0x0101);
    auto identity = hidsim::SimBootV1::defaultIdentity();
    identity.serial = "RX-1";
    loader->setIdentity(identity);
    ASSERT_TRUE(hidsim::bus().add("rxloader", loader));
    startManager();
    dm_->SetUserFolder(data_ / "user");
    const std::string key = "sim/rxloader/0";
    const auto first = waitOpen(key);
    ASSERT_TRUE(first);
    EXPECT_EQ(run(key, receiverModel).message(), kErrUpgradeFailed);

    // Unplugged and back: the handle, and the copy it kept, are gone; the one on disk is spoilt.
    hidsim::bus().clearFaults("rxloader");
    ASSERT_TRUE(hidsim::bus().replug("rxloader"));
    loader->withFirmware([](auto& fw) { fw.powerCycle(); fw.clearErrors(); });
    const auto kept = driver::SavedBlockStore(data_ / "user").pathFor("RX-1", {});
    std::ofstream(kept, std::ios::binary | std::ios::trunc) << std::string(256, '\x5A');
    // A later run of the program: what the earlier one kept in memory is gone with it.
    ASSERT_TRUE(dm_->Stop().ok());
    startManager();
    dm_->SetUserFolder(data_ / "user");
    ASSERT_TRUE(test::eventually([&] {
        const auto again = dm_->GetDeviceData(key);
        return again && again->Device && again->Device != first->Device;
    })) << "the loader was not opened anew";

    EXPECT_EQ(run(key, receiverModel).message(),
              "The device was upgraded, but its saved block was not put back: the copy kept in " + kept.string() +
                  " is damaged");
    EXPECT_EQ(key_.get(), "");
    EXPECT_EQ(loader->withFirmware([](auto& fw) { return fw.flash().read(0xB700, 256); }),
              std::vector<std::uint8_t>(256, 0xFF));
    EXPECT_TRUE(loader->withFirmware([](auto& fw) { return fw.started(); }));
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_TRUE(loader->errors().empty()) << loader->errors().front();
}

// An image no boot loader takes is refused before the mouse is told to restart: the mouse
// stays in its application, and nothing of it is sent.
TEST_F(Upgrade, ABadImageLeavesTheMouseRunning) {
    linkMouse();
    startManager();
    ASSERT_TRUE(waitOpen(kMouseKey));
    const auto file = getFirmwarePath(data_, kModelID);
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"empty", [&] { std::ofstream(file, std::ios::trunc); }},
        {"one megabyte", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(1 << 20, '\0'); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a folder", [&] { std::filesystem::create_directory(file); }},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file);
        c.make();
        EXPECT_EQ(run(kMouseKey).message(), kErrFirmwareImage);
        EXPECT_EQ(key_.get(), "");
        EXPECT_EQ(bootCommandsTo("mouse"), 0);
        EXPECT_EQ(dm_->GetBootCount("BootV1"), 0);
        ASSERT_TRUE(waitOpen(kMouseKey)) << "the mouse is still there, running";
    }
}

// The image must come back as the model: carry its identifier, under a release the model list
// matches to it. Anything else is refused before the mouse is told to restart: it stays in its
// application and nothing of the image is sent.
TEST_F(Upgrade, AnImageTheModelListWouldNotKnowLeavesTheMouseRunning) {
    linkMouse();
    startManager();
    ASSERT_TRUE(waitOpen(kMouseKey));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        const char* error;
    };
    const Case cases[] = {
        {"another identifier", bl::makeImage(bl::Family::MouseChip, 0x12345678, 0x0402, 0x2000), kErrFirmwareForeign},
        {"a receiver's identifier", bl::makeImage(bl::Family::ReceiverChip, 0x00720027, 0x0101, 0x2000),
         kErrFirmwareForeign},
        {"32 KiB erased", std::vector<std::uint8_t>(0x8000, 0xFF), kErrFirmwareForeign},
        {"a release the list does not hold", bl::makeImage(bl::Family::MouseChip, kFWID, 0x0303, 0x2000),
         kErrFirmwareRelease},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFirmware(c.image);
        EXPECT_EQ(run(kMouseKey).message(), c.error);
        EXPECT_EQ(key_.get(), "");
        EXPECT_EQ(bootCommandsTo("mouse"), 0);
        EXPECT_EQ(dm_->GetBootCount("BootV1"), 0);
        ASSERT_TRUE(waitOpen(kMouseKey)) << "the mouse is still there, running";
    }
    // The model's own image still goes in.
    writeFirmware(bl::makeImage(bl::Family::MouseChip, kFWID, 0x0402, 0x2000, 9));
    const Status st = run(kMouseKey);
    EXPECT_TRUE(st.ok()) << st.message();
}

// A request for a loader sent the moment it is back on the bus, before the manager has opened
// it (it still knows the handle the loader had before, or already dropped it): the request
// waits for the manager to open it and flashes it. The loader cannot be opened until the
// request has begun, so the request always comes first.
TEST_F(Upgrade, ARequestForALoaderJustPluggedBackWaitsForItToBeOpened) {
    for (const bool goneFromTheMap : {false, true}) {
        SCOPED_TRACE(goneFromTheMap ? "after the manager saw it go" : "replugged between two passes");
        TearDown();
        SetUp();
        ASSERT_TRUE(hidsim::bus().add("loader", loaderCarrying(bl::Family::MouseChip, kFWID, 0x0302)));
        startManager();
        ASSERT_TRUE(waitOpen(kLoaderKey));
        if (goneFromTheMap) {
            ASSERT_TRUE(hidsim::bus().unplug("loader"));
            ASSERT_TRUE(test::eventually([&] { return !dm_->GetDeviceData(kLoaderKey); }));
        }
        hidsim::bus().setFault("loader", {.kind = hidsim::Fault::Kind::OpenError, .count = -1});
        if (goneFromTheMap) ASSERT_TRUE(hidsim::bus().plug("loader"));
        else ASSERT_TRUE(hidsim::bus().replug("loader"));

        auto request = std::async(std::launch::async, [&] { return run(kLoaderKey); });
        test::eventually([&] {
            return key_.get() == kLoaderKey || request.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        hidsim::bus().clearFaults("loader");
        const Status st = request.get();
        EXPECT_TRUE(st.ok()) << st.message();
    }
}

// The image is read once, before the mouse restarts: a file replaced while the mouse goes into
// its loader (here another model's image, put there by the mouse's boot command itself) is not
// what is written. The loader gets exactly the bytes that were checked.
TEST_F(Upgrade, TheImageCheckedIsTheImageFlashedWhateverTheFileBecomesMeanwhile) {
    const auto checked = bl::makeImage(bl::Family::MouseChip, kFWID, 0x0402, 0x2000, 9);
    writeFirmware(checked);
    auto loader = loaderCarrying(bl::Family::MouseChip, kFWID, 0x0302);
    auto mouse = std::make_shared<hidsim::SimMouseGame>();
    mouse->setBootHook([this, loader](hidsim::SimMouseGame& m) {
        writeFirmware(bl::makeImage(bl::Family::ReceiverChip, 0x00720027, 0x0101, 0x2000));
        hidsim::bus().unplugAfterQueued(m.name());
        hidsim::bus().add("loader", loader);
    });
    ASSERT_TRUE(hidsim::bus().add("mouse", mouse));
    startManager();
    ASSERT_TRUE(waitOpen(kMouseKey));

    const Status st = run(kMouseKey);
    ASSERT_TRUE(st.ok()) << st.message();
    const auto flashed = loader->withFirmware([&](auto& fw) { return fw.flash().read(0, checked.size()); });
    EXPECT_TRUE(flashed == checked) << "the loader wrote the file as it was after the check";
    EXPECT_TRUE(loader->errors().empty()) << loader->errors().front();
}

// A request for a loader that is on the bus but cannot be opened waits for it, but no longer
// than the program runs: a quit ends the wait at once, and nothing is sent.
TEST_F(Upgrade, AStopEndsTheWaitForALoaderAtOnce) {
    ASSERT_TRUE(hidsim::bus().add("loader", loaderCarrying(bl::Family::MouseChip, kFWID, 0x0302)));
    startManager();
    ASSERT_TRUE(waitOpen(kLoaderKey));
    hidsim::bus().setFault("loader", {.kind = hidsim::Fault::Kind::OpenError, .count = -1});
    ASSERT_TRUE(hidsim::bus().replug("loader"));

    std::stop_source quitting;
    ctx_->stopping = quitting.get_token();
    ctx_->loaderWait = std::chrono::hours(1);
    auto request = std::async(std::launch::async, [&] { return run(kLoaderKey); });
    ASSERT_TRUE(test::eventually([&] { return key_.get() == kLoaderKey; }));
    quitting.request_stop();
    const bool ended = request.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // A request still waiting would now open the loader and flash it, so the test ends either way.
    hidsim::bus().clearFaults("loader");
    ASSERT_TRUE(ended) << "the wait went on after the stop";
    EXPECT_EQ(request.get().message(), kErrDeviceData);
    EXPECT_EQ(key_.get(), "");
    EXPECT_EQ(firstWrite("loader", 2, 0x13), std::chrono::microseconds::max()) << "nothing was flashed";
}

// A quit right after the mouse was told to restart into its loader: the checks for that loader go
// on, and the loader is flashed and started (the program's stop waits for the upgrade), instead
// of the upgrade failing and the mouse being left in its loader.
TEST_F(Upgrade, AStopAfterTheMouseWasToldToRestartStillFlashesItsLoader) {
    const auto image = bl::makeImage(bl::Family::MouseChip, kFWID, 0x0402, 0x2000, 9);
    writeFirmware(image);
    auto loader = loaderCarrying(bl::Family::MouseChip, kFWID, 0x0302);
    std::stop_source quitting;
    auto mouse = std::make_shared<hidsim::SimMouseGame>();
    mouse->setBootHook([loader, &quitting](hidsim::SimMouseGame& m) {
        quitting.request_stop();
        hidsim::bus().unplugAfterQueued(m.name());
        hidsim::bus().add("loader", loader);
    });
    ASSERT_TRUE(hidsim::bus().add("mouse", mouse));
    startManager();
    ctx_->stopping = quitting.get_token();
    ASSERT_TRUE(waitOpen(kMouseKey));

    const Status st = run(kMouseKey);
    ASSERT_TRUE(st.ok()) << st.message();
    const auto flashed = loader->withFirmware([&](auto& fw) { return fw.flash().read(0, image.size()); });
    EXPECT_TRUE(flashed == image);
    EXPECT_TRUE(loader->withFirmware([](auto& fw) { return fw.started(); }));
    EXPECT_EQ(key_.get(), "");
}

// A page loaded anew while an upgrade runs asks for the device list first; it is told of the
// upgrade (its key and how far it has come) before the list, which shows the loader, reaches it.
TEST_F(Upgrade, APageLoadedAnewIsToldOfTheUpgradeUnderWay) {
    notifier_.RepeatUpgradeProgress();
    EXPECT_TRUE(sent().empty()) << "nothing is told while no upgrade runs";
    ASSERT_TRUE(key_.claim(kMouseKey));
    notifier_.RepeatUpgradeProgress();
    notifier_.UpgradeProgress("sim/loader/0", 37);
    notifier_.RepeatUpgradeProgress();
    key_.clear();
    notifier_.RepeatUpgradeProgress();
    notifier_.UpgradeProgress("sim/loader/0", 40);
    std::vector<std::pair<std::string, int>> told;
    for (const auto& m : sent()) {
        ASSERT_EQ(m.name, "UpgradeProgress");
        told.emplace_back((*m.payload)["Device"], (*m.payload)["Progress"].get<int>());
    }
    const std::vector<std::pair<std::string, int>> expected = {{kMouseKey, 0}, {kMouseKey, 37}, {kMouseKey, 37}};
    EXPECT_EQ(told, expected);
}

// The loader drops off the bus halfway through the write; once it is back, the page's next
// request for it finishes the job.
TEST_F(Upgrade, ALoaderUnpluggedMidWriteIsFlashedWhenItComesBack) {
    // A window that pulls the plug when the page is told a quarter was written.
    struct UnpluggingWindow : test::FakeWindow {
        std::atomic<bool> pulled{false};
        void sendMessage(const std::string& name, const std::optional<nlohmann::json>& payload) override {
            if (name == "UpgradeProgress" && payload && (*payload)["Progress"].get<int>() >= 25 && !pulled.exchange(true))
                hidsim::bus().setFault("loader", {.kind = hidsim::Fault::Kind::UnplugAfterWrites, .writes = 3});
            test::FakeWindow::sendMessage(name, payload);
        }
    };
    auto window = std::make_shared<UnpluggingWindow>();
    window_ = window;
    linkMouse();
    startManager();
    ASSERT_TRUE(waitOpen(kMouseKey));

    EXPECT_EQ(run(kMouseKey).message(), kErrUpgradeFailed);
    EXPECT_TRUE(window->pulled);
    EXPECT_EQ(key_.get(), "");

    // The manager sees the loader go (a real restart takes far longer than a pass) ...
    test::eventually([&] { return !(dm_->GetBootCount("BootV1") > 0); });
    ASSERT_EQ(dm_->GetBootCount("BootV1"), 0);
    // ... and the chip restarts into its loader, which carries the new image's identity by now.
    hidsim::bus().clearFaults("loader");
    link_->loader()->withFirmware([](auto& fw) { fw.powerCycle(); });
    hidsim::bus().plug("loader");
    ASSERT_TRUE(waitOpen(kLoaderKey, 0x0402));
    const Status st = run(kLoaderKey);
    ASSERT_TRUE(st.ok()) << st.message();
    ASSERT_TRUE(waitOpen(kMouseKey, 0x0402));
    EXPECT_TRUE(link_->loader()->errors().empty()) << link_->loader()->errors().front();
}

}  // namespace
}  // namespace tovi::core

#include "driver/bootv1/bootv1_device.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "common/file_io.h"
#include "common/log.h"
#include "driver/bootv1/bootv1_driver.h"
#include "driver/bootv1/firmware_image.h"
#include "driver/bootv1/saved_block_memory.h"
#include "driver/bootv1/saved_block_store.h"

namespace tovi::driver {

using namespace bootv1;

BootV1Device::BootV1Device(std::shared_ptr<const BootV1Driver> driver, std::shared_ptr<HIDDeviceInfo> hid,
                           HidDevice device)
    : driver_(std::move(driver)), hid_(std::move(hid)), device_(std::move(device)) {}

Status BootV1Device::Close() {
    std::lock_guard l(lk_);
    if (!device_) return Status::Fail("drvice already close");
    device_->close();
    device_.reset();
    return Status::Ok();
}

void BootV1Device::SetUserFolder(std::filesystem::path folder) {
    std::lock_guard l(lk_);
    userFolder_ = std::move(folder);
}

bool BootV1Device::Reachable() {
    std::unique_lock l(lk_, std::try_to_lock);
    if (!l.owns_lock()) return true;
    return reachableLocked();
}

bool BootV1Device::ReachableOnceIdle() {
    std::lock_guard l(lk_);
    return reachableLocked();
}

bool BootV1Device::reachableLocked() {
    if (!device_) return false;
    // A read that waits for nothing: it fails at once on a handle whose device has gone. A
    // loader sends nothing unasked, and each command drains its input first anyway.
    std::array<std::uint8_t, kInputLength> scratch{};
    return device_->readTimeout(scratch, 0).ok();
}

Geometry BootV1Device::geometry() {
    std::lock_guard l(lk_);
    return geometry_;
}

std::shared_ptr<DeviceInfo> BootV1Device::GetDeviceInfo() {
    std::lock_guard l(lk_);
    if (!device_) return nullptr;
    HidDevice& d = *device_;
    auto loader = driver_->Identify(d);
    if (!loader) return nullptr;
    const LoaderFamily family = familyOf(*loader);
    switch (family) {
        case LoaderFamily::Silent:
        case LoaderFamily::MouseChip:
        case LoaderFamily::ReceiverChip: {
            auto bytes = driver_->ReadFlash(d, kAppIdentityAt, kAppIdentityLength);
            if (!bytes) return nullptr;
            return parseAppIdentity(*bytes, family == LoaderFamily::Silent);
        }
        case LoaderFamily::Chip96: {
            auto block = driver_->ReadFlash(d, kChip96BlockAt, kAppIdentityLength);
            if (!block) return nullptr;
            if (auto info = parseChip96Block(*block)) return info;
            auto signature = driver_->ReadFlash(d, 0x01C0, 6);
            if (!signature) return nullptr;
            const Chip96Variant variant = chip96Variant(*signature);
            std::vector<std::uint8_t> version;
            if (needsVersionSignature(variant)) {
                auto v = driver_->ReadFlash(d, 0x0D80, 8);
                if (!v) return nullptr;
                version = std::move(*v);
            }
            return chip96Identity(variant, version);
        }
        case LoaderFamily::Other: break;
    }
    return std::make_shared<DeviceInfo>();
}

bool BootV1Device::UpgradeFireware(const std::string& path, DriverNotifier* notifier) {
    return Upgrade(path, notifier).ok();
}

UpgradeOutcome BootV1Device::Upgrade(const std::string& path, DriverNotifier* notifier) {
    auto image = readImageFile(path);
    if (!image) return {};
    return UpgradeImage(std::move(*image), notifier);
}

UpgradeOutcome BootV1Device::UpgradeImage(std::vector<std::uint8_t> image, DriverNotifier* notifier) {
    std::lock_guard l(lk_);
    if (!device_) return {};
    // Images that no family takes are refused before anything is sent.
    if (!usableImageSize(image.size())) return {};

    // A family the loader did not confirm this time must not inherit an earlier geometry.
    geometry_ = {};
    auto loader = driver_->Identify(*device_);
    if (!loader) return {};
    const LoaderFamily family = familyOf(*loader);
    geometry_ = applyFamily(geometry_, family);
    const auto appSize = static_cast<std::size_t>(std::max(geometry_.appSize, 0));
    if (image.size() > appSize) return {};

    // Flash sums take whole little-endian words: an odd image ends as if followed by an
    // erased byte, which is what the flash holds there anyway.
    if (image.size() % 2 != 0) image.push_back(0xFF);
    return flashImage(std::move(image), family, notifier);
}

namespace {

// Reports a percentage when it differs from the last one reported.
class Progress {
public:
    Progress(DriverNotifier* notifier, const std::string& path) : notifier_(notifier), path_(path) {}
    void report(std::int32_t p) {
        if (!notifier_ || p == last_) return;
        last_ = p;
        notifier_->UpgradeProgress(path_, p);
    }

private:
    DriverNotifier* notifier_;
    const std::string& path_;
    std::int32_t last_ = -1;
};

std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes, std::size_t size) {
    if (bytes.size() < size) bytes.resize(size, 0xFF);
    return bytes;
}

bool erased(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

constexpr const char* kNotRestored = "The device was upgraded, but its saved block was not put back: ";

// The receiver chip's saved block that goes back after the image. The chip's own, read before
// the begin command erases it. When it reads erased (an earlier upgrade failed after its
// begin): the copy this handle kept, else the one this run kept in memory for this loader's
// serial, else the one kept on disk for it. A copy that is not proved whole and this chip's is
// never taken; the block then stays erased and notRestored says why. An erased block with
// nothing kept anywhere is simply erased.
struct SavedBlockChoice {
    std::vector<std::uint8_t> block;
    std::string notRestored;
};

SavedBlockChoice chooseSavedBlock(std::vector<std::uint8_t> onChip,
                                  const std::optional<std::vector<std::uint8_t>>& keptByHandle,
                                  const SavedBlockMemory& memory, const SavedBlockStore& store,
                                  const std::string& serial) {
    if (!erased(onChip)) return {std::move(onChip), {}};
    if (keptByHandle) return {*keptByHandle, {}};
    if (auto kept = memory.find(serial)) return {std::move(*kept), {}};
    if (!serial.empty()) {
        auto kept = store.load(serial);
        if (!kept) return {std::move(onChip), kNotRestored + kept.error()};
        if (*kept) return {std::move(**kept), {}};
    } else if (store.keepsUnidentified()) {
        return {std::move(onChip),
                std::string(kNotRestored) +
                    "the device has no serial number, so a copy kept on disk cannot be told to be its own"};
    } else if (memory.keepsUnidentified()) {
        return {std::move(onChip),
                std::string(kNotRestored) +
                    "the device has no serial number, so the copy kept in memory cannot be told to be its own"};
    }
    return {std::move(onChip), {}};
}

}  // namespace

UpgradeOutcome BootV1Device::flashImage(std::vector<std::uint8_t> image, LoaderFamily family,
                                        DriverNotifier* notifier) {
    HidDevice& d = *device_;
    const Geometry g = geometry_;
    const std::size_t L = image.size();
    const bool receiver = family == LoaderFamily::ReceiverChip;

    const SavedBlockStore store(userFolder_);
    SavedBlockMemory& memory = driver_->savedBlocks();
    const std::string& serial = hid_->Serial;
    SavedBlockChoice saved;
    bool chipErased = false;
    if (receiver) {
        auto onChip = driver_->ReadFlash(d, kSavedBlockAt, kSavedBlockLength);
        if (!onChip) return {};
        chipErased = erased(*onChip);
        if (!chipErased) {
            // Kept before the begin command erases it: by this handle, in memory for the rest of
            // the run (a replug gets a new handle), and on disk, where it outlives the run.
            keptBlock_ = *onChip;
            memory.keep(serial, *onChip);
            if (auto s = store.save(serial, *onChip); !s) log::errorLine(s.message());
        }
        saved = chooseSavedBlock(std::move(*onChip), keptBlock_, memory, store, serial);
    }
    // A failure once the chip's block is off it: the user must hear when nothing but this run
    // still holds it.
    const auto failed = [&] {
        UpgradeOutcome out;
        out.blockInMemoryOnly = receiver && chipErased && !erased(saved.block) && !store.holds(serial, saved.block);
        return out;
    };
    if (g.sendBeginEnd) {
        if (!driver_->CMD_BeginUpgrade(d)) return failed();
        chipErased = true;
    }

    Progress progress(notifier, hid_->Path);
    const auto fifo = static_cast<std::size_t>(g.fifoSize);
    if (!driver_->WriteImage(d, fifo, image, [&](std::size_t done) {
            progress.report(static_cast<std::int32_t>(done * 50 / L));
        })) {
        return failed();
    }
    auto back = driver_->ReadBack(d, L, [&](std::size_t done) {
        progress.report(static_cast<std::int32_t>(50 + done * 50 / L));
    });
    if (!back) return failed();
    const std::size_t from = g.chackAll ? 0 : 8;
    if (!std::equal(image.begin() + static_cast<std::ptrdiff_t>(from), image.end(),
                    back->begin() + static_cast<std::ptrdiff_t>(from))) {
        return failed();
    }

    if (receiver) {
        const auto& block = saved.block;
        if (!driver_->WriteFIFO(d, block) ||
            !driver_->CMD_WriteFlash(d, kSavedBlockAt, 0, BootV1Driver::calcChecksum16(block))) {
            return failed();
        }
        auto again = driver_->ReadFlash(d, kSavedBlockAt, kSavedBlockLength);
        if (!again || *again != block) return failed();
        // Back on the chip: the copies have done their work.
        keptBlock_.reset();
        chipErased = false;
        memory.forget(serial, block);
        if (auto s = store.remove(serial, block); !s) log::errorLine(s.message());
    }

    if (g.sendBeginEnd) {
        const auto appSize = static_cast<std::size_t>(g.appSize);
        const auto flashSize = static_cast<std::size_t>(g.flashSize);
        auto whole = padded(std::move(image), appSize);
        const std::uint16_t appCS =
            BootV1Driver::calcChecksum16(std::span(whole).first(std::min(appSize, whole.size())));
        whole = padded(std::move(whole), flashSize);
        if (receiver && whole.size() >= kSavedBlockAt + kSavedBlockLength) {
            std::copy(saved.block.begin(), saved.block.end(), whole.begin() + kSavedBlockAt);
        }
        const std::uint16_t flashCS =
            BootV1Driver::calcChecksum16(std::span(whole).first(std::min(flashSize, whole.size())));
        if (!driver_->CMD_EndUpgrade(d, static_cast<std::uint16_t>(g.appSize),
                                     static_cast<std::uint16_t>(g.flashSize), appCS, flashCS)) {
            return failed();
        }
    }
    if (!driver_->CMD_App(d)) return failed();
    return {true, std::move(saved.notRestored)};
}

}  // namespace tovi::driver

#include "driver/bootv1/saved_block_memory.h"

namespace tovi::driver {

void SavedBlockMemory::keep(const std::string& serial, const Block& block) {
    std::lock_guard l(mu_);
    if (serial.empty()) unidentified_.insert(block);
    else bySerial_[serial] = block;
}

std::optional<SavedBlockMemory::Block> SavedBlockMemory::find(const std::string& serial) const {
    std::lock_guard l(mu_);
    if (serial.empty()) return std::nullopt;
    const auto found = bySerial_.find(serial);
    if (found == bySerial_.end()) return std::nullopt;
    return found->second;
}

bool SavedBlockMemory::keepsUnidentified() const {
    std::lock_guard l(mu_);
    return !unidentified_.empty();
}

void SavedBlockMemory::forget(const std::string& serial, const Block& block) {
    std::lock_guard l(mu_);
    if (serial.empty()) {
        unidentified_.erase(block);
        return;
    }
    const auto found = bySerial_.find(serial);
    if (found != bySerial_.end() && found->second == block) bySerial_.erase(found);
}

}  // namespace tovi::driver

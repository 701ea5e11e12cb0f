// The receiver chips' saved blocks that upgrades of this run took off their chips, kept in
// memory until each is back on its chip, for as long as the program runs. A loader that left
// the bus and came back is opened on a new handle, so a copy kept by the handle alone would be
// lost on a replug; this one outlives every handle. It follows the rule of the copies on disk
// (saved_block_store.h): a loader is known by its USB serial number, and the copy kept for one
// without a serial cannot be told to be any chip's own, so it is never handed out; that it
// exists is all it tells. Shared by every loader of one driver; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovi::driver {

class SavedBlockMemory {
public:
    using Block = std::vector<std::uint8_t>;

    // Keeps the block of the loader with this serial (empty: it has none), replacing what was
    // kept for that serial.
    void keep(const std::string& serial, const Block& block);
    // The block kept for the loader with this serial; none for an empty serial.
    std::optional<Block> find(const std::string& serial) const;
    // Whether a block of a loader without a serial is kept, not yet back on its chip.
    bool keepsUnidentified() const;
    // The block is back on its chip: the copy kept of it is forgotten.
    void forget(const std::string& serial, const Block& block);

private:
    mutable std::mutex mu_;
    std::map<std::string, Block> bySerial_;
    std::set<Block> unidentified_;
};

}  // namespace tovi::driver

// Where the receiver chip's saved block (the 256 bytes its boot loader keeps at 0xB700 across a
// firmware upgrade) waits on disk while the chip is flashed. The upgrade's begin command erases
// it on the chip, so an upgrade that fails before writing it back must not take it along: the
// copy on disk lets a later upgrade put it back, into that chip only. Each copy is a record
// (saved_block_record.h) in the per-user folder, always written whole: one per loader serial
// number ("SavedBlock-<serial as hex>.bin"), and for a loader without one, one per block
// ("SavedBlock-unidentified-<CRC-32 as hex>.bin"). A loader without a serial cannot be told from
// another, so its copies are never written into a chip; that they exist is all they tell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace tovi::driver {

class SavedBlockStore {
public:
    using Block = std::vector<std::uint8_t>;

    // `folder`: the per-user folder, created when a block is saved; empty: there is none, and
    // nothing is kept on disk.
    explicit SavedBlockStore(std::filesystem::path folder);

    // The block kept for the loader with this serial (not empty); none when nothing is kept.
    // An error saying why a kept copy cannot be used: it is not a plain file, cannot be read,
    // is damaged, or is another device's.
    Result<std::optional<Block>> load(const std::string& serial) const;
    // Whether blocks of loaders without a serial are kept (including the one file an earlier
    // version of the program kept for them).
    bool keepsUnidentified() const;
    // Keeps the block of the loader with this serial (empty: it has none), replacing what was
    // kept for it.
    Status save(const std::string& serial, std::span<const std::uint8_t> block) const;
    // Whether the copy save() made of this loader's block is on disk, whole.
    bool holds(const std::string& serial, std::span<const std::uint8_t> block) const;
    // Once the block is back on its chip: forgets the copy of it that save() made, when that is
    // what the file holds (a damaged copy, or another device's, stays).
    Status remove(const std::string& serial, std::span<const std::uint8_t> block) const;
    // The file a copy of this loader's block is kept in.
    std::filesystem::path pathFor(const std::string& serial, std::span<const std::uint8_t> block) const;

private:
    std::filesystem::path folder_;
};

}  // namespace tovi::driver

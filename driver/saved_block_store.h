// Where the receiver chip's saved block (the 256 bytes its boot loader keeps at 0xB700 across a
// firmware upgrade) waits on disk while the chip is flashed. The upgrade's begin command erases
// it on the chip, so an upgrade that fails before writing it back must not take it along: the
// copy on disk lets the next upgrade put it back. One file per loader (told apart by its USB
// serial number, when it has one) in the per-user folder, always written whole.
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
    static constexpr std::size_t kBlockSize = 256;

    // `folder`: the per-user folder (created when the block is saved); `serial`: the loader's
    // serial number as enumerated, empty when it has none.
    SavedBlockStore(std::filesystem::path folder, const std::string& serial);

    const std::filesystem::path& path() const { return path_; }

    // The block kept by an upgrade that did not finish; none when no file is there. An error
    // when a file is there but cannot be read or does not hold exactly one block.
    Result<std::optional<std::vector<std::uint8_t>>> load() const;
    // Replaces the file with the block, whole (a crash never leaves half a block behind).
    Status save(std::span<const std::uint8_t> block) const;
    // Once the block is back on the chip and read back equal.
    Status remove() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

}  // namespace tovi::driver

// Arbitrary bytes as the mouse's configuration block, and arbitrary records written into it.
// Nothing may crash or read out of bounds; a block decodes only when whole, its record written
// back reproduces it, and a write either seals the block keeping every byte it does not own or
// is refused and changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "driver/mouse_game/mouse_game_image.h"

namespace {

namespace mg = tovi::driver::mouse_game;
using tovi::driver::ConfigData;
using tovi::driver::LEDDefine;

// Hands out the input's bytes one by one, zeros once they run out.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
    std::string text(std::size_t maxLen) {
        std::string s(byte() % (maxLen + 1), '\0');
        for (auto& c : s) c = static_cast<char>(byte());
        return s;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Colour entries with small indexes and texts that are often, but not always, "#rrggbb".
tovi::driver::List<LEDDefine> colours(Reader& in) {
    const auto flags = in.byte();
    if (flags & 0x80) return std::nullopt;
    std::vector<LEDDefine> list(flags % 10);
    for (auto& e : list) {
        e.Index = in.byte() % 10;
        if (in.byte() & 1) {
            e.Value = in.text(9);
        } else {
            static constexpr char kHex[] = "0123456789abcdefABCDEF";
            e.Value = "#";
            for (int i = 0; i < 6; ++i) e.Value += kHex[in.byte() % 22];
        }
    }
    return list;
}

bool ownedByConfig(std::size_t at) {
    if (at >= 2 && at <= 4) return true;
    if (at >= 0xFE) return true;
    if (at >= 0x14 && at < 0x54 && (at - 0x14) % 8 < 3) return true;
    if (at >= 0x54 && at < 0x74 && (at - 0x54) % 8 < 3) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    // The input itself as a block read from the device.
    const auto decoded = mg::decodeConfigData(input);
    if (decoded.ok() != (size == mg::kConfigBlockSize)) std::abort();
    if (decoded.ok()) {
        if (decoded->DPILEDs->size() != mg::kDPILEDCount) std::abort();
        if (decoded->LEColors->size() != mg::kLEColorCount) std::abort();
        // Its own record written back changes nothing but the seal.
        std::vector<std::uint8_t> block(input.begin(), input.end());
        if (!mg::encodeConfigData(block, *decoded).ok()) std::abort();
        for (std::size_t i = 0; i < 0xFE; ++i) {
            if (block[i] != input[i]) std::abort();
        }
    }

    // A record built from the input, written into a block built from it too.
    Reader in(input);
    std::vector<std::uint8_t> block(mg::kConfigBlockSize);
    for (auto& b : block) b = in.byte();
    ConfigData config;
    config.SnipeDPIPlus.Value = in.byte();
    config.SnipeDPISub.Value = in.byte();
    config.FiringSpeed = in.byte();
    config.DPILEDs = colours(in);
    config.LEColors = colours(in);
    const auto before = block;
    if (mg::encodeConfigData(block, config).ok()) {
        if (block[0xFF] != 0x01) std::abort();
        if (mg::calcChecksum8(std::span(block).first(0xFE)) != block[0xFE]) std::abort();
        for (std::size_t i = 0; i < block.size(); ++i) {
            if (!ownedByConfig(i) && block[i] != before[i]) std::abort();
        }
        const auto back = mg::decodeConfigData(block);
        if (!back.ok() || back->FiringSpeed != config.FiringSpeed) std::abort();
    } else if (block != before) {
        std::abort();
    }
    return 0;
}

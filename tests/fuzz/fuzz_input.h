// The fuzz input read as a stream of choices: bytes one by one, zeros once they run out, so
// that every input, however short, drives a whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovi::fuzz {

class InputReader {
public:
    explicit InputReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    // Up to `maxLen` bytes, the count taken from the input first.
    std::vector<std::uint8_t> bytes(std::size_t maxLen) {
        std::vector<std::uint8_t> out(byte() % (maxLen + 1));
        for (auto& b : out) b = byte();
        return out;
    }
    std::string text(std::size_t maxLen) {
        std::string s(byte() % (maxLen + 1), '\0');
        for (auto& c : s) c = static_cast<char>(byte());
        return s;
    }
    bool empty() const { return pos_ >= data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace tovi::fuzz

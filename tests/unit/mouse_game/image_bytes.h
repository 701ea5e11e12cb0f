// Image bytes compared as upper-case hex text, so a mismatch prints both sides byte by byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovi::driver::testing::image_bytes {

inline std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    return hex(std::span<const std::uint8_t>(bytes));
}

inline std::string hex16(std::uint16_t v) {
    const std::uint8_t be[] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return "0x" + hex(be).erase(2, 1);
}

// `count` copies of `b`, for runs of fill bytes in expected tables.
inline std::vector<std::uint8_t> run(std::size_t count, std::uint8_t b) {
    return std::vector<std::uint8_t>(count, b);
}

// Concatenates pieces of an expected table.
inline std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace tovi::driver::testing::image_bytes

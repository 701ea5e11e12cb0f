// Hand-built output reports of the wired mouse protocol, for driving the simulated firmware
// without the driver.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/protocol_constants.h"

namespace sim_mouse_test {

namespace proto = tovi::driver::protocol;

// 32 bytes: 0x0E, the code, then params from byte 2, zeros after.
inline std::vector<uint8_t> request(uint8_t code, std::initializer_list<uint8_t> params = {}) {
  std::vector<uint8_t> r(32, 0);
  r[0] = 0x0E;
  r[1] = code;
  size_t i = 2;
  for (uint8_t p : params) r[i++] = p;
  return r;
}

inline std::vector<uint8_t> erase(uint8_t bank) {
  return request(0x13, {bank, static_cast<uint8_t>(~bank), proto::kEraseGuard[0], proto::kEraseGuard[1]});
}

inline std::vector<uint8_t> fifo(uint8_t offset, const std::vector<uint8_t>& piece) {
  auto r = request(0x11, {offset, static_cast<uint8_t>(piece.size())});
  for (size_t i = 0; i < piece.size() && 4 + i < r.size(); ++i) r[4 + i] = piece[i];
  return r;
}

inline std::vector<uint8_t> commit(uint16_t address, size_t length, uint16_t sum) {
  return request(0x10, {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                        static_cast<uint8_t>(length), proto::kWriteGuard, static_cast<uint8_t>(sum),
                        static_cast<uint8_t>(sum >> 8)});
}

inline std::vector<uint8_t> readFlash(uint16_t address, uint8_t length) {
  return request(0x12, {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), length});
}

inline std::string hex(const std::vector<uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// Hex text (spaces allowed between bytes) to bytes, zero-padded to `length`.
inline std::vector<uint8_t> fromHex(const std::string& text, size_t length = 32) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(val(digits[i]) * 16 + val(digits[i + 1])));
  if (out.size() < length) out.resize(length, 0);
  return out;
}

}  // namespace sim_mouse_test

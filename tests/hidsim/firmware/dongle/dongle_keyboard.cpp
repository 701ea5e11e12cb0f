#include "tests/hidsim/firmware/dongle/dongle_keyboard.h"

namespace hidsim::dongle {

std::optional<Reply> KeyboardPeripheral::handle(std::span<const uint8_t> wiredRequest) {
  auto r = firmware_.handle(wiredRequest);
  if (!r) return std::nullopt;
  return Reply{std::move(r->bytes), r->statusByte};
}

bool KeyboardPeripheral::takes(uint8_t code) const {
  // VA-73's flash, reset, state and model commands; not its boot command.
  return (code >= 0x10 && code <= 0x13) || code == 0x1F || code == 0x20 || code == 0x21;
}

}  // namespace hidsim::dongle

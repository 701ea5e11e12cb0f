// HID access: the only code that calls hidapi. Enumerate, open, and per handle write,
// read with time-out, close and the last error's text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "driver/records.h"

struct hid_device_;

namespace tovi::driver {

// One open HID collection. Move-only; closes itself when destroyed. One thread may wait in
// readTimeout while one other thread sends (hidapi allows a reading thread beside the one
// that does everything else); nothing else may run on it at once, and closing waits for both.
class HidDevice {
public:
  HidDevice() = default;
  explicit HidDevice(hid_device_* handle) : handle_(handle) {}
  ~HidDevice();
  HidDevice(HidDevice&& other) noexcept;
  HidDevice& operator=(HidDevice&& other) noexcept;
  HidDevice(const HidDevice&) = delete;
  HidDevice& operator=(const HidDevice&) = delete;

  bool isOpen() const { return handle_ != nullptr; }

  // Sends one output report, byte 0 the report ID; the number of bytes written.
  Result<size_t> write(std::span<const uint8_t> report);
  // write() without asking hidapi for its error text, which the reading thread's calls
  // change: true when the report was written.
  bool send(std::span<const uint8_t> report);
  // Waits up to milliseconds for one input report; its length, 0 when none came in time.
  Result<size_t> readTimeout(std::span<uint8_t> buffer, int milliseconds);
  // Closing a closed handle does nothing.
  void close();
  // hidapi's text for the handle's last failure; empty when it has none or it is closed.
  std::string lastError() const;
  // True once a read or write failed because the device has left the bus (hidapi's
  // "device disconnected", or the system's "No such device"): the handle will never work
  // again, even if the device comes back on the same path.
  bool gone() const { return gone_.load(); }

private:
  Error failure();

  hid_device_* handle_ = nullptr;
  // Atomic: the thread that reads and one that writes may each meet the failure.
  std::atomic<bool> gone_{false};
};

namespace hid {

// Every collection with this vendor and product ID, in hidapi's order.
std::vector<HIDDeviceInfo> enumerate(uint16_t vendorID, uint16_t productID);
// Opens info.Path for reading and writing.
Result<HidDevice> open(const HIDDeviceInfo& info);

}  // namespace hid

}  // namespace tovi::driver

// HID access: the only code that calls hidapi. Enumerate, open, and per handle write,
// read with time-out, close and the last error's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "driver/records.h"

struct hid_device_;

namespace tovi::driver {

// One open HID collection. Move-only; closes itself when destroyed. One thread at a time
// (hidapi 0.13.1 keeps one error text per handle and replaces it in every write and read, so
// two threads in calls on one handle free the same text): a device whose reader waits for
// input while its commands write opens a handle for each, on the same path.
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
  // Waits up to milliseconds for one input report; its length, 0 when none came in time.
  Result<size_t> readTimeout(std::span<uint8_t> buffer, int milliseconds);
  // Closing a closed handle does nothing.
  void close();
  // hidapi's text for the handle's last failure; empty when it has none or it is closed.
  std::string lastError() const;
  // True once a read or write failed because the device has left the bus (hidapi's
  // "device disconnected", or the system's "No such device"): the handle will never work
  // again, even if the device comes back on the same path.
  bool gone() const { return gone_; }

private:
  Error failure();

  hid_device_* handle_ = nullptr;
  bool gone_ = false;
};

namespace hid {

// Every collection with this vendor and product ID, in hidapi's order.
std::vector<HIDDeviceInfo> enumerate(uint16_t vendorID, uint16_t productID);
// Opens info.Path for reading and writing.
Result<HidDevice> open(const HIDDeviceInfo& info);

}  // namespace hid

}  // namespace tovi::driver

/*
 * Wraps hidapi for the driver. Enumeration and opening run under one process-wide mutex. Each
 * HidDevice owns one handle, closes it when destroyed or overwritten, and turns failed reads and
 * writes into Errors whose text can mark the handle as gone for good. hidapi's wide strings are
 * converted to UTF-8 by hand before they reach the records.
 */
#include "driver/hid.h"

#include <hidapi/hidapi.h>

#include <mutex>
#include <utility>

namespace tovi::driver {

namespace {

// hidapi's enumeration and opening share state inside the library.
std::mutex& hidLock() {
  static std::mutex m;
  return m;
}

// hidapi's wide strings are UTF-32 here.
std::string toUtf8(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != L'\0'; ++text) {
    auto cp = static_cast<char32_t>(*text);
    // Values past the Unicode range and lone surrogates become U+FFFD. Everything else is encoded
    // in 1 to 4 bytes; for example, U+00E9 becomes C3 A9.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

const char* const closedError = "hid: device closed";

}  // namespace

HidDevice::~HidDevice() { close(); }

HidDevice::HidDevice(HidDevice&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), gone_(std::exchange(other.gone_, false)) {}

HidDevice& HidDevice::operator=(HidDevice&& other) noexcept {
  if (this != &other) {
    // The self-assignment check keeps this from closing the very handle it is about to take over.
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    gone_ = std::exchange(other.gone_, false);
  }
  return *this;
}

Error HidDevice::failure() {
  // The text is read at once, before a later call on the handle replaces it.
  const std::string text = lastError();
  // hidapi's hidraw backend reports an unplugged device as a poll error "(device
  // disconnected)", or an errno of ENODEV; any other failure may pass.
  if (text.find("device disconnected") != std::string::npos ||
      text.find("No such device") != std::string::npos) {
    gone_ = true;
  }
  return Error{"hidapi: " + (text.empty() ? std::string("unknown failure") : text)};
}

Result<size_t> HidDevice::write(std::span<const uint8_t> report) {
  if (handle_ == nullptr) return Error{closedError};
  // An empty report returns 0 without reaching hid_write.
  if (report.empty()) return size_t{0};
  const int n = hid_write(handle_, report.data(), report.size());
  if (n < 0) return failure();
  return static_cast<size_t>(n);
}

Result<size_t> HidDevice::readTimeout(std::span<uint8_t> buffer, int milliseconds) {
  if (handle_ == nullptr) return Error{closedError};
  // hid_read_timeout returns 0 when nothing came in time, and a negative value only on failure.
  const int n = hid_read_timeout(handle_, buffer.data(), buffer.size(), milliseconds);
  if (n < 0) return failure();
  return static_cast<size_t>(n);
}

void HidDevice::close() {
  // The member is nulled before hid_close runs, so a second close or the destructor finds nothing
  // to close.
  if (handle_ != nullptr) hid_close(std::exchange(handle_, nullptr));
}

std::string HidDevice::lastError() const {
  if (handle_ == nullptr) return "";
  return toUtf8(hid_error(handle_));
}

namespace hid {

std::vector<HIDDeviceInfo> enumerate(uint16_t vendorID, uint16_t productID) {
  std::vector<HIDDeviceInfo> out;
  std::lock_guard lk(hidLock());
  // Null strings and paths become empty strings, and the list is freed only after every entry has
  // been copied.
  hid_device_info* list = hid_enumerate(vendorID, productID);
  for (const hid_device_info* d = list; d != nullptr; d = d->next) {
    HIDDeviceInfo info;
    info.Path = d->path != nullptr ? d->path : "";
    info.VendorID = d->vendor_id;
    info.ProductID = d->product_id;
    info.Release = d->release_number;
    info.Serial = toUtf8(d->serial_number);
    info.Manufacturer = toUtf8(d->manufacturer_string);
    info.Product = toUtf8(d->product_string);
    info.UsagePage = d->usage_page;
    info.Usage = d->usage;
    info.Interface = d->interface_number;
    out.push_back(std::move(info));
  }
  hid_free_enumeration(list);
  return out;
}

Result<HidDevice> open(const HIDDeviceInfo& info) {
  std::lock_guard lk(hidLock());
  // A failed open carries no hidapi text, because there is no handle to ask for one.
  hid_device* handle = hid_open_path(info.Path.c_str());
  if (handle == nullptr) return Error{"hidapi: failed to open device"};
  return HidDevice(handle);
}

}  // namespace hid

}  // namespace tovi::driver

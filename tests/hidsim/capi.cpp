// hidapi's C interface over the simulated bus: every function of hidapi.h (0.13.1), so a
// program built against hidapi links or preloads this instead. Each function that takes a
// handle holds a HandleCall for its whole call (bus.h): hidapi's one-call-at-a-time rule.
#include <hidapi/hidapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>

#include "tests/hidsim/bus.h"
#include "tests/hidsim/wide.h"

#ifdef HIDSIM_PRELOAD
#include "tests/hidsim/preload.h"
// In a preload build the entry points that take no handle (hid_init, hid_enumerate, the opens)
// call hidsim::preload::start first. Functions that take a handle skip it, since their handle came
// from an open that already made the call.
#define HIDSIM_ENTRY() hidsim::preload::start()
#else
#define HIDSIM_ENTRY() ((void)0)
#endif

// extern "C" keeps hidapi's unmangled names, and default visibility exports them even when the
// build hides symbols by default, so a program linked or preloaded against hidapi binds to these.
#define HIDSIM_API extern "C" __attribute__((visibility("default")))

namespace {

// hidapi keeps the text of the last failure that had no handle (open, enumerate) globally;
// a per-thread copy keeps the returned pointer valid without a lock.
thread_local std::wstring globalError;
// The text and whether there is one are kept apart, because hid_error(nullptr) must give nullptr
// rather than an empty string when the last handle-free call succeeded.
thread_local bool hasGlobalError = false;

// An empty text clears the error, so a successful enumerate or open wipes an earlier failure on
// the same thread.
void setGlobalError(const std::wstring& text) {
  globalError = text;
  hasGlobalError = !text.empty();
}

// The buffer is zeroed by calloc, so the terminator is already in place, and it is released with
// std::free in freeInfo. If the allocation fails the result is nullptr and the info field stays
// null.
wchar_t* dupWide(const std::string& utf8) {
  const std::wstring w = hidsim::utf8ToWide(utf8);
  auto* out = static_cast<wchar_t*>(std::calloc(w.size() + 1, sizeof(wchar_t)));
  if (out != nullptr) std::wmemcpy(out, w.c_str(), w.size());
  return out;
}

// Each node and each of its strings comes from calloc or strdup, which matches freeInfo's
// std::free. The caller links nodes through next.
hid_device_info* makeInfo(const hidsim::Bus::EnumEntry& e) {
  auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
  if (info == nullptr) return nullptr;
  info->path = strdup(e.collection.path.c_str());
  info->vendor_id = e.identity.vendorID;
  info->product_id = e.identity.productID;
  info->serial_number = dupWide(e.identity.serial);
  info->release_number = e.identity.release;
  info->manufacturer_string = dupWide(e.identity.manufacturer);
  info->product_string = dupWide(e.identity.product);
  info->usage_page = e.collection.usagePage;
  info->usage = e.collection.usage;
  info->interface_number = e.collection.interface;
  info->next = nullptr;
  info->bus_type = HID_API_BUS_USB;
  return info;
}

// next is read before the node is freed. A null list does nothing.
void freeInfo(hid_device_info* info) {
  while (info != nullptr) {
    hid_device_info* next = info->next;
    std::free(info->path);
    std::free(info->serial_number);
    std::free(info->manufacturer_string);
    std::free(info->product_string);
    std::free(info);
    info = next;
  }
}

// hid_get_device_info's answers belong to their handle until it is closed.
std::mutex infoMutex;
// The map is allocated once and never deleted, so a hid_close or hid_get_device_info run during
// process exit still finds a live map.
std::map<hid_device*, hid_device_info*>& infoCache() {
  static auto* cache = new std::map<hid_device*, hid_device_info*>;
  return *cache;
}

// The handle is checked for null before the HandleCall is taken. Text too long is cut to maxlen -
// 1 characters plus the terminator, and the call still returns 0: maxlen 4 turns "Mouse" into
// "Mou".
int copyString(hid_device* dev, const char* function, wchar_t* string, size_t maxlen,
               std::string hidsim::Identity::*field) {
  if (dev == nullptr) return -1;
  hidsim::HandleCall call(dev, function);
  // With maxlen 0, maxlen - 1 below would wrap around to the largest size_t.
  if (string == nullptr || maxlen == 0) return -1;
  auto info = hidsim::bus().info(dev);
  if (!info) return -1;
  const std::wstring w = hidsim::utf8ToWide(info->identity.*field);
  const size_t n = std::min(w.size(), maxlen - 1);
  std::wmemcpy(string, w.c_str(), n);
  string[n] = L'\0';
  return 0;
}

}  // namespace

HIDSIM_API int hid_init(void) {
  HIDSIM_ENTRY();
  return 0;
}

HIDSIM_API int hid_exit(void) { return 0; }

// The tail pointer appends in the bus's order. If an allocation fails, the list built so far is
// returned.
HIDSIM_API hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  HIDSIM_ENTRY();
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  for (const auto& e : hidsim::bus().enumerate(vendor_id, product_id)) {
    hid_device_info* info = makeInfo(e);
    if (info == nullptr) break;
    *tail = info;
    tail = &info->next;
  }
  if (head == nullptr)
    setGlobalError(L"No HID devices found in the system.");
  else
    setGlobalError(L"");
  return head;
}

HIDSIM_API void hid_free_enumeration(hid_device_info* devs) { freeInfo(devs); }

HIDSIM_API hid_device* hid_open_path(const char* path) {
  HIDSIM_ENTRY();
  if (path == nullptr) {
    setGlobalError(L"hid_open_path: no path");
    return nullptr;
  }
  std::wstring error;
  hid_device* dev = hidsim::bus().open(path, error);
  setGlobalError(error);
  return dev;
}

// Takes the first entry whose serial matches; a null serial takes the first entry of all. If
// opening that path fails, no later entry is tried, and hid_open_path's error stands.
HIDSIM_API hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                                const wchar_t* serial_number) {
  HIDSIM_ENTRY();
  for (const auto& e : hidsim::bus().enumerate(vendor_id, product_id)) {
    if (serial_number != nullptr && hidsim::utf8ToWide(e.identity.serial) != serial_number) continue;
    return hid_open_path(e.collection.path.c_str());
  }
  setGlobalError(L"hid_open: device not found");
  return nullptr;
}

// A null buffer is refused only when bytes are asked for, so a zero-length write still reaches the
// bus.
HIDSIM_API int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  if (dev == nullptr) return -1;
  hidsim::HandleCall call(dev, "hid_write");
  if (data == nullptr && length != 0) return -1;
  return hidsim::bus().write(dev, data, length);
}

HIDSIM_API int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
  if (dev == nullptr) return -1;
  hidsim::HandleCall call(dev, "hid_read_timeout");
  if (data == nullptr && length != 0) return -1;
  return hidsim::bus().read(dev, data, length, milliseconds);
}

// hid_read_timeout takes a second HandleCall on the same thread, which counts as nesting.
// Nonblocking handles poll with 0; otherwise -1 waits for a report or for the device to go.
HIDSIM_API int hid_read(hid_device* dev, unsigned char* data, size_t length) {
  if (dev == nullptr) return -1;
  hidsim::HandleCall call(dev, "hid_read");
  return hid_read_timeout(dev, data, length, hidsim::bus().nonblocking(dev) ? 0 : -1);
}

HIDSIM_API int hid_set_nonblocking(hid_device* dev, int nonblock) {
  if (dev == nullptr) return -1;
  hidsim::HandleCall call(dev, "hid_set_nonblocking");
  hidsim::bus().setNonblocking(dev, nonblock != 0);
  return 0;
}

// The HandleCall lives only for the if statement, so it checks the one-call rule and at once lets
// go. The call still fails with -1.
HIDSIM_API int hid_send_feature_report(hid_device* dev, const unsigned char*, size_t) {
  if (dev != nullptr) hidsim::HandleCall call(dev, "hid_send_feature_report");
  return -1;
}
HIDSIM_API int hid_get_feature_report(hid_device* dev, unsigned char*, size_t) {
  if (dev != nullptr) hidsim::HandleCall call(dev, "hid_get_feature_report");
  return -1;
}
HIDSIM_API int hid_get_input_report(hid_device* dev, unsigned char*, size_t) {
  if (dev != nullptr) hidsim::HandleCall call(dev, "hid_get_input_report");
  return -1;
}

// The cached device info is freed before the bus kills the handle, while this call still holds it.
HIDSIM_API void hid_close(hid_device* dev) {
  if (dev == nullptr) return;
  hidsim::HandleCall call(dev, "hid_close");
  {
    std::lock_guard lk(infoMutex);
    auto it = infoCache().find(dev);
    if (it != infoCache().end()) {
      freeInfo(it->second);
      infoCache().erase(it);
    }
  }
  hidsim::bus().close(dev);
}

HIDSIM_API int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return copyString(dev, "hid_get_manufacturer_string", string, maxlen, &hidsim::Identity::manufacturer);
}

HIDSIM_API int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return copyString(dev, "hid_get_product_string", string, maxlen, &hidsim::Identity::product);
}

HIDSIM_API int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return copyString(dev, "hid_get_serial_number_string", string, maxlen, &hidsim::Identity::serial);
}

// Repeated calls return the same list, owned by the handle until hid_close frees it, so the caller
// must not free it.
HIDSIM_API hid_device_info* hid_get_device_info(hid_device* dev) {
  if (dev == nullptr) return nullptr;
  hidsim::HandleCall call(dev, "hid_get_device_info");
  std::lock_guard lk(infoMutex);
  auto it = infoCache().find(dev);
  if (it != infoCache().end()) return it->second;
  auto info = hidsim::bus().info(dev);
  if (!info) return nullptr;
  hid_device_info* made = makeInfo(*info);
  if (made != nullptr) infoCache()[dev] = made;
  return made;
}

HIDSIM_API int hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
  if (dev != nullptr) hidsim::HandleCall call(dev, "hid_get_indexed_string");
  return -1;
}

// With no handle, the calling thread's own copy of the last handle-free error is returned.
HIDSIM_API const wchar_t* hid_error(hid_device* dev) {
  if (dev == nullptr) return hasGlobalError ? globalError.c_str() : nullptr;
  hidsim::HandleCall call(dev, "hid_error");
  return hidsim::bus().error(dev);
}

// The version is the one in the hidapi.h this file is compiled against.
HIDSIM_API const hid_api_version* hid_version(void) {
  static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
  return &version;
}

HIDSIM_API const char* hid_version_str(void) { return HID_API_VERSION_STR; }

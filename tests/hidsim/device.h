// Base class of every simulated firmware on the simulated HID bus.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hidsim {

class Bus;

// One HID top-level collection: hidapi enumerates each as its own entry with its own path.
struct Collection {
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  int interface = 0;
  std::string path;  // empty: the bus gives it "sim/<device name>/<index>"
};

// What hidapi reports about the device as a whole.
struct Identity {
  uint16_t vendorID = 0;
  uint16_t productID = 0;
  uint16_t release = 0;
  std::string serial;
  std::string manufacturer;
  std::string product;
};

// A simulated firmware. The bus hands it every output report written to one of its
// collections; it answers by queueing input reports with reply() (an answer to the report
// being handled, subject to the reply faults) or push() (a report sent on its own).
//
// onOutputReport runs on the thread that called hid_write, with lock() held, so firmware
// state touched only from there needs no lock of its own. Code outside the handler that
// changes firmware state (a test, a control command) takes lock() too.
class Device {
public:
  Device(Identity identity, std::vector<Collection> collections);
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Set by the bus when the device is added; empty before.
  const std::string& name() const { return name_; }
  // The kind name a scenario uses for this firmware ("echo", ...). Called under the bus's
  // lock: return a constant, take no lock.
  virtual std::string kind() const = 0;

  // Identity and collections may be changed until the device is added to the bus.
  const Identity& identity() const { return identity_; }
  const std::vector<Collection>& collections() const { return collections_; }
  void setIdentity(Identity identity) { identity_ = std::move(identity); }
  void setCollections(std::vector<Collection> collections) { collections_ = std::move(collections); }

  // A device-specific command of the control socket ({"cmd":"device",...}). The answer is
  // sent back as is; the default refuses every request.
  virtual nlohmann::json control(const nlohmann::json& request);

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // Queue an answer on every open handle of the collection. statusByte names the reply's
  // status byte (the one a "status 0" fault clears), -1 when it has none.
  // Returns false when the device is not plugged in (the report is lost).
  bool reply(int collection, std::vector<uint8_t> report, int statusByte = -1);
  // Queue a report the device sends on its own; faults do not touch it.
  bool push(int collection, std::vector<uint8_t> report);

  // The bus the device was added to (nullptr before), e.g. to unplug itself or to plug in
  // the device it restarts as.
  Bus* attachedBus() const { return bus_; }

protected:
  // One output report, exactly as written (byte 0 is the report ID, 0 for unnumbered).
  virtual void onOutputReport(int collection, std::span<const uint8_t> report) = 0;

private:
  friend class Bus;
  void handleOutput(int collection, std::span<const uint8_t> report) {
    auto lk = lock();
    onOutputReport(collection, report);
  }

  std::string name_;
  Bus* bus_ = nullptr;
  Identity identity_;
  std::vector<Collection> collections_;
  std::mutex mutex_;
};

}  // namespace hidsim

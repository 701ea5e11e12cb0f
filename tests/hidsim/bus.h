// The simulated HID bus: the devices plugged in, the open handles and their input queues,
// faults, the write trace and simulated time. One bus per process (bus()), as hidapi's
// C functions, which it stands in for, are process-wide.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/hidsim/device.h"

struct hid_device_;

namespace hidsim {

struct Fault {
  enum class Kind {
    NoReply,            // replies are dropped
    LateReply,          // replies arrive delayMs later
    WrongEcho,          // reply byte byteIndex (default 1, the command code) is inverted
    StatusZero,         // the reply's status byte (byteIndex, else the one the firmware names) reads 0
    ReadError,          // reads on the device's handles fail
    WriteError,         // writes fail and never reach the firmware
    OpenError,          // opening any of the device's paths fails
    UnplugAfterWrites,  // the device is unplugged right after the writes-th delivered write
  };
  Kind kind = Kind::NoReply;
  int count = -1;      // how many times it strikes (replies, reads, writes, opens); -1: until cleared
  int delayMs = 0;     // LateReply
  int writes = 1;      // UnplugAfterWrites, counted from when the fault is set
  int byteIndex = -1;  // WrongEcho, StatusZero
  std::string errorText = "simulated I/O error";  // ReadError, WriteError; empty: hid_error gives none
};

// Names used by the scenario and control JSON ("noReply", "lateReply", ...).
std::optional<Fault::Kind> faultKindFromName(const std::string& name);
std::string faultKindName(Fault::Kind kind);

struct TraceEntry {
  std::string device;
  int collection = 0;
  std::string path;
  std::vector<uint8_t> bytes;
  std::chrono::microseconds time{0};  // since the bus was created
  bool delivered = true;              // false when a fault or an unplugged device refused it
};

struct DeviceStatus {
  std::string name;
  std::string kind;
  bool plugged = false;
  Identity identity;
  std::vector<Collection> collections;  // with their paths
  int openHandles = 0;
};

class Bus {
public:
  Bus();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Adds a device under a unique name and plugs it in (unless plugged is false).
  // False when the name is empty or taken, or the device was already added somewhere.
  bool add(const std::string& name, std::shared_ptr<Device> device, bool plugged = true);
  // Plugs an added device in again / pulls it out. Unplugging fails every read blocked on
  // its handles at once; those handles stay dead, even after the device comes back.
  bool plug(const std::string& name);
  bool unplug(const std::string& name);
  // Unplugs, but reports already queued on open handles can still be read before those
  // handles go dead: a firmware that answers and then restarts (into or out of its boot
  // loader) calls this from onOutputReport after its reply.
  bool unplugAfterQueued(const std::string& name);
  // The device drops off the bus and comes back at once on the same paths, as a USB device
  // that re-enumerates (a reset, a cable glitch): every handle opened before dies, and nobody
  // enumerating in between can see it missing.
  bool replug(const std::string& name);
  // Unplugs and forgets the device.
  bool remove(const std::string& name);
  // Removes every device, fault, hold and trace entry; time scale, latency and the longest
  // hold back to the start values. Handles still open stay dead.
  void reset();

  std::shared_ptr<Device> find(const std::string& name) const;
  std::vector<DeviceStatus> list() const;

  // A report the device sends on its own (same as Device::push).
  bool push(const std::string& name, int collection, std::vector<uint8_t> report);

  bool setFault(const std::string& name, const Fault& fault);
  bool clearFaults(const std::string& name);
  // The faults still set on a device, each count as far as it is left: empty once every
  // counted fault has struck as often as it was set to.
  std::vector<Fault> faults(const std::string& name) const;

  std::vector<TraceEntry> trace() const;
  void clearTrace();

  // While held, the host's enumerations wait (hid_enumerate does not return) until released, or
  // the longest hold at most: a test keeps a scan under way for as long as it needs it.
  void holdEnumerations(bool hold);

  // Holds a device's traffic at a known point, for a test's steps that must happen while an
  // operation runs: `after` more pass, then the next one and every one after it is held until
  // release(). Writes: the host's thread waits inside hid_write, before the firmware sees the
  // report (a boot loader's flash stops part-way, at a known write). Reports: what the device
  // sends (replies and pushed reports) stays queued, unreadable and in its order (a reply late
  // for as long as the test wants). Set by name, so a device not yet on the bus (the boot
  // loader a mouse restarts as) is held once it comes. A hold set anew replaces the one at that
  // point, and what it held counts among its `after`. Unplugging, replugging or removing the
  // device, and reset(), end its holds (a held write then fails as on any unplug). Nothing is
  // held longer than the longest hold: then the hold ends and says so on stderr ("hidsim: ").
  enum class HoldPoint { Writes, Reports };
  bool hold(const std::string& name, HoldPoint point, int after = 0);
  // Ends the device's holds; what they held goes on. The number of things that were held.
  size_t release(const std::string& name);
  struct HoldState {
    bool set = false;
    int toGo = 0;                // how many still pass before it holds
    size_t held = 0;             // writes waiting, or reports kept
    std::string path;            // the first one held
    std::vector<uint8_t> bytes;
  };
  HoldState holdState(const std::string& name, HoldPoint point) const;

  // The bound of every hold (enumerations, writes, reports); reset() restores kLongestHold.
  static constexpr std::chrono::seconds kLongestHold{60};
  void setLongestHold(std::chrono::milliseconds longest);

  // How often the host has enumerated the bus since it was created (reset() keeps the count):
  // a test sees that a scanning loop has gone round again.
  uint64_t enumerations() const;

  // The input reports waiting on the open handles of a path: those a read would take now, and
  // those still on their way (a late reply, the latency). A test sees a late reply arrive.
  struct Waiting {
    size_t readable = 0;
    size_t coming = 0;  // held reports too
  };
  Waiting waiting(const std::string& path) const;

  // Every simulated duration (read time-outs, late replies, latency) is multiplied by the
  // scale. HIDSIM_FAST=1 starts the bus at fastTimeScale.
  static constexpr double fastTimeScale = 0.1;
  void setTimeScale(double scale);
  double timeScale() const;
  void setFast(bool fast) { setTimeScale(fast ? fastTimeScale : 1.0); }
  // Delay before each reply or pushed report can be read (before scaling).
  void setLatency(std::chrono::microseconds latency);

  // Reports a handle holds before new ones are dropped, as hidraw's per-reader buffer: a
  // handle nobody reads (a command handle beside a reader's) does not grow without end.
  static constexpr size_t handleQueueLimit = 64;

  // ---- what the hidapi functions use ----
  struct EnumEntry {
    Identity identity;
    Collection collection;
  };
  std::vector<EnumEntry> enumerate(uint16_t vendorID, uint16_t productID) const;
  // nullptr on failure, with the reason in error.
  hid_device_* open(const std::string& path, std::wstring& error);
  int write(hid_device_* handle, const uint8_t* data, size_t length);
  // milliseconds < 0: wait until a report comes or the device goes.
  int read(hid_device_* handle, uint8_t* data, size_t length, int milliseconds);
  void setNonblocking(hid_device_* handle, bool nonblocking);
  bool nonblocking(hid_device_* handle) const;
  // The handle is dead from here on; its memory is kept for a while, so that a late call on it
  // is caught (HandleCall) instead of reading freed memory.
  void close(hid_device_* handle);
  // nullptr when the handle's last operation gave no error text. The text is the calling
  // thread's own copy, valid until its next call of error().
  const wchar_t* error(hid_device_* handle) const;
  std::optional<EnumEntry> info(hid_device_* handle) const;

  // Used by Device.
  bool deliver(const std::string& name, int collection, std::vector<uint8_t> report, bool isReply,
               int statusByte);

private:
  struct Entry;
  struct Impl;
  // In write, under the bus mutex: waits while the device's writes are held.
  void waitAtWriteHold(std::unique_lock<std::mutex>& lk, hid_device_* h, const uint8_t* data, size_t length);
  std::unique_ptr<Impl> impl_;
};

// The process's bus (never destroyed, so late hidapi calls at exit stay safe).
Bus& bus();

// hidapi 0.13.1 lets one thread at a time into a handle: its hidraw backend keeps one error
// text per handle and frees and replaces it in hid_write and at the start of every
// hid_read_timeout, so two threads in calls on one handle free the same text. Every hidapi
// function that takes a handle holds one of these for its whole call. A thread that enters a
// handle another thread is in, or a handle already closed, aborts the whole run with both
// calls named, so every test that reaches the bus proves the rule. A thread may nest its own
// calls (hid_read calls hid_read_timeout).
class HandleCall {
public:
  HandleCall(hid_device_* handle, const char* function);
  ~HandleCall();
  HandleCall(const HandleCall&) = delete;
  HandleCall& operator=(const HandleCall&) = delete;

private:
  hid_device_* handle_;
  bool nested_ = false;
};

}  // namespace hidsim

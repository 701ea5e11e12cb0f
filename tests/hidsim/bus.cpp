/*
 * Simulates hidapi in-process: a Bus keeps named simulated devices and hands out hid_device_
 * handles, one per opened collection. A write may wait at a hold, is traced and is then handed to
 * the device outside the bus mutex; the device answers through deliver, which applies one-strike
 * faults and queues the report on every open handle of that collection, ordered by due time. A
 * read waits on its handle's condition variable until a report is due, its deadline passes or the
 * device goes. Holds pause writes or reports until they are released or longestHold passes.
 * HandleCall aborts the run when two threads use one handle at once.
 */
#include "tests/hidsim/bus.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <sstream>
#include <thread>

#include "tests/hidsim/hold.h"
#include "tests/hidsim/wide.h"

using Clock = std::chrono::steady_clock;

// The handle hidapi's callers hold. Every field but the two of HandleCall is guarded by the bus
// mutex; hid_error gives a copy of the error text that stays valid until the same thread's
// next hid_error call.
struct hid_device_ {
  struct Queued {
    // When the report becomes readable: delivery time plus the scaled latency and any late-reply
    // delay.
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    bool held = false;  // by a hold on the device's reports: unreadable, and after every other
  };
  // The entry's id rather than a pointer, so a handle whose device was removed finds nothing
  // through byID.
  uint64_t entryID = 0;
  // Index into the device's collections; deliver queues a report only on handles whose index
  // matches.
  int collection = 0;
  hidsim::Identity identity;
  hidsim::Collection info;
  // Set by unplug, replug, remove, reset and close, and once a draining queue is empty; reads and
  // writes then fail with the disconnected text.
  bool dead = false;
  bool draining = false;  // unplugged: dead once the queue is empty
  bool nonblocking = false;
  // At most handleQueueLimit entries; deliver skips a handle whose queue is full.
  std::deque<Queued> queue;  // ordered by due time
  // Woken when a report is queued or released, or when the handle dies.
  std::condition_variable cv;
  std::wstring error;
  // Kept apart from the text so that error() returns null when nothing failed.
  bool hasError = false;
  bool closed = false;  // hid_close was called: every later call is a caller's bug
  // The thread in a hidapi call on this handle, and that call (HandleCall); not under the bus
  // mutex, so that a call blocked in a read still shows.
  std::atomic<std::thread::id> caller{};
  std::atomic<const char*> callerFunction{nullptr};
};

namespace hidsim {

namespace {

// The text reads and writes leave on a handle whose device is gone.
const std::wstring disconnected = L"device disconnected";

// Only the exact value 1 turns fast time on; an unset variable or any other text keeps real time.
bool startsFast() {
  const char* fast = std::getenv("HIDSIM_FAST");
  return fast != nullptr && std::string(fast) == "1";
}

// Empty text clears the error, so error() returns null again.
void setError(hid_device_* h, const std::string& text) {
  h->error = utf8ToWide(text);
  h->hasError = !text.empty();
}

void setError(hid_device_* h, const std::wstring& text) {
  h->error = text;
  h->hasError = !text.empty();
}

void clearError(hid_device_* h) {
  h->error.clear();
  h->hasError = false;
}

// Where a report waits in a queue ordered by due time: a held one comes after every other.
Clock::time_point dueOf(const hid_device_::Queued& q) { return q.held ? Clock::time_point::max() : q.due; }

// 1500 ms prints as 1.5 s.
std::string seconds(std::chrono::milliseconds d) {
  std::ostringstream out;
  out << static_cast<double>(d.count()) / 1000.0 << " s";
  return out.str();
}

// Flushed at once, so the message is out even if the run is stopped right after.
void loud(const std::string& text) {
  std::fprintf(stderr, "hidsim: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

// One added device. Its handles are the open ones that are neither dead nor draining, and setFault
// keeps at most one fault of each kind.
struct Bus::Entry {
  uint64_t id = 0;
  std::string name;
  std::shared_ptr<Device> device;
  bool plugged = false;
  std::vector<hid_device_*> handles;
  std::vector<Fault> faults;
};

// Every field is guarded by m.
struct Bus::Impl {
  mutable std::mutex m;
  std::vector<std::unique_ptr<Entry>> entries;  // in the order they were added: hidapi's order
  std::vector<TraceEntry> trace;
  // The scale that reset returns to, chosen once from HIDSIM_FAST in the constructor.
  double startScale = 1.0;
  // Multiplies every simulated wait: latency, late-reply delays and read timeouts.
  double scale = 1.0;
  std::chrono::microseconds latency{0};
  // Trace times are counted from this point.
  Clock::time_point epoch = Clock::now();
  uint64_t nextID = 1;
  // Counted as each enumeration starts, even one that then waits at a hold.
  uint64_t enumerations = 0;
  bool enumerationsHeld = false;
  std::condition_variable enumerationsReleased;
  struct Holds {
    Hold writes;
    Hold reports;
  };
  // By device name; a node is never erased, as a held write waits on its Hold.
  std::map<std::string, Holds> holds;
  std::condition_variable holdsChanged;  // a hold set anew or ended: held writes go on
  // The bound on any wait for a hold: an enumeration, a write or a report held longer goes on,
  // with a message on stderr.
  std::chrono::milliseconds longestHold = kLongestHold;
  std::deque<hid_device_*> closedHandles;  // the most recent ones, oldest first
  // Closed handles are kept rather than freed, so a later call on one is caught as a call on a
  // closed handle; only past 1024 is the oldest deleted.
  static constexpr size_t closedHandlesKept = 1024;

  // A linear search; names are unique because add refuses a name already in use.
  Entry* byName(const std::string& name) const {
    for (const auto& e : entries)
      if (e->name == name) return e.get();
    return nullptr;
  }
  Entry* byID(uint64_t id) const {
    for (const auto& e : entries)
      if (e->id == id) return e.get();
    return nullptr;
  }

  // At scale 0.01 a latency of 100 ms waits 1 ms.
  Clock::duration scaled(std::chrono::microseconds d) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::micro>(static_cast<double>(d.count()) * scale));
  }

  // Takes one strike of the fault of this kind, if one is set.
  static std::optional<Fault> strike(Entry& e, Fault::Kind kind) {
    // A negative count never runs out; a positive one falls by one per strike and the fault is
    // erased at zero, so a count of 2 strikes twice.
    for (auto it = e.faults.begin(); it != e.faults.end(); ++it) {
      if (it->kind != kind) continue;
      Fault f = *it;
      if (it->count > 0 && --it->count == 0) e.faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  // Null when no hold was ever set for the name, since only Bus::hold creates a node.
  Hold* hold(const std::string& name, HoldPoint point) {
    auto it = holds.find(name);
    if (it == holds.end()) return nullptr;
    return point == HoldPoint::Writes ? &it->second.writes : &it->second.reports;
  }

  // Held reports become readable once due, in their order among the others.
  static void releaseReports(Entry& e) {
    // A released report waits at least until now and is then sorted by due time; the stable sort
    // keeps reports with equal times in the order they came.
    const auto now = Clock::now();
    for (hid_device_* h : e.handles) {
      bool any = false;
      for (auto& q : h->queue) {
        if (!q.held) continue;
        q.held = false;
        q.due = std::max(q.due, now);
        any = true;
      }
      if (!any) continue;
      std::stable_sort(h->queue.begin(), h->queue.end(),
                       [](const hid_device_::Queued& a, const hid_device_::Queued& b) { return a.due < b.due; });
      h->cv.notify_all();
    }
  }

  // Ends the device's holds; what they held goes on. How many things were held.
  size_t endHolds(const std::string& name) {
    // Nothing to end when no hold was ever set for the name.
    auto it = holds.find(name);
    if (it == holds.end()) return 0;
    const size_t held = it->second.writes.held + it->second.reports.held;
    it->second.writes.end();
    it->second.reports.end();
    // The device may no longer be on the bus, since hold nodes outlive entries; then there are no
    // queues to release.
    if (Entry* e = byName(name)) releaseReports(*e);
    holdsChanged.notify_all();
    return held;
  }

  // A reports hold kept past the longest hold ends, loudly. True when it ended.
  bool expireReports(const std::string& name) {
    // Ends only a hold that holds something and that began longestHold or more ago; a hold that is
    // only armed stays.
    Hold* g = hold(name, HoldPoint::Reports);
    if (g == nullptr || g->held == 0 || Clock::now() < g->since + longestHold) return false;
    loud("the reports of " + name + " were held for " + seconds(longestHold) +
         " and never released: the hold ends and they go on (first held: a report on " + g->path + ")");
    g->end();
    if (Entry* e = byName(name)) releaseReports(*e);
    return true;
  }

  // The handles stay allocated for their holders, who still call close; the entry only forgets
  // them, and their queued reports are dropped.
  static void killHandles(Entry& e) {
    for (hid_device_* h : e.handles) {
      h->dead = true;
      h->queue.clear();
      h->cv.notify_all();
    }
    e.handles.clear();
  }
};

Bus::Bus() : impl_(std::make_unique<Impl>()) {
  // Fast mode from the environment becomes both the starting scale and the current one.
  impl_->startScale = startsFast() ? fastTimeScale : 1.0;
  impl_->scale = impl_->startScale;
}

// Deletes only the handles kept after close; open handles belong to their callers.
Bus::~Bus() {
  reset();
  for (hid_device_* h : impl_->closedHandles) delete h;
}

// Refuses an empty name, a null device, a name already in use, a device already named by a bus, or
// any path already taken. Unnamed collections get sim/<name>/<index>, so device kb with two
// collections gets sim/kb/0 and sim/kb/1.
bool Bus::add(const std::string& name, std::shared_ptr<Device> device, bool plugged) {
  if (name.empty() || !device) return false;
  std::lock_guard lk(impl_->m);
  if (impl_->byName(name) != nullptr || !device->name_.empty()) return false;
  // Works on a copy, so a refused add leaves the device's collections untouched.
  auto collections = device->collections_;
  for (size_t i = 0; i < collections.size(); ++i) {
    auto& c = collections[i];
    if (c.path.empty()) c.path = "sim/" + name + "/" + std::to_string(i);
    for (const auto& other : impl_->entries)
      for (const auto& oc : other->device->collections_)
        if (oc.path == c.path) return false;
    for (size_t j = 0; j < i; ++j)
      if (collections[j].path == c.path) return false;
  }
  device->collections_ = std::move(collections);
  // Naming the device marks it as added; a second add of the same device is then refused.
  device->name_ = name;
  device->bus_ = this;
  auto e = std::make_unique<Entry>();
  e->id = impl_->nextID++;
  e->name = name;
  e->device = std::move(device);
  e->plugged = plugged;
  impl_->entries.push_back(std::move(e));
  return true;
}

// Only marks the device plugged; handles already killed stay dead, and new opens work.
bool Bus::plug(const std::string& name) {
  std::lock_guard lk(impl_->m);
  Entry* e = impl_->byName(name);
  if (e == nullptr) return false;
  e->plugged = true;
  return true;
}

// Holds end first, so held writes go on instead of waiting; the open handles then die at once and
// their queued reports are lost.
bool Bus::unplug(const std::string& name) {
  std::lock_guard lk(impl_->m);
  Entry* e = impl_->byName(name);
  if (e == nullptr) return false;
  impl_->endHolds(name);
  e->plugged = false;
  Impl::killHandles(*e);
  return true;
}

// Like unplug but the device stays plugged: every open handle dies, and the next open gets a fresh
// handle.
bool Bus::replug(const std::string& name) {
  std::lock_guard lk(impl_->m);
  Entry* e = impl_->byName(name);
  if (e == nullptr) return false;
  impl_->endHolds(name);
  Impl::killHandles(*e);
  e->plugged = true;
  return true;
}

// Handles with queued reports stay readable until empty and then report the disconnect; empty ones
// die now. Writes to every handle fail at once, since writes refuse draining handles.
bool Bus::unplugAfterQueued(const std::string& name) {
  std::lock_guard lk(impl_->m);
  Entry* e = impl_->byName(name);
  if (e == nullptr) return false;
  impl_->endHolds(name);
  e->plugged = false;
  for (hid_device_* h : e->handles) {
    h->draining = true;
    if (h->queue.empty()) h->dead = true;
    h->cv.notify_all();
  }
  e->handles.clear();
  return true;
}

bool Bus::remove(const std::string& name) {
  std::shared_ptr<Device> keep;  // released after the lock, as a firmware's destructor may do anything
  std::lock_guard lk(impl_->m);
  auto it = std::find_if(impl_->entries.begin(), impl_->entries.end(),
                         [&](const auto& e) { return e->name == name; });
  if (it == impl_->entries.end()) return false;
  impl_->endHolds(name);
  Impl::killHandles(**it);
  // Moved out so the device is destroyed only when keep goes out of scope, after the guard
  // declared later has released the lock.
  keep = std::move((*it)->device);
  impl_->entries.erase(it);
  return true;
}

// Faults go with the entries. Hold nodes stay but are ended, and the time scale, latency,
// enumeration hold and longest hold return to their starting values.
void Bus::reset() {
  std::vector<std::shared_ptr<Device>> keep;
  std::lock_guard lk(impl_->m);
  for (auto& [name, holds] : impl_->holds) impl_->endHolds(name);
  for (auto& e : impl_->entries) {
    Impl::killHandles(*e);
    keep.push_back(std::move(e->device));
  }
  impl_->entries.clear();
  impl_->trace.clear();
  impl_->scale = impl_->startScale;
  impl_->latency = std::chrono::microseconds{0};
  impl_->enumerationsHeld = false;
  impl_->enumerationsReleased.notify_all();
  impl_->longestHold = kLongestHold;
}

std::shared_ptr<Device> Bus::find(const std::string& name) const {
  std::lock_guard lk(impl_->m);
  Entry* e = impl_->byName(name);
  return e != nullptr ? e->device : nullptr;
}

std::vector<DeviceStatus> Bus::list() const {
  std::lock_guard lk(impl_->m);
  std::vector<DeviceStatus> out;
  for (const auto& e : impl_->entries) {
    DeviceStatus s;
    s.name = e->name;
    s.kind = e->device->kind();
    s.plugged = e->plugged;
    s.identity = e->device->identity_;
    s.collections = e->device->collections_;
    s.openHandles = static_cast<int>(e->handles.size());
    out.push_back(std::move(s));
  }
  return out;
}

// An unasked report: no reply faults apply to it, only a reports hold.
bool Bus::push(const std::string& name, int collection, std::vector<uint8_t> report) {
  return deliver(name, collection, std::move(report), false, -1);
}

bool Bus::setFault(const std::string& name, const Fault& fault) {
  std::lock_guard lk(impl_->m);
  Entry* e = impl_->byName(name);
  if (e == nullptr) return false;
  // One fault of each kind: a new one replaces the old.
  std::erase_if(e->faults, [&](const Fault& f) { return f.kind == fault.kind; });
  // A count of 0 only clears that kind.
  if (fault.count != 0) e->faults.push_back(fault);
  return true;
}

bool Bus::clearFaults(const std::string& name) {
  std::lock_guard lk(impl_->m);
  Entry* e = impl_->byName(name);
  if (e == nullptr) return false;
  e->faults.clear();
  return true;
}

std::vector<Fault> Bus::faults(const std::string& name) const {
  std::lock_guard lk(impl_->m);
  Entry* e = impl_->byName(name);
  return e != nullptr ? e->faults : std::vector<Fault>{};
}

std::vector<TraceEntry> Bus::trace() const {
  std::lock_guard lk(impl_->m);
  return impl_->trace;
}

void Bus::clearTrace() {
  std::lock_guard lk(impl_->m);
  impl_->trace.clear();
}

uint64_t Bus::enumerations() const {
  std::lock_guard lk(impl_->m);
  return impl_->enumerations;
}

// Readable counts reports that are due and not held; coming counts the rest, so a held report
// counts as coming even when its time has passed.
Bus::Waiting Bus::waiting(const std::string& path) const {
  std::lock_guard lk(impl_->m);
  Waiting out;
  const auto now = Clock::now();
  for (const auto& e : impl_->entries) {
    for (const hid_device_* h : e->handles) {
      if (h->info.path != path) continue;
      for (const auto& q : h->queue) ++(!q.held && q.due <= now ? out.readable : out.coming);
    }
  }
  return out;
}

// Zero or a negative scale falls back to 1.
void Bus::setTimeScale(double scale) {
  std::lock_guard lk(impl_->m);
  impl_->scale = scale > 0 ? scale : 1.0;
}

double Bus::timeScale() const {
  std::lock_guard lk(impl_->m);
  return impl_->scale;
}

// A negative latency is clamped to 0.
void Bus::setLatency(std::chrono::microseconds latency) {
  std::lock_guard lk(impl_->m);
  impl_->latency = std::max(latency, std::chrono::microseconds{0});
}

void Bus::holdEnumerations(bool hold) {
  std::lock_guard lk(impl_->m);
  impl_->enumerationsHeld = hold;
  if (!hold) impl_->enumerationsReleased.notify_all();
}

// Creates the name's node even before the device exists. Re-arming a reports hold that still holds
// reports releases them first, so they go on instead of staying behind the new hold.
bool Bus::hold(const std::string& name, HoldPoint point, int after) {
  if (name.empty() || after < 0) return false;
  std::lock_guard lk(impl_->m);
  (void)impl_->holds[name];
  Hold& g = *impl_->hold(name, point);
  if (point == HoldPoint::Reports && g.held > 0) {
    if (Entry* e = impl_->byName(name)) Impl::releaseReports(*e);
  }
  g.arm(after);
  impl_->holdsChanged.notify_all();
  return true;
}

size_t Bus::release(const std::string& name) {
  std::lock_guard lk(impl_->m);
  return impl_->endHolds(name);
}

// Checks expiry first, so the state reports an overdue reports hold as ended.
Bus::HoldState Bus::holdState(const std::string& name, HoldPoint point) const {
  std::lock_guard lk(impl_->m);
  if (point == HoldPoint::Reports) impl_->expireReports(name);
  const Hold* g = impl_->hold(name, point);
  if (g == nullptr) return {};
  return {g->set, g->toGo, g->held, g->path, g->bytes};
}

void Bus::setLongestHold(std::chrono::milliseconds longest) {
  std::lock_guard lk(impl_->m);
  impl_->longestHold = std::max(longest, std::chrono::milliseconds{0});
}

// Waits at most longestHold while enumerations are held. A vendor or product of 0 matches any;
// each collection of a plugged device is its own entry.
std::vector<Bus::EnumEntry> Bus::enumerate(uint16_t vendorID, uint16_t productID) const {
  std::unique_lock lk(impl_->m);
  ++impl_->enumerations;  // counted as it comes: a test sees a held one arrive
  if (!impl_->enumerationsReleased.wait_for(lk, impl_->longestHold, [this] { return !impl_->enumerationsHeld; }))
    loud("an enumeration was held for " + seconds(impl_->longestHold) + " and never released: it goes on");
  std::vector<EnumEntry> out;
  for (const auto& e : impl_->entries) {
    if (!e->plugged) continue;
    const Identity& id = e->device->identity_;
    if (vendorID != 0 && id.vendorID != vendorID) continue;
    if (productID != 0 && id.productID != productID) continue;
    for (const auto& c : e->device->collections_) out.push_back({id, c});
  }
  return out;
}

// Only plugged devices are searched. An OpenError fault fails this open with the fault's text and
// uses up one strike.
hid_device_* Bus::open(const std::string& path, std::wstring& error) {
  std::lock_guard lk(impl_->m);
  for (auto& e : impl_->entries) {
    if (!e->plugged) continue;
    const auto& cs = e->device->collections_;
    for (size_t i = 0; i < cs.size(); ++i) {
      if (cs[i].path != path) continue;
      if (auto f = Impl::strike(*e, Fault::Kind::OpenError)) {
        error = utf8ToWide(f->errorText);
        return nullptr;
      }
      auto* h = new hid_device_;
      h->entryID = e->id;
      h->collection = static_cast<int>(i);
      h->identity = e->device->identity_;
      h->info = cs[i];
      e->handles.push_back(h);
      error.clear();
      return h;
    }
  }
  error = L"hid_open_path: no such device";
  return nullptr;
}

// Waits at any write hold, traces the write even when it fails, and strikes a write error. It then
// hands the report to the device after the lock is released, because the device's replies come
// back through deliver, which takes the same mutex.
int Bus::write(hid_device_* h, const uint8_t* data, size_t length) {
  std::shared_ptr<Device> device;
  std::string name;
  bool unplugAfter = false;
  {
    std::unique_lock lk(impl_->m);
    waitAtWriteHold(lk, h, data, length);
    // Checked after the hold, because the device may have gone while the write waited.
    Entry* e = h->dead || h->draining ? nullptr : impl_->byID(h->entryID);
    TraceEntry te;
    te.collection = h->collection;
    te.path = h->info.path;
    te.bytes.assign(data, data + length);
    te.time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - impl_->epoch);
    if (e == nullptr) {
      te.delivered = false;
      impl_->trace.push_back(std::move(te));
      setError(h, disconnected);
      return -1;
    }
    te.device = e->name;
    if (auto f = Impl::strike(*e, Fault::Kind::WriteError)) {
      te.delivered = false;
      impl_->trace.push_back(std::move(te));
      setError(h, f->errorText);
      return -1;
    }
    impl_->trace.push_back(std::move(te));
    for (auto it = e->faults.begin(); it != e->faults.end(); ++it) {
      // A countdown per accepted write. When it reaches 0 the fault is erased and the device is
      // unplugged only after the firmware has handled this write: writes = 3 unplugs right after
      // the third.
      if (it->kind == Fault::Kind::UnplugAfterWrites && --it->writes <= 0) {
        e->faults.erase(it);
        unplugAfter = true;
        break;
      }
    }
    clearError(h);
    device = e->device;
    name = e->name;
  }
  device->handleOutput(h->collection, std::span<const uint8_t>(data, length));
  if (unplugAfter) unplug(name);
  return static_cast<int>(length);
}

// Returns at once for a dead or draining handle, or for a hold that lets this write pass;
// otherwise the write is noted and waits.
void Bus::waitAtWriteHold(std::unique_lock<std::mutex>& lk, hid_device_* h, const uint8_t* data, size_t length) {
  Entry* e = h->dead || h->draining ? nullptr : impl_->byID(h->entryID);
  if (e == nullptr) return;
  Hold* g = impl_->hold(e->name, HoldPoint::Writes);
  if (g == nullptr || g->passes()) return;
  g->note(h->info.path, std::vector<uint8_t>(data, data + length));
  // Whatever happens to the device meanwhile (unplugged, removed, the bus reset) ends the hold.
  const uint64_t generation = g->generation;
  const std::string name = e->name;
  // Woken when the generation changes; on a timeout the hold is ended for every write waiting on
  // it.
  if (impl_->holdsChanged.wait_for(lk, impl_->longestHold, [&] { return g->generation != generation; })) return;
  loud("a write to " + name + " (" + h->info.path + ") was held for " + seconds(impl_->longestHold) +
       " and never released: the hold ends and the write goes on");
  g->end();
  impl_->holdsChanged.notify_all();
}

// A draining handle keeps reading its queue; once the queue is empty it dies and reports the
// disconnect.
int Bus::read(hid_device_* h, uint8_t* data, size_t length, int milliseconds) {
  std::unique_lock lk(impl_->m);
  Entry* e = h->dead || h->draining ? nullptr : impl_->byID(h->entryID);
  if (e == nullptr && !h->draining) {
    setError(h, disconnected);
    return -1;
  }
  if (e != nullptr) {
    if (auto f = Impl::strike(*e, Fault::Kind::ReadError)) {
      setError(h, f->errorText);
      return -1;
    }
  }
  // A negative wait is endless and 0 checks once; otherwise the wait is scaled, so 1000 ms at
  // scale 0.01 waits 10 ms.
  const auto deadline = milliseconds < 0
                            ? Clock::time_point::max()
                            : Clock::now() + impl_->scaled(std::chrono::milliseconds(milliseconds));
  for (;;) {
    if (h->dead || (h->draining && h->queue.empty())) {
      h->dead = true;
      setError(h, disconnected);
      return -1;
    }
    const auto now = Clock::now();
    // Held reports sort after all others, so a held front means that nothing is readable.
    const bool heldFront = !h->queue.empty() && h->queue.front().held;
    if (heldFront) {
      Entry* owner = impl_->byID(h->entryID);
      // An overdue hold has just ended and its reports were released, so the loop looks again.
      if (owner != nullptr && impl_->expireReports(owner->name)) continue;
    }
    if (!h->queue.empty() && !heldFront && h->queue.front().due <= now) {
      auto bytes = std::move(h->queue.front().bytes);
      h->queue.pop_front();
      // A report longer than the buffer is cut, the rest is lost, and the count returned is what
      // was copied.
      const size_t n = std::min(length, bytes.size());
      std::copy_n(bytes.begin(), n, data);
      clearError(h);
      return static_cast<int>(n);
    }
    if (now >= deadline) {
      clearError(h);
      return 0;
    }
    // Sleeps until the deadline, the front report's due time, or the moment a reports hold
    // expires, whichever comes first. With none of these, it waits until notified.
    auto wake = deadline;
    if (heldFront) {
      const Entry* owner = impl_->byID(h->entryID);
      const Hold* g = owner != nullptr ? impl_->hold(owner->name, HoldPoint::Reports) : nullptr;
      if (g != nullptr && g->held > 0) wake = std::min(wake, g->since + impl_->longestHold);
    } else if (!h->queue.empty()) {
      wake = std::min(wake, h->queue.front().due);
    }
    if (wake == Clock::time_point::max())
      h->cv.wait(lk);
    else
      h->cv.wait_until(lk, wake);
  }
}

void Bus::setNonblocking(hid_device_* h, bool nonblocking) {
  std::lock_guard lk(impl_->m);
  h->nonblocking = nonblocking;
}

bool Bus::nonblocking(hid_device_* h) const {
  std::lock_guard lk(impl_->m);
  return h->nonblocking;
}

// The handle is marked closed and kept, so that a later call on it is caught; only the oldest past
// the kept count is deleted, after the lock is released.
void Bus::close(hid_device_* h) {
  if (h == nullptr) return;
  hid_device_* forget = nullptr;
  {
    std::lock_guard lk(impl_->m);
    // A dead or draining handle was already dropped from its entry's list.
    if (!h->dead && !h->draining) {
      if (Entry* e = impl_->byID(h->entryID)) std::erase(e->handles, h);
    }
    h->closed = true;
    h->dead = true;
    h->queue.clear();
    impl_->closedHandles.push_back(h);
    if (impl_->closedHandles.size() > Impl::closedHandlesKept) {
      forget = impl_->closedHandles.front();
      impl_->closedHandles.pop_front();
    }
  }
  delete forget;
}

// Null when the last call on the handle succeeded.
const wchar_t* Bus::error(hid_device_* h) const {
  // A copy for the calling thread, valid until its next call here: the handle's own text
  // changes with its next read or write, as hidapi's does.
  thread_local std::wstring copy;
  std::lock_guard lk(impl_->m);
  if (!h->hasError) return nullptr;
  copy = h->error;
  return copy.c_str();
}

// Always has a value, since the identity and collection are copied into the handle when it is
// opened.
std::optional<Bus::EnumEntry> Bus::info(hid_device_* h) const {
  std::lock_guard lk(impl_->m);
  return EnumEntry{h->identity, h->info};
}

// False for an unknown or unplugged device or a bad collection. For a reply, NoReply drops it and
// still returns true, LateReply adds delay, WrongEcho flips byte 1 unless the fault names another
// (0x41 becomes 0xBE), and StatusZero zeroes the device's status byte unless the fault names one.
bool Bus::deliver(const std::string& name, int collection, std::vector<uint8_t> report, bool isReply,
                  int statusByte) {
  std::lock_guard lk(impl_->m);
  Entry* e = impl_->byName(name);
  if (e == nullptr || !e->plugged || collection < 0 ||
      collection >= static_cast<int>(e->device->collections_.size()))
    return false;
  auto due = Clock::now() + impl_->scaled(impl_->latency);
  if (isReply) {
    if (Impl::strike(*e, Fault::Kind::NoReply)) return true;
    if (auto f = Impl::strike(*e, Fault::Kind::LateReply))
      due += impl_->scaled(std::chrono::milliseconds(f->delayMs));
    if (auto f = Impl::strike(*e, Fault::Kind::WrongEcho)) {
      const size_t i = f->byteIndex >= 0 ? static_cast<size_t>(f->byteIndex) : 1;
      if (i < report.size()) report[i] = static_cast<uint8_t>(~report[i]);
    }
    if (auto f = Impl::strike(*e, Fault::Kind::StatusZero)) {
      // A push passes status -1, so without a byteIndex no byte is changed.
      const int i = f->byteIndex >= 0 ? f->byteIndex : statusByte;
      if (i >= 0 && static_cast<size_t>(i) < report.size()) report[static_cast<size_t>(i)] = 0;
    }
  }
  Hold* g = impl_->hold(name, HoldPoint::Reports);
  const bool held = g != nullptr && !g->passes();
  if (held) g->note(e->device->collections_[static_cast<size_t>(collection)].path, report);
  for (hid_device_* h : e->handles) {
    // A handle with a full queue misses this report; other handles still get it.
    if (h->collection != collection || h->queue.size() >= handleQueueLimit) continue;
    // Inserted after every report due at or before this one, so reports with equal times keep the
    // order they came; a held report goes to the end.
    auto at = held ? h->queue.end()
                   : std::upper_bound(h->queue.begin(), h->queue.end(), due,
                                      [](Clock::time_point t, const hid_device_::Queued& q) { return t < dueOf(q); });
    h->queue.insert(at, {due, report, held});
    h->cv.notify_all();
  }
  return true;
}

// Maps the text names of fault kinds to kinds; an unknown name gives no value.
std::optional<Fault::Kind> faultKindFromName(const std::string& name) {
  static const std::pair<const char*, Fault::Kind> names[] = {
      {"noReply", Fault::Kind::NoReply},       {"lateReply", Fault::Kind::LateReply},
      {"wrongEcho", Fault::Kind::WrongEcho},   {"statusZero", Fault::Kind::StatusZero},
      {"readError", Fault::Kind::ReadError},   {"writeError", Fault::Kind::WriteError},
      {"openError", Fault::Kind::OpenError},   {"unplugAfterWrites", Fault::Kind::UnplugAfterWrites},
  };
  for (const auto& [n, k] : names)
    if (name == n) return k;
  return std::nullopt;
}

std::string faultKindName(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::NoReply: return "noReply";
    case Fault::Kind::LateReply: return "lateReply";
    case Fault::Kind::WrongEcho: return "wrongEcho";
    case Fault::Kind::StatusZero: return "statusZero";
    case Fault::Kind::ReadError: return "readError";
    case Fault::Kind::WriteError: return "writeError";
    case Fault::Kind::OpenError: return "openError";
    case Fault::Kind::UnplugAfterWrites: return "unplugAfterWrites";
  }
  return "";
}

// Created on first use and never deleted, so it still works while other static objects are
// destroyed at exit.
Bus& bus() {
  static Bus* const instance = new Bus;
  return *instance;
}

namespace {

// Writes the message and flushes it before aborting, so the cause is on stderr.
[[noreturn]] void abortRun(const std::string& text) {
  std::fprintf(stderr, "hidsim: %s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string threadName(std::thread::id id) {
  std::ostringstream out;
  out << id;
  return out.str();
}

}  // namespace

// Claims the handle for this thread with a compare-exchange on caller. When the same thread enters
// again, the call is marked nested and leaves the claim alone; another thread already inside
// aborts the run, naming both calls.
HandleCall::HandleCall(hid_device_* handle, const char* function) : handle_(handle) {
  const std::thread::id me = std::this_thread::get_id();
  std::thread::id none{};
  if (handle_->caller.compare_exchange_strong(none, me)) {
    handle_->callerFunction = function;
    // Taken after the handle is ours, so that a close by another thread has been seen.
    if (handle_->closed) {
      abortRun(std::string(function) + " on a handle of " + handle_->info.path +
               " that was already closed (hid_close frees it)");
    }
    return;
  }
  // A failed compare-exchange wrote the current owner into none, so this tests whether the owner
  // is this thread.
  if (none == me) {
    nested_ = true;
    return;
  }
  const char* other = handle_->callerFunction.load();
  abortRun(std::string(function) + " on thread " + threadName(me) + " entered the handle of " +
           handle_->info.path + " while thread " + threadName(none) + " is in " +
           (other != nullptr ? other : "a call") +
           " on it: hidapi 0.13.1 allows one call at a time per handle");
}

// Only the outermost call gives the handle up; clearing the function first means no other thread
// can claim the handle while the old name still shows.
HandleCall::~HandleCall() {
  if (nested_) return;
  handle_->callerFunction = nullptr;
  handle_->caller = std::thread::id{};
}

}  // namespace hidsim

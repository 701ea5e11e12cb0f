/*
 * Wraps DongleFirmware as a bus Device. Output reports on the vendor collection go to the
 * firmware, and its answers come back as replies. When a request puts the firmware into its boot
 * loader, the device is unplugged once the queued replies have gone out. Test-facing methods take
 * the device lock before they touch firmware state, and setLink and userSelectMode then push a
 * report on the vendor collection. control() maps control-socket JSON onto those methods, and
 * makeDongle builds a receiver from scenario options; by default it pairs a mouse that is online
 * at battery 80.
 */
#include "tests/hidsim/firmware/dongle/sim_dongle.h"

#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"
#include "tests/hidsim/kinds.h"

namespace hidsim {

using nlohmann::json;
using dongle::Slot;

// The identity and the collections are the same for every receiver; the options reach only the
// firmware.
SimDongle::SimDongle(dongle::Options options)
    : Device(defaultIdentity(), defaultCollections()), firmware_(options) {}

Identity SimDongle::defaultIdentity() {
  return {defaultVendorID, defaultProductID, 0x0101, "", "Tovi Sim", "2.4G Receiver"};
}

std::vector<Collection> SimDongle::defaultCollections() {
  // The third entry, index 2, is the vendor collection 0xFF0F/1; vendorCollectionIndex and
  // onOutputReport depend on that position.
  return {{0x0001, 0x0006, 0, ""}, {0x0001, 0x0002, 1, ""}, {0xFF0F, 0x0001, 2, ""}};
}

void SimDongle::onOutputReport(int collection, std::span<const uint8_t> report) {
  // Reports on the keyboard or mouse collections are recorded as firmware errors and get no reply.
  if (collection != vendorCollectionIndex) {
    firmware_.addError("output report on collection " + std::to_string(collection) +
                       ", which takes none (the protocol is on the 0xFF0F/1 collection)");
    return;
  }
  // Sampled before handling, so only the step into the boot loader unplugs the device; a report
  // handled while it is already booted does not unplug it again.
  const bool wasBooted = firmware_.inBootLoader();
  auto answer = firmware_.handle(report);
  // A request the firmware leaves unanswered (nullopt) sends no reply at all.
  if (answer) reply(collection, std::move(answer->bytes), answer->statusByte);
  if (!wasBooted && firmware_.inBootLoader()) {
    // The reply is queued before the unplug is requested, so the host can still read the boot
    // acknowledgement. With no bus attached, nothing is unplugged.
    if (Bus* b = attachedBus()) b->unplugAfterQueued(name());
  }
}

void SimDongle::pairMouse(mouse_game::Options options) {
  // Pairing holds the device lock while it changes the firmware's slot.
  auto lk = lock();
  // The radio identity is taken from options before options is moved into the peripheral.
  dongle::Link id{options.deviceID, options.fwid, options.fwVersion};
  firmware_.pair(Slot::Mouse, std::make_unique<dongle::MousePeripheral>(std::move(options)), id);
}

void SimDongle::pairKeyboard(std::unique_ptr<dongle::Peripheral> keyboard, dongle::Link identity) {
  auto lk = lock();
  firmware_.pair(Slot::Keyboard, std::move(keyboard), identity);
}

void SimDongle::pairVA73(keyboards::Options options) {
  auto lk = lock();
  // Built before options is moved into the peripheral, for the same reason as in pairMouse.
  const dongle::Link id = dongle::keyboardIdentity(options);
  firmware_.pair(Slot::Keyboard, std::make_unique<dongle::KeyboardPeripheral>(std::move(options)), id);
}

bool SimDongle::setLink(Slot slot, bool online, bool charging, uint8_t battery) {
  auto lk = lock();
  // With nothing paired in the slot, no link changes, nothing is pushed and the result is false.
  if (!firmware_.peripheral(slot)) return false;
  auto& l = firmware_.link(slot);
  l.online = online;
  l.charging = charging;
  l.battery = battery;
  // The result is push's own, so false also means the report could not be delivered.
  return push(vendorCollectionIndex, firmware_.statusReport());
}

bool SimDongle::userSelectMode(uint8_t mode) {
  auto lk = lock();
  auto* m = firmware_.mouse();
  if (!m) return false;
  // relayPushed passes the mouse's state report through the receiver. An empty result, which
  // control reports as the mouse not being online, returns false without pushing anything.
  auto report = firmware_.relayPushed(Slot::Mouse, m->firmware().userSelectMode(mode));
  return !report.empty() && push(vendorCollectionIndex, std::move(report));
}

json SimDongle::control(const json& request) {
  // A missing op becomes empty and falls through to "unknown op".
  const std::string op = request.value("op", "");
  if (op == "state") {
    auto lk = lock();
    json out = {{"ok", true}, {"errors", firmware_.errors()}, {"droppedRelays", firmware_.droppedRelays()}};
    // Only paired slots get a key, so a receiver with nothing paired reports no "mouse" or
    // "keyboard".
    for (Slot s : {Slot::Mouse, Slot::Keyboard}) {
      if (!firmware_.peripheral(s)) continue;
      const auto& l = firmware_.link(s);
      out[s == Slot::Mouse ? "mouse" : "keyboard"] = {
          {"online", l.online}, {"charging", l.charging}, {"battery", l.battery}};
    }
    if (auto* m = firmware_.mouse()) out["mouseState"] = mouseGameStateJson(m->firmware());
    return out;
  }
  if (op == "errors") return {{"ok", true}, {"errors", errors()}};
  if (op == "clearErrors") {
    // Goes through withFirmware so the clear happens under the device lock.
    withFirmware([](auto& fw) { fw.clearErrors(); });
    return {{"ok", true}};
  }
  if (op == "link") {
    const std::string slot = request.value("slot", "");
    if (slot != "mouse" && slot != "keyboard") return {{"ok", false}, {"error", "slot: mouse or keyboard"}};
    // Battery is checked as an int before narrowing, so 300 is refused instead of wrapping to 44.
    const int battery = request.value("battery", 0);
    if (battery < 0 || battery > 100) return {{"ok", false}, {"error", "battery: 0 to 100"}};
    // An absent "online" or "charging" means false.
    const bool ok = setLink(slot == "mouse" ? Slot::Mouse : Slot::Keyboard, request.value("online", false),
                            request.value("charging", false), static_cast<uint8_t>(battery));
    return ok ? json{{"ok", true}} : json{{"ok", false}, {"error", "nothing paired there, or not plugged in"}};
  }
  if (op == "selectMode") {
    const int mode = request.value("mode", -1);
    if (mode < 0 || mode > 3) return {{"ok", false}, {"error", "mode: 0 to 3"}};
    return userSelectMode(static_cast<uint8_t>(mode)) ? json{{"ok", true}}
                                                      : json{{"ok", false}, {"error", "mouse not online"}};
  }
  return {{"ok", false}, {"error", "unknown op"}};
}

namespace {

// Accepts an unsigned JSON number, or a string read by std::stoull with base 0 (decimal, 0x hex or
// leading-0 octal), e.g. "0x1F" gives 31. The value must not exceed max. Negative and
// floating-point JSON numbers are refused.
bool number(const json& v, uint32_t max, uint32_t& out) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) return false;
    out = static_cast<uint32_t>(v.get<uint64_t>());
    return true;
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    try {
      size_t used = 0;
      const unsigned long long n = std::stoull(s, &used, 0);
      // used != s.size() refuses trailing text such as "12abc"; strings out of range throw, and
      // the catch turns that into false.
      if (used != s.size() || n > max) return false;
      out = static_cast<uint32_t>(n);
      return true;
    } catch (...) {
      return false;
    }
  }
  return false;
}

// Any unknown key, or any value that fails its check, returns null, so a mistyped scenario option
// is refused instead of ignored.
std::shared_ptr<Device> makeDongle(const json& options) {
  dongle::Options o;
  json mouse = json::object();
  // Null options mean all defaults.
  if (!options.is_null()) {
    if (!options.is_object()) return nullptr;
    for (const auto& [key, v] : options.items()) {
      uint32_t n = 0;
      if (key == "fwid" && number(v, 0xFFFFFFFF, n)) {
        o.fwid = n;
      } else if (key == "fwVersion" && number(v, 0xFFFF, n)) {
        o.fwVersion = static_cast<uint16_t>(n);
      } else if (key == "mouse" && (v.is_object() || v.is_boolean())) {
        mouse = v;
      } else {
        return nullptr;
      }
    }
  }
  auto r = std::make_shared<SimDongle>(o);
  // "mouse": false returns the receiver with nothing paired.
  if (mouse.is_boolean() && !mouse.get<bool>()) return r;
  // "mouse": true pairs a mouse with all-default options.
  if (mouse.is_boolean()) mouse = json::object();
  json link = {{"online", true}, {"charging", false}, {"battery", 80}};
  // The link keys are removed before the rest goes to mouseGameOptionsFromJson; e.g.
  // {"battery":50} leaves an empty mouse object and battery 50 for the link.
  for (const char* k : {"online", "charging", "battery"}) {
    if (mouse.contains(k)) {
      link[k] = mouse[k];
      mouse.erase(k);
    }
  }
  std::string error;
  auto mo = mouseGameOptionsFromJson(mouse, error);
  const json& battery = link["battery"];
  // Everything is checked before pairing, so a bad mouse option or link value returns null and the
  // receiver already built is dropped.
  if (!mo || !link["online"].is_boolean() || !link["charging"].is_boolean() || !battery.is_number_integer() ||
      battery.get<int64_t>() < 0 || battery.get<int64_t>() > 100)
    return nullptr;
  // pairMouse leaves the link offline, so the link is set afterwards, directly in the firmware and
  // without pushing a status report.
  r->pairMouse(std::move(*mo));
  r->withFirmware([&](dongle::DongleFirmware& fw) {
    auto& l = fw.link(Slot::Mouse);
    l.online = link["online"].get<bool>();
    l.charging = link["charging"].get<bool>();
    l.battery = static_cast<uint8_t>(link["battery"].get<int64_t>());
  });
  return r;
}

}  // namespace

bool registerDongleKind() { return registerKind(SimDongle::kindName, makeDongle); }

}  // namespace hidsim

/*
 * Puts KeyboardFirmware on the simulated bus behind a keyboard collection and the vendor
 * collection. Output reports on the vendor collection go to the firmware's handle, and its reply
 * is queued back with its status byte. A switch into the boot loader unplugs the device once that
 * reply is queued. User actions and control-socket requests lock the device before touching the
 * firmware, and keyboardOptionsFromJson turns scenario JSON into Options for the registered "va73"
 * and "za9r" kinds.
 */
#include "tests/hidsim/firmware/keyboards/sim_keyboard.h"

#include "tests/hidsim/bus.h"
#include "tests/hidsim/kinds.h"

namespace hidsim {

using nlohmann::json;
namespace kb = keyboards;

// Delegates to the full constructor, so a keyboard built this way has the family's default
// identity and both default collections, with the vendor collection second.
SimKeyboard::SimKeyboard(kb::Family family, kb::Options options)
    : SimKeyboard(defaultIdentity(family), defaultCollections(), family, options) {}

SimKeyboard::SimKeyboard(Identity identity, std::vector<Collection> collections, kb::Family family,
                         kb::Options options)
    : Device(std::move(identity), std::move(collections)),
      kindName_(family == kb::Family::VA73 ? "va73" : "za9r"),
      firmware_(family, options) {}

// The family picks the product ID the host sees: VA-73 gets va73ProductID, and any other family
// gets za9rProductID.
Identity SimKeyboard::defaultIdentity(kb::Family family) {
  if (family == kb::Family::VA73) return {vendorID, va73ProductID, 0x0105, "VA73SIM0001", "Tovi Sim", "VA-73 Keyboard"};
  return {vendorID, za9rProductID, 0x0203, "ZA9RSIM0001", "Tovi Sim", "ZA-9R Keyboard"};
}

// The first entry is the keyboard collection and the second is the 0xFF0F/1 vendor collection, so
// vendorCollection returns 1 for these defaults.
std::vector<Collection> SimKeyboard::defaultCollections() { return {{0x0001, 0x0006, 0, ""}, {0xFF0F, 0x0001, 1, ""}}; }

int SimKeyboard::vendorCollection() const {
  const auto& cs = collections();
  for (size_t i = 0; i < cs.size(); ++i)
    if (cs[i].usagePage == 0xFF0F && cs[i].usage == 0x0001) return static_cast<int>(i);
  return -1;
}

// Reports to any other collection are recorded as firmware errors and dropped without reaching
// handle, so a test sees them in errors().
void SimKeyboard::onOutputReport(int collection, std::span<const uint8_t> report) {
  if (collection != vendorCollection()) {
    firmware_.addError("output report on collection " + std::to_string(collection) + ", which takes none");
    return;
  }
  // Read before handle so that only the transition into the boot loader unplugs; a report arriving
  // while already booted does not unplug a second time.
  const bool wasBooted = firmware_.inBootLoader();
  auto answer = firmware_.handle(report);
  if (answer) reply(collection, std::move(answer->bytes), answer->statusByte);
  if (!wasBooted && firmware_.inBootLoader()) {
    // Unplugging after the queued reply lets the boot reply reach the host first; a keyboard on no
    // bus just stays in the boot loader.
    if (Bus* b = attachedBus()) b->unplugAfterQueued(name());
  }
}

// False when the firmware returns no report (it turned the mode down) or when push fails; control
// reports that case as the keyboard not being plugged in.
bool SimKeyboard::userSelectMode(uint8_t mode) {
  auto lk = lock();
  auto report = firmware_.userSelectMode(mode);
  return !report.empty() && push(vendorCollection(), std::move(report));
}

bool SimKeyboard::userSetLighting(const kb::Lighting& lighting) {
  auto lk = lock();
  return push(vendorCollection(), firmware_.userSetLighting(lighting));
}

namespace {

json fail(const std::string& error) { return {{"ok", false}, {"error", error}}; }

// Accepts a non-negative JSON integer or "0x" hex text of 1 to 16 digits, e.g. "0x1F" gives 31.
// "1F", "0x", -1, 2.5 and anything above max give none. Sixteen digits at most means the
// accumulation cannot overflow 64 bits.
std::optional<uint64_t> unsignedValue(const json& v, uint64_t max) {
  uint64_t value = 0;
  if (v.is_number_unsigned()) {
    value = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0) return std::nullopt;
    value = static_cast<uint64_t>(v.get<int64_t>());
  } else if (v.is_string()) {
    const auto s = v.get<std::string>();
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
    for (char c : s.substr(2)) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(d);
    }
  } else {
    return std::nullopt;
  }
  // One bound check after parsing serves all three accepted forms.
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

// Each of the four layers is null when keyLayer has none. The colours are null when the firmware
// finds no valid colour block. A macro exports its address, play count and steps, but not its
// repeat kind.
json keyboardStateJson(const kb::KeyboardFirmware& fw) {
  const auto& l = fw.lighting();
  json layers = json::array();
  for (size_t i = 0; i < 4; ++i) {
    auto layer = fw.keyLayer(i);
    if (!layer) {
      layers.push_back(nullptr);
      continue;
    }
    json keys = json::array();
    for (const auto& k : layer->keys) {
      json key = {{"code", k.code}};
      if (k.macro) key["macro"] = {{"address", k.macro->address}, {"playCount", k.macro->playCount}, {"steps", k.macro->steps}};
      keys.push_back(key);
    }
    layers.push_back(keys);
  }
  json colours = nullptr;
  if (auto c = fw.colours()) colours = *c;
  return {{"ok", true},
          {"mode", fw.mode()},
          {"lighting",
           {{"effect", l.effect}, {"direction", l.direction}, {"brightness", l.brightness}, {"speed", l.speed}, {"color", l.color}}},
          {"layers", layers},
          {"colours", colours},
          {"resets", fw.resets()},
          {"reloads", fw.reloads()},
          {"errors", fw.errors()}};
}

json SimKeyboard::control(const json& request) {
  const std::string op = request.value("op", "");
  if (op == "state") return withFirmware([](auto& fw) { return keyboardStateJson(fw); });
  if (op == "errors") return {{"ok", true}, {"errors", errors()}};
  if (op == "clearErrors") {
    withFirmware([](auto& fw) { fw.clearErrors(); });
    return {{"ok", true}};
  }
  if (op == "selectMode") {
    // A missing "mode" becomes a JSON null, which unsignedValue rejects, so it gets the same "0-3"
    // error as an out-of-range value.
    auto mode = unsignedValue(request.value("mode", json()), 3);
    if (!mode) return fail("mode must be 0-3");
    return userSelectMode(static_cast<uint8_t>(*mode)) ? json{{"ok", true}} : fail("the keyboard is not plugged in");
  }
  return fail("unknown op \"" + op + "\"");
}

// A null options value yields the defaults, including the default deviceID. Lighting has no option
// here and always starts from the Options default.
std::optional<kb::Options> keyboardOptionsFromJson(const json& options, std::string& error) {
  kb::Options o;
  if (options.is_null()) return o;
  if (!options.is_object()) {
    error = "options must be an object";
    return std::nullopt;
  }
  for (const auto& [key, v] : options.items()) {
    // The range depends only on the key: fwVersion 16 bits, mode 0-3, and everything else 32 bits.
    // An unknown key with a value above 32 bits is therefore reported as out of range before it is
    // reported as unknown.
    const uint64_t max = key == "fwVersion" ? 0xFFFF : key == "mode" ? 3 : 0xFFFFFFFF;
    auto value = unsignedValue(v, max);
    if (!value) {
      error = "option \"" + key + "\" is out of range";
      return std::nullopt;
    }
    if (key == "fwid") {
      o.fwid = static_cast<uint32_t>(*value);
    } else if (key == "fwVersion") {
      o.fwVersion = static_cast<uint16_t>(*value);
    } else if (key == "deviceID") {
      o.deviceID = static_cast<uint32_t>(*value);
    } else if (key == "mode") {
      o.mode = static_cast<uint8_t>(*value);
    } else {
      error = "unknown option \"" + key + "\"";
      return std::nullopt;
    }
  }
  return o;
}

namespace {

// The factory drops the error text and returns nullptr for options it cannot parse.
bool registerKeyboardKind(const char* kind, kb::Family family) {
  return registerKind(kind, [family](const json& options) -> std::shared_ptr<Device> {
    std::string error;
    auto o = keyboardOptionsFromJson(options, error);
    if (!o) return nullptr;
    return std::make_shared<SimKeyboard>(family, *o);
  });
}

}  // namespace

// Each passes on registerKind's result.
bool registerVA73Kind() { return registerKeyboardKind("va73", kb::Family::VA73); }
bool registerZA9RKind() { return registerKeyboardKind("za9r", kb::Family::ZA9R); }

}  // namespace hidsim

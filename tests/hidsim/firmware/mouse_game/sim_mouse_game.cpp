/*
 * Puts the mouse firmware on the simulated HID bus and exposes it to scenarios as JSON. Output
 * reports on the vendor collection go to MouseGameFirmware::handle, and any reply goes back on
 * that collection. The report that moves the firmware into its boot loader hands the device to a
 * boot hook, or else unplugs it. control answers JSON requests with state views and simulated user
 * actions. mouseGameOptionsFromJson and registerMouseGameKind turn scenario options into Options
 * and register the device kind, splitting off a "bootLoader" entry for a linked loader.
 */
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"

#include "tests/hidsim/firmware/mouse_game/mouse_game_boot_link.h"

#include "tests/hidsim/bus.h"
#include "tests/hidsim/kinds.h"

namespace hidsim {

using nlohmann::json;
namespace mg = mouse_game;

SimMouseGame::SimMouseGame(mg::Options options)
    : SimMouseGame(defaultIdentity(), defaultCollections(), std::move(options)) {}

SimMouseGame::SimMouseGame(Identity identity, std::vector<Collection> collections, mg::Options options)
    : Device(std::move(identity), std::move(collections)), firmware_(std::move(options)) {}

Identity SimMouseGame::defaultIdentity() {
  // The version 0x0302 is the same value as the default Options::fwVersion.
  return {defaultVendorID, defaultProductID, 0x0302, "KVT531SIM0001", "Tovi Sim", "KVT531 Gaming Mouse"};
}

// Index 0 is a generic desktop mouse (usage page 1, usage 2); index 1 is the vendor-defined page
// 0xFF0F, usage 1, which carries the protocol.
std::vector<Collection> SimMouseGame::defaultCollections() { return {{0x0001, 0x0002, 0, ""}, {0xFF0F, 0x0001, 1, ""}}; }

// Looked up by usage rather than fixed at index 1, so a scenario's own collection list may be in
// any order; -1 when none matches, and then every output report is refused.
int SimMouseGame::vendorCollection() const {
  const auto& cs = collections();
  for (size_t i = 0; i < cs.size(); ++i)
    if (cs[i].usagePage == vendorUsagePage && cs[i].usage == vendorUsage) return static_cast<int>(i);
  return -1;
}

void SimMouseGame::onOutputReport(int collection, std::span<const uint8_t> report) {
  // Reports on any other collection never reach the firmware; they are recorded as a firmware
  // error, so a test's empty-errors check still catches them.
  if (collection != vendorCollection()) {
    firmware_.addError("output report on collection " + std::to_string(collection) +
                       ", which takes none (the protocol is on the 0xFF0F/1 collection)");
    return;
  }
  // Sampled before handle, so the hook or unplug runs only on the report that moves the firmware
  // into its boot loader, not on later reports it ignores.
  const bool wasBooted = firmware_.inBootLoader();
  auto answer = firmware_.handle(report);
  // Any reply is queued before the boot handling below, so an answer to the boot command goes out
  // first.
  if (answer) reply(collection, std::move(answer->bytes), answer->statusByte);
  if (!wasBooted && firmware_.inBootLoader()) {
    // A boot hook, when set, takes over the restart; without one the device asks its bus to unplug
    // it after what is queued, and does nothing when no bus is attached.
    if (bootHook_)
      bootHook_(*this);
    else if (Bus* b = attachedBus())
      b->unplugAfterQueued(name());
  }
}

void SimMouseGame::setBootHook(BootHook hook) {
  auto lk = lock();
  bootHook_ = std::move(hook);
}

bool SimMouseGame::userSelectMode(uint8_t mode) {
  auto lk = lock();
  auto report = firmware_.userSelectMode(mode);
  // False when the firmware refused the value (an empty report, no state change) or when push
  // fails; control reports a false result as an unplugged mouse.
  return !report.empty() && push(vendorCollection(), std::move(report));
}

bool SimMouseGame::userSelectDpiLevel(uint8_t level) {
  auto lk = lock();
  auto report = firmware_.userSelectDpiLevel(level);
  return !report.empty() && push(vendorCollection(), std::move(report));
}

// ---------------------------------------------------------------- JSON views

namespace {

// The trailing return covers a value outside the three enumerators, which the switch does not
// handle.
const char* repeatName(mg::MacroRepeat r) {
  switch (r) {
    case mg::MacroRepeat::Count: return "count";
    case mg::MacroRepeat::WhileHeld: return "whileHeld";
    case mg::MacroRepeat::Toggle: return "toggle";
  }
  return "";
}

// code is always present, but macro only when the slot's block decoded; a macro reference whose
// block was refused shows just its code.
json keyFunctionJson(const mg::KeyFunction& f) {
  json k = {{"code", f.code}};
  if (f.macro) {
    k["macro"] = {{"address", f.macro->address},
                  {"repeat", repeatName(f.macro->repeat)},
                  {"playCount", f.macro->playCount},
                  {"steps", f.macro->steps}};
  }
  return k;
}

json fail(const std::string& error) { return {{"ok", false}, {"error", error}}; }

}  // namespace

json mouseGameStateJson(const mg::MouseGameFirmware& fw) {
  const mg::Settings& s = fw.settings();
  json modes = json::array();
  for (const auto& m : s.modes) modes.push_back({{"dpiLevel", m.dpiLevel}, {"usbRate", m.usbRate}, {"wlRate", m.wlRate}});
  const auto& l = s.lighting;
  const auto& a = s.advanced;
  json layers = json::array();
  for (const auto& layer : fw.keyLayers()) {
    if (!layer) {
      // An erased layer shows as null, so each remaining layer stays at the index of its mode.
      layers.push_back(nullptr);
      continue;
    }
    json keys = json::array();
    for (const auto& k : layer->keys) keys.push_back(keyFunctionJson(k));
    layers.push_back(keys);
  }
  json config = json::array();
  // Copied byte by byte so the block appears as a plain list of numbers.
  for (uint8_t b : fw.config().bytes) config.push_back(b);
  return {{"ok", true},
          {"mode", s.mode},
          {"modes", modes},
          {"dpiValues", s.dpiValues},
          {"lighting",
           {{"effect", l.effect}, {"direction", l.direction}, {"brightness", l.brightness}, {"speed", l.speed},
            {"color", l.color}}},
          {"advanced",
           {{"wlPrimarySleep", a.wlPrimarySleep},
            {"wlDeepSleep", a.wlDeepSleep},
            {"blePrimarySleep", a.blePrimarySleep},
            {"bleDeepSleep", a.bleDeepSleep},
            {"silentAltitude", a.silentAltitude},
            {"ultraLowDelay", a.ultraLowDelay},
            {"ultraLowPower", a.ultraLowPower},
            {"rippleControl", a.rippleControl},
            {"moveWakeUp", a.moveWakeUp}}},
          {"keyLayers", layers},
          {"config", config},
          {"reloads", fw.reloads()},
          {"resets", fw.resets()},
          {"inBootLoader", fw.inBootLoader()},
          {"errors", fw.errors()}};
}

json SimMouseGame::control(const json& request) {
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string())
    return fail("a mouse_game request is an object with \"op\"");
  const std::string op = request["op"].get<std::string>();
  // Accepts only an integer from 0 to max; a missing, fractional, negative or too large value
  // gives nullopt, which each op turns into its own error text.
  auto number = [&](const char* key, int64_t max) -> std::optional<uint8_t> {
    if (!request.contains(key) || !request[key].is_number_integer() || request[key].get<int64_t>() < 0 ||
        request[key].get<int64_t>() > max)
      return std::nullopt;
    return static_cast<uint8_t>(request[key].get<int64_t>());
  };
  if (op == "state") return withFirmware([](auto& fw) { return mouseGameStateJson(fw); });
  if (op == "errors") return {{"ok", true}, {"errors", errors()}};
  if (op == "clearErrors") {
    withFirmware([](auto& fw) { fw.clearErrors(); });
    return {{"ok", true}};
  }
  if (op == "selectMode") {
    auto mode = number("mode", 3);
    if (!mode) return fail("\"mode\" must be 0 to 3");
    return userSelectMode(*mode) ? json{{"ok", true}} : fail("the mouse is not plugged in");
  }
  if (op == "selectDpiLevel") {
    auto level = number("level", 7);
    if (!level) return fail("\"level\" must be 0 to 7");
    return userSelectDpiLevel(*level) ? json{{"ok", true}} : fail("the mouse is not plugged in");
  }
  return fail("unknown mouse_game request: " + op);
}

// ---------------------------------------------------------------- scenario options

namespace {

// A JSON unsigned number or "0x" hexadecimal text, at most max.
std::optional<uint64_t> unsignedValue(const json& v, uint64_t max) {
  // A JSON number must be a non-negative integer. Text must be 0x or 0X followed by 1 to 16 hex
  // digits, and the 16-digit limit keeps n within 64 bits; "0x1F" yields 31. Anything else, floats
  // and booleans included, gives nullopt, as does any value above max.
  uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0) return std::nullopt;
    n = static_cast<uint64_t>(v.get<int64_t>());
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s.size() < 3 || s.size() > 18 || (s.rfind("0x", 0) != 0 && s.rfind("0X", 0) != 0)) return std::nullopt;
    for (size_t i = 2; i < s.size(); ++i) {
      const char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      n = n * 16 + static_cast<uint64_t>(d);
    }
  } else {
    return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

}  // namespace

std::optional<mg::Options> mouseGameOptionsFromJson(const json& options, std::string& error) {
  mg::Options o;
  // A null options value means all defaults.
  if (options.is_null()) return o;
  if (!options.is_object()) {
    error = "mouse_game options must be an object";
    return std::nullopt;
  }
  bool bad = false;
  // get and list keep only the first error text and return 0 or an empty list, so parsing of the
  // current key can finish; the loop then stops after that key.
  auto get = [&](const std::string& key, const json& v, uint64_t max) -> uint64_t {
    auto n = unsignedValue(v, max);
    if (!n) {
      if (!bad) error = "mouse_game option \"" + key + "\" must be a number from 0 to " + std::to_string(max);
      bad = true;
      return 0;
    }
    return *n;
  };
  auto list = [&](const std::string& key, const json& v, size_t size, uint64_t max) -> std::vector<uint8_t> {
    std::vector<uint8_t> out;
    if (!v.is_array() || v.size() != size) {
      if (!bad) error = "mouse_game option \"" + key + "\" must be a list of " + std::to_string(size) + " numbers";
      bad = true;
      return out;
    }
    for (const auto& e : v) out.push_back(static_cast<uint8_t>(get(key, e, max)));
    return out;
  };
  for (const auto& [key, v] : options.items()) {
    if (key == "fwid") {
      o.fwid = static_cast<uint32_t>(get(key, v, 0xFFFFFFFF));
    } else if (key == "fwVersion") {
      o.fwVersion = static_cast<uint16_t>(get(key, v, 0xFFFF));
    } else if (key == "deviceID") {
      o.deviceID = static_cast<uint32_t>(get(key, v, 0xFFFFFFFF));
    } else if (key == "sensorID") {
      o.sensorID = static_cast<uint8_t>(get(key, v, 0xFF));
    } else if (key == "dpiType") {
      o.dpiTable.type = static_cast<uint8_t>(get(key, v, 0xFF));
    } else if (key == "dpiSteps") {
      // More than 10 steps is refused here, before the firmware could refuse it at its first
      // reload; steps are appended to the default list, which is empty.
      if (!v.is_array() || v.size() > 10) {
        error = "mouse_game option \"dpiSteps\" must be a list of at most 10 [dpi, value] pairs";
        return std::nullopt;
      }
      for (const auto& step : v) {
        if (!step.is_array() || step.size() != 2) {
          error = "mouse_game option \"dpiSteps\" must be a list of at most 10 [dpi, value] pairs";
          return std::nullopt;
        }
        o.dpiTable.steps.push_back({static_cast<uint16_t>(get(key, step[0], 0xFFFF)),
                                    static_cast<uint8_t>(get(key, step[1], 0xFF))});
      }
    } else if (key == "dpiRange") {
      if (!v.is_object()) {
        error = "mouse_game option \"dpiRange\" must be an object";
        return std::nullopt;
      }
      // Only the keys given are changed; the rest keep their defaults (step 200, count 60, lowest
      // 200, first value 0, value step 1).
      for (const auto& [k, x] : v.items()) {
        if (k == "step") o.dpiTable.step = static_cast<uint16_t>(get("dpiRange." + k, x, 0xFFFF));
        else if (k == "count") o.dpiTable.count = static_cast<uint16_t>(get("dpiRange." + k, x, 0xFFFF));
        else if (k == "lowest") o.dpiTable.lowest = static_cast<uint16_t>(get("dpiRange." + k, x, 0xFFFF));
        else if (k == "firstValue") o.dpiTable.firstValue = static_cast<uint8_t>(get("dpiRange." + k, x, 0xFF));
        else if (k == "valueStep") o.dpiTable.valueStep = static_cast<uint8_t>(get("dpiRange." + k, x, 0xFF));
        else {
          error = "unknown mouse_game option dpiRange." + k;
          return std::nullopt;
        }
      }
    } else if (key == "mode") {
      o.factory.mode = static_cast<uint8_t>(get(key, v, 3));
    } else if (key == "dpiValues") {
      auto l = list(key, v, mg::dpiSlotCount, 0xFF);
      // Copied only when all eight entries passed; list guarantees exactly eight.
      if (!bad) std::copy(l.begin(), l.end(), o.factory.dpiValues.begin());
    } else if (key == "dpiLevels" || key == "usbReports" || key == "wlReports") {
      // Levels index the eight DPI slots (0-7), and the two rate lists take report-rate codes 0-3;
      // a failed list is empty, so the loop writes nothing.
      auto l = list(key, v, mg::modeCount, key == "dpiLevels" ? 7 : 3);
      for (size_t i = 0; i < l.size(); ++i) {
        auto& m = o.factory.modes[i];
        (key == "dpiLevels" ? m.dpiLevel : key == "usbReports" ? m.usbRate : m.wlRate) = l[i];
      }
    } else {
      error = "unknown mouse_game option \"" + key + "\"";
      return std::nullopt;
    }
    // Stops at the first key that set bad, so error names that key.
    if (bad) return std::nullopt;
  }
  return o;
}

bool registerMouseGameKind() {
  return registerKind(SimMouseGame::kindName, [](const json& options) -> std::shared_ptr<Device> {
    std::string error;
    // "bootLoader": the mouse restarts into a simulated loader and back (mouse_game_boot_link.h).
    json own = options;
    // The "bootLoader" entry is removed from a copy, because mouseGameOptionsFromJson refuses any
    // key it does not know.
    const bool linked = own.is_object() && own.contains("bootLoader");
    json bootLoader;
    if (linked) {
      bootLoader = own["bootLoader"];
      own.erase("bootLoader");
    }
    auto o = mouseGameOptionsFromJson(own, error);
    // Bad options yield nullptr instead of a device.
    if (!o) return nullptr;
    // With a loader entry, linkedMouseFromJson builds the mouse together with its simulated boot
    // loader.
    if (linked) return linkedMouseFromJson(std::move(*o), bootLoader, error);
    return std::make_shared<SimMouseGame>(std::move(*o));
  });
}

}  // namespace hidsim

/*
 * Turns scenario JSON into devices on a Bus. Each device entry is built by its kind's factory,
 * then its identity fields and collections are replaced by any the entry gives. Numbers pass
 * through readNumber, so they may be JSON integers or "0x" text, each checked against a range.
 * applyScenario checks every entry and name before it touches the bus, then adds the devices,
 * rolling back on a failed add. Bus settings are applied only after every device is on the bus.
 */
#include "tests/hidsim/scenario.h"

#include <fstream>
#include <sstream>

#include "tests/hidsim/kinds.h"

namespace hidsim {

namespace {

using nlohmann::json;

// A number field: absent keeps the value; a JSON number or "0x.." text within [lo, hi].
bool readNumber(const json& obj, const char* key, int64_t lo, int64_t hi, int64_t& out, std::string& error) {
  // An absent key succeeds and leaves out untouched, so the caller's current value acts as the
  // default.
  if (!obj.contains(key)) return true;
  const json& v = obj[key];
  int64_t n = 0;
  if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    try {
      size_t used = 0;
      // Base 0 follows the text's prefix: "0x32C2" reads as 12994 and "010" as 8 (octal). A used
      // count short of the length rejects trailing text such as "12ab".
      n = std::stoll(s, &used, 0);
      if (used != s.size()) throw std::invalid_argument(s);
    } catch (const std::exception&) {
      error = std::string("\"") + key + "\" is not a number: " + s;
      return false;
    }
  } else {
    error = std::string("\"") + key + "\" must be a number";
    return false;
  }
  // The range check covers JSON numbers and text alike, so lo and hi bound the stored value.
  if (n < lo || n > hi) {
    error = std::string("\"") + key + "\" out of range: " + std::to_string(n);
    return false;
  }
  out = n;
  return true;
}

template <typename T>
bool readInto(const json& obj, const char* key, T& field, std::string& error, int64_t lo, int64_t hi) {
  // The field's current value seeds n, so an absent key keeps it. The later cast back to T is only
  // safe because callers pass lo and hi that fit T.
  int64_t n = static_cast<int64_t>(field);
  if (!readNumber(obj, key, lo, hi, n, error)) return false;
  field = static_cast<T>(n);
  return true;
}

bool readText(const json& obj, const char* key, std::string& field, std::string& error) {
  if (!obj.contains(key)) return true;
  // A present key with a non-string value is an error rather than being skipped.
  if (!obj[key].is_string()) {
    error = std::string("\"") + key + "\" must be text";
    return false;
  }
  field = obj[key].get<std::string>();
  return true;
}

}  // namespace

// Two lower-case digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff", and no bytes gives
// "".
std::string toHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> bytesFromJson(const json& value) {
  std::vector<uint8_t> out;
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    // An odd length cannot split into whole bytes. An empty string passes and yields an empty
    // vector.
    if (s.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    for (size_t i = 0; i < s.size(); i += 2) {
      const int hi = nibble(s[i]);
      const int lo = nibble(s[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Each pair becomes one byte: "A5" gives 0xA5. Case is not checked, so "a5" gives the same
      // byte.
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
  }
  if (value.is_array()) {
    for (const auto& v : value) {
      // Only integers 0 to 255 are taken; 1.5, true or 256 reject the whole array. An empty array
      // yields no bytes.
      if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) return std::nullopt;
      out.push_back(static_cast<uint8_t>(v.get<int>()));
    }
    return out;
  }
  return std::nullopt;
}

std::optional<Fault> faultFromJson(const json& desc, std::string& error) {
  if (!desc.is_object() || !desc.contains("kind") || !desc["kind"].is_string()) {
    error = "a fault needs a \"kind\"";
    return std::nullopt;
  }
  const auto kind = faultKindFromName(desc["kind"].get<std::string>());
  if (!kind) {
    error = "unknown fault kind: " + desc["kind"].get<std::string>();
    return std::nullopt;
  }
  Fault f;
  f.kind = *kind;
  // Each field keeps Fault's default when absent. The checks short-circuit, so error names the
  // first bad field.
  if (!readInto(desc, "count", f.count, error, -1, 1 << 30) ||
      !readInto(desc, "delayMs", f.delayMs, error, 0, 600000) ||
      !readInto(desc, "writes", f.writes, error, 1, 1 << 30) ||
      !readInto(desc, "byteIndex", f.byteIndex, error, -1, 4095) ||
      !readText(desc, "errorText", f.errorText, error))
    return std::nullopt;
  return f;
}

std::shared_ptr<Device> deviceFromSpec(const json& desc, std::string& error) {
  if (!desc.is_object()) {
    error = "a device must be an object";
    return nullptr;
  }
  std::string name;
  std::string kind;
  // A missing key leaves the text empty, so the emptiness check catches both absent and "" values.
  if (!readText(desc, "name", name, error) || !readText(desc, "kind", kind, error)) return nullptr;
  if (name.empty() || kind.empty()) {
    error = "a device needs a \"name\" and a \"kind\"";
    return nullptr;
  }
  // Without "options" the factory gets a null JSON, as the Factory contract expects.
  auto device = makeDevice(kind, desc.contains("options") ? desc["options"] : json());
  if (!device) {
    error = "device " + name + ": unknown kind or bad options: " + kind;
    return nullptr;
  }
  // Starting from the factory's identity lets every absent field keep the kind's default.
  Identity id = device->identity();
  if (!readInto(desc, "vendorID", id.vendorID, error, 0, 0xFFFF) ||
      !readInto(desc, "productID", id.productID, error, 0, 0xFFFF) ||
      !readInto(desc, "release", id.release, error, 0, 0xFFFF) || !readText(desc, "serial", id.serial, error) ||
      !readText(desc, "manufacturer", id.manufacturer, error) || !readText(desc, "product", id.product, error)) {
    error = "device " + name + ": " + error;
    return nullptr;
  }
  device->setIdentity(std::move(id));
  // A given list replaces all of the kind's collections. Each entry starts from a default
  // Collection, so its absent fields keep that default.
  if (desc.contains("collections")) {
    if (!desc["collections"].is_array() || desc["collections"].empty()) {
      error = "device " + name + ": \"collections\" must be a non-empty list";
      return nullptr;
    }
    std::vector<Collection> cs;
    for (const auto& c : desc["collections"]) {
      Collection col;
      if (!c.is_object() || !readInto(c, "usagePage", col.usagePage, error, 0, 0xFFFF) ||
          !readInto(c, "usage", col.usage, error, 0, 0xFFFF) ||
          !readInto(c, "interface", col.interface, error, -1, 255) || !readText(c, "path", col.path, error)) {
        error = "device " + name + ": bad collection: " + error;
        return nullptr;
      }
      cs.push_back(std::move(col));
    }
    device->setCollections(std::move(cs));
  }
  return device;
}

std::string applyScenario(const json& scenario, Bus& bus) {
  if (!scenario.is_object()) return "a scenario must be a JSON object";
  std::string error;
  if (scenario.contains("timeScale") && !scenario["timeScale"].is_number()) return "\"timeScale\" must be a number";
  if (scenario.contains("holdEnumerations") && !scenario["holdEnumerations"].is_boolean())
    return "\"holdEnumerations\" must be true or false";
  // Read before any device is built, so a bad latency fails without touching the bus.
  int64_t latency = 0;
  if (!readNumber(scenario, "latencyUs", 0, 10'000'000, latency, error)) return error;
  // Without "devices" the scenario only changes the bus settings.
  const json devices = scenario.contains("devices") ? scenario["devices"] : json::array();
  if (!devices.is_array()) return "\"devices\" must be a list";

  struct Planned {
    std::string name;
    std::shared_ptr<Device> device;
    bool plugged = true;
    std::vector<Fault> faults;
  };
  std::vector<Planned> planned;
  for (const auto& desc : devices) {
    Planned p;
    p.device = deviceFromSpec(desc, error);
    if (!p.device) return error;
    // Safe to read: deviceFromSpec returned a device, so "name" is non-empty text.
    p.name = desc["name"].get<std::string>();
    if (desc.contains("plugged")) {
      if (!desc["plugged"].is_boolean()) return "device " + p.name + ": \"plugged\" must be true or false";
      p.plugged = desc["plugged"].get<bool>();
    }
    if (desc.contains("faults")) {
      if (!desc["faults"].is_array()) return "device " + p.name + ": \"faults\" must be a list";
      for (const auto& f : desc["faults"]) {
        auto fault = faultFromJson(f, error);
        if (!fault) return "device " + p.name + ": " + error;
        p.faults.push_back(*fault);
      }
    }
    // Duplicate names within the file are caught here, before any add, as the bus check below only
    // sees earlier scenarios.
    for (const auto& other : planned)
      if (other.name == p.name) return "two devices named " + p.name;
    if (bus.find(p.name)) return "a device named " + p.name + " is already on the bus";
    planned.push_back(std::move(p));
  }

  // Second pass: every entry has passed its checks. bus.add can still refuse a name or a
  // collection path.
  for (size_t i = 0; i < planned.size(); ++i) {
    auto& p = planned[i];
    if (!bus.add(p.name, p.device, p.plugged)) {
      // Removes the devices this call already added, so a failure leaves the bus with none of this
      // scenario's devices.
      for (size_t j = 0; j < i; ++j) bus.remove(planned[j].name);
      return "device " + p.name + ": its name or a path is already on the bus";
    }
    for (const auto& f : p.faults) bus.setFault(p.name, f);
  }
  // Settings come last, so a failed scenario leaves them unchanged. The earlier is_number check
  // makes reading timeScale as double valid for integers too.
  if (scenario.contains("timeScale")) bus.setTimeScale(scenario["timeScale"].get<double>());
  if (scenario.contains("latencyUs")) bus.setLatency(std::chrono::microseconds(latency));
  if (scenario.contains("holdEnumerations")) bus.holdEnumerations(scenario["holdEnumerations"].get<bool>());
  return "";
}

std::string loadScenarioFile(const std::string& path, Bus& bus) {
  std::ifstream in(path);
  if (!in) return "cannot read scenario " + path;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, parse returns a discarded value on bad JSON instead of throwing.
  json scenario = json::parse(text.str(), nullptr, false);
  if (scenario.is_discarded()) return "scenario " + path + " is not valid JSON";
  std::string error = applyScenario(scenario, bus);
  // Prefixes the path so several scenario errors can be told apart; success stays an empty text.
  return error.empty() ? "" : "scenario " + path + ": " + error;
}

}  // namespace hidsim

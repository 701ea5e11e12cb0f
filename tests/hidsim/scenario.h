// Scenario files: which simulated devices are plugged in, as JSON.
//
// {"timeScale": 1.0, "latencyUs": 0, "holdEnumerations": false,
//  "devices": [{"name": "echo", "kind": "echo", "plugged": true,
//               "vendorID": "0x32C2", "productID": 236, "release": 256,
//               "serial": "...", "manufacturer": "...", "product": "...",
//               "collections": [{"usagePage": "0xFF0F", "usage": 1, "interface": 1, "path": "..."}],
//               "options": {...}, "faults": [{"kind": "noReply", "count": 1}]}]}
//
// Only "name" and "kind" are required; the other device fields replace the kind's defaults.
// Numbers may be JSON numbers or "0x" hexadecimal text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/hidsim/bus.h"

namespace hidsim {

// Each returns an empty text on success, else what is wrong; a failed scenario adds nothing.
std::string applyScenario(const nlohmann::json& scenario, Bus& bus);
std::string loadScenarioFile(const std::string& path, Bus& bus);

// One device entry of a scenario, built but not added to a bus.
std::shared_ptr<Device> deviceFromSpec(const nlohmann::json& desc, std::string& error);
std::optional<Fault> faultFromJson(const nlohmann::json& desc, std::string& error);

// Report bytes as lower-case hex text, and back (hex text or an array of numbers 0-255).
std::string toHex(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> bytesFromJson(const nlohmann::json& value);

}  // namespace hidsim

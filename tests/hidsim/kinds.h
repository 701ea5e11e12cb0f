// Kind name -> firmware factory, so a scenario can name the devices it plugs in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/hidsim/device.h"

namespace hidsim {

// Builds a device with its default identity and collections; options is the scenario
// entry's "options" object (null when absent). May return nullptr for options it refuses.
using Factory = std::function<std::shared_ptr<Device>(const nlohmann::json& options)>;

// False when the kind is already registered.
bool registerKind(const std::string& kind, Factory factory);
// nullptr for an unknown kind or refused options.
std::shared_ptr<Device> makeDevice(const std::string& kind, const nlohmann::json& options);
std::vector<std::string> kinds();

// Registers every firmware this folder ships (kinds_builtin.cpp); called on first use.
void registerBuiltinKinds();

}  // namespace hidsim

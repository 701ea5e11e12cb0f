/*
 * Registers the scenario kind "za9r": a SimKeyboard of the ZA9R family built from the entry's
 * keyboard options.
 */
#include "tests/hidsim/firmware/za9r_sim_keyboard.h"

#include "tests/hidsim/firmware/va73_sim_keyboard.h"
#include "tests/hidsim/kinds.h"

namespace hidsim {

bool registerZA9RKind() {
  return registerKind("za9r", [](const nlohmann::json& options) -> std::shared_ptr<Device> {
    std::string error;
    auto o = keyboardOptionsFromJson(options, error);
    // Refused options make makeDevice return nullptr; the parse error text is dropped here.
    if (!o) return nullptr;
    return std::make_shared<SimKeyboard>(keyboards::Family::ZA9R, *o);
  });
}

}  // namespace hidsim

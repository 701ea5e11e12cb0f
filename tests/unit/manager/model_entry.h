// A model-list entry as the manager's tests need one: its id, type and the firmware it matches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/records.h"

namespace tovi::driver::testing {

inline std::shared_ptr<Model> model(std::string id, std::string type, std::uint32_t fwid,
                                    std::uint16_t version) {
    return std::make_shared<Model>(Model{std::move(id), "name", std::move(type), fwid, version});
}

}  // namespace tovi::driver::testing

/*
 * Forwards a simulated firmware's queued input reports to the bus it is attached to, marking each
 * as a reply or as an unsolicited report. reply() and push() return false when bus_ is null; the
 * default control() refuses every request.
 */
#include "tests/hidsim/device.h"

#include "tests/hidsim/bus.h"

namespace hidsim {

Device::Device(Identity identity, std::vector<Collection> collections)
    : identity_(std::move(identity)), collections_(std::move(collections)) {}

nlohmann::json Device::control(const nlohmann::json&) {
  return {{"ok", false}, {"error", "device " + name_ + " takes no device commands"}};
}

bool Device::reply(int collection, std::vector<uint8_t> report, int statusByte) {
  return bus_ != nullptr && bus_->deliver(name_, collection, std::move(report), true, statusByte);
}

bool Device::push(int collection, std::vector<uint8_t> report) {
  return bus_ != nullptr && bus_->deliver(name_, collection, std::move(report), false, -1);
}

}  // namespace hidsim

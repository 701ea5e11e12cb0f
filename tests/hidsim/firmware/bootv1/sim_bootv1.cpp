/*
 * Puts BootV1Firmware on the simulated bus: each output report goes to the firmware, and any reply
 * is queued back on the same collection with its status byte. The first accepted start command
 * unplugs the loader once its queued reply is out, then runs the start hook. control() answers
 * test requests about the firmware's state. registerBootV1Kind builds a loader from scenario
 * options and loads a 0x400-byte image at flash address 0 before the device is handed out.
 */
#include "tests/hidsim/firmware/bootv1/sim_bootv1.h"

#include "tests/hidsim/bus.h"
#include "tests/hidsim/kinds.h"

namespace hidsim {

using nlohmann::json;
namespace bl = bootv1;

SimBootV1::SimBootV1(bl::Options options)
    : Device(defaultIdentity(), defaultCollections()), firmware_(options) {}

Identity SimBootV1::defaultIdentity() {
  return {defaultVendorID, defaultProductID, 0x0100, "", "Tovi Sim", "Boot Loader"};
}

std::vector<Collection> SimBootV1::defaultCollections() { return {{0xFF0E, 0x0001, 0, ""}}; }

void SimBootV1::setStartHook(StartHook hook) {
  auto lk = lock();
  startHook_ = std::move(hook);
}

void SimBootV1::onOutputReport(int collection, std::span<const uint8_t> report) {
  // Read before handle() so the unplug and the hook run only on the report that causes the start,
  // not on every report after it.
  const bool wasStarted = firmware_.started();
  auto answer = firmware_.handle(report);
  // statusByte passes through as the firmware set it (-1 when the reply has no status byte).
  if (answer) reply(collection, std::move(answer->bytes), answer->statusByte);
  if (!wasStarted && firmware_.started()) {
    // The application takes over: the loader's reply can still be read, then it is gone.
    if (Bus* b = attachedBus()) b->unplugAfterQueued(name());
    // Runs only if a hook was set, after the unplug is queued, and gets the firmware in the state
    // the start command left it.
    if (startHook_) startHook_(*this, firmware_);
  }
}

json SimBootV1::control(const json& request) {
  // A request that is not an object with a string "op" is answered with ok false and never reaches
  // the firmware.
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string())
    return {{"ok", false}, {"error", "a bootv1 request is an object with \"op\""}};
  const std::string op = request["op"].get<std::string>();
  if (op == "state") {
    return withFirmware([](bl::BootV1Firmware& fw) {
      const auto [fwid, version] = fw.applicationIdentity();
      const auto& c = fw.counters();
      return json{{"ok", true},
                  {"appFWID", fwid},
                  {"appVersion", version},
                  {"started", fw.started()},
                  {"commits", c.commits},
                  {"reads", c.reads},
                  {"begins", c.begins},
                  {"ends", c.ends},
                  {"starts", c.starts},
                  {"errors", fw.errors()}};
    });
  }
  if (op == "clearErrors") {
    withFirmware([](auto& fw) { fw.clearErrors(); });
    return {{"ok", true}};
  }
  if (op == "disturbBeforeNextEnd") {
    // is_number_unsigned rejects negative and fractional values; the address is not checked
    // against the flash size here.
    if (!request.contains("address") || !request["address"].is_number_unsigned())
      return {{"ok", false}, {"error", "disturbBeforeNextEnd takes an \"address\" in the flash"}};
    const auto address = request["address"].get<size_t>();
    withFirmware([address](bl::BootV1Firmware& fw) { fw.disturbBeforeNextEnd(address); });
    return {{"ok", true}};
  }
  return {{"ok", false}, {"error", "unknown bootv1 request: " + op}};
}

// Every key must be known and in range, and the first bad key sets error and stops. Null options
// give the mouse family with FWID 0x00710243 and version 0x0302.
std::optional<std::pair<bl::Options, std::vector<uint8_t>>> bootLoaderOptionsFromJson(const json& options,
                                                                                     std::string& error) {
  bl::Family family = bl::Family::MouseChip;
  uint32_t fwid = 0x00710243;
  uint16_t version = 0x0302;
  if (!options.is_null()) {
    if (!options.is_object()) {
      error = "bootv1 options must be an object";
      return std::nullopt;
    }
    for (const auto& [key, v] : options.items()) {
      if (key == "family" && v.is_string()) {
        const std::string f = v.get<std::string>();
        if (f == "mouse") family = bl::Family::MouseChip;
        else if (f == "receiver") family = bl::Family::ReceiverChip;
        else if (f == "chip96") family = bl::Family::Chip96;
        else if (f == "silent") family = bl::Family::Silent;
        else if (f == "other") family = bl::Family::Other;
        else {
          error = "unknown bootv1 family \"" + f + "\"";
          return std::nullopt;
        }
      } else if (key == "appFWID" && v.is_number_unsigned() && v.get<uint64_t>() <= 0xFFFFFFFF) {
        fwid = static_cast<uint32_t>(v.get<uint64_t>());
      } else if (key == "appVersion" && v.is_number_unsigned() && v.get<uint64_t>() <= 0xFFFF) {
        version = static_cast<uint16_t>(v.get<uint64_t>());
      } else {
        error = "bootv1 option \"" + key + "\" is unknown or out of range";
        return std::nullopt;
      }
    }
  }
  // Only the family shapes the loader's options; appFWID and appVersion end up only in the
  // 0x400-byte image.
  const auto o = bl::Options::forFamily(family);
  return std::pair{o, bl::makeImage(family, fwid, version, 0x400)};
}

bool registerBootV1Kind() {
  return registerKind(SimBootV1::kindName, [](const json& options) -> std::shared_ptr<Device> {
    std::string error;
    auto o = bootLoaderOptionsFromJson(options, error);
    // The error text is dropped here; the registry only sees nullptr.
    if (!o) return nullptr;
    auto loader = std::make_shared<SimBootV1>(o->first);
    // The image goes in under the device lock, before any report can reach the loader.
    loader->withFirmware([&](bl::BootV1Firmware& fw) { fw.flash().load(0, o->second); });
    return loader;
  });
}

}  // namespace hidsim

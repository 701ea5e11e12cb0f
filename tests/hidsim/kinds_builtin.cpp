// The firmwares a scenario can name. A new firmware adds one line here.
#include "tests/hidsim/echo_device.h"
#include "tests/hidsim/kinds.h"

namespace hidsim {

void registerBuiltinKinds() {
  registerKind("echo", [](const nlohmann::json& options) -> std::shared_ptr<Device> {
    size_t replyLength = 32;
    if (options.is_object() && options.contains("replyLength")) {
      const auto& v = options["replyLength"];
      if (!v.is_number_unsigned() || v.get<uint64_t>() == 0 || v.get<uint64_t>() > 4096) return nullptr;
      replyLength = v.get<size_t>();
    }
    return std::make_shared<EchoDevice>(EchoDevice::defaultIdentity(), EchoDevice::defaultCollections(),
                                        replyLength);
  });
}

}  // namespace hidsim

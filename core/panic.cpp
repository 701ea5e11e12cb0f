#include "core/panic.h"

#include "common/crash_guard.h"

namespace tovi::core {

void panicDump() noexcept { crash::dumpAndExit(); }

}  // namespace tovi::core

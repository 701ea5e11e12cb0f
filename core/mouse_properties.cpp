#include "core/mouse_properties.h"

#include "platform/mouse_panel.h"

namespace tovi::core {

void openMouseProperties(const platform::Environment& env) {
    (void)platform::runMouseSettings(env);
}

void openMouseProperties() { openMouseProperties(platform::processEnvironment()); }

}  // namespace tovi::core

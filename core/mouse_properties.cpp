#include "core/mouse_properties.h"

#include "platform/mouse_panel.h"

namespace tovi::core {

void openMouseProperties(const platform::Environment& env, std::stop_token stop) {
    (void)platform::runMouseSettings(env, std::move(stop));
}

void openMouseProperties(std::stop_token stop) {
    openMouseProperties(platform::processEnvironment(), std::move(stop));
}

}  // namespace tovi::core

#include "tests/hidsim/preload.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "tests/hidsim/bus.h"
#include "tests/hidsim/control.h"
#include "tests/hidsim/scenario.h"

namespace hidsim::preload {

namespace {

std::unique_ptr<ControlServer>& server() {
  static auto* s = new std::unique_ptr<ControlServer>;
  return *s;
}

// Joins the control thread before the process goes away.
void stopServer() { server().reset(); }

void startOnce() {
  registerKinds();
  if (const char* scenario = std::getenv("HIDSIM_SCENARIO"); scenario != nullptr && *scenario != '\0') {
    const std::string error = loadScenarioFile(scenario, bus());
    if (!error.empty()) std::fprintf(stderr, "hidsim: %s\n", error.c_str());
  }
  if (const char* control = std::getenv("HIDSIM_CONTROL"); control != nullptr && *control != '\0') {
    std::string error;
    server() = ControlServer::start(control, bus(), error);
    if (server())
      std::atexit(stopServer);
    else
      std::fprintf(stderr, "hidsim: %s\n", error.c_str());
  }
}

}  // namespace

void start() {
  static std::once_flag once;
  std::call_once(once, startOnce);
}

}  // namespace hidsim::preload

#include "tests/hidsim/preload.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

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

bool sameFile(const std::string& a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether this process uses hidapi itself (the program, a test program). A process that only
// starts another (a shell, `timeout`) must pass the bus on to it.
bool usesHidapi() {
  for (const char* name : {"libhidapi-hidraw.so.0", "libhidapi-libusb.so.0"}) {
    if (void* loaded = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
      ::dlclose(loaded);
      return true;
    }
  }
  return false;
}

// The program's children (the browser and each of its helper processes) inherit LD_PRELOAD but
// make no hidapi calls: loading this library into every one of them only slowed the browser's
// start. In the program, its own entry leaves the environment as it starts; the others stay.
__attribute__((constructor)) void keepChildrenOff() {
  const char* list = std::getenv("LD_PRELOAD");
  Dl_info self{};
  if (list == nullptr || !usesHidapi() || ::dladdr(reinterpret_cast<void*>(&keepChildrenOff), &self) == 0 ||
      self.dli_fname == nullptr) {
    return;
  }
  // The loader separates entries by colons or blanks.
  std::string kept;
  std::string entry;
  for (const char* c = list;; ++c) {
    if (*c != '\0' && *c != ':' && *c != ' ') {
      entry += *c;
      continue;
    }
    if (!entry.empty() && !sameFile(entry, self.dli_fname)) kept += (kept.empty() ? "" : ":") + entry;
    entry.clear();
    if (*c == '\0') break;
  }
  if (kept.empty()) ::unsetenv("LD_PRELOAD");
  else ::setenv("LD_PRELOAD", kept.c_str(), 1);
}

}  // namespace

void start() {
  static std::once_flag once;
  std::call_once(once, startOnce);
}

}  // namespace hidsim::preload

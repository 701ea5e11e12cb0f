// The real HID layer and the real hidapi, with the simulated bus preloaded in its place.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/unit/support/sanitizer.h"

namespace {

struct ProbeRun {
  bool passed = false;
  std::string text;
};

// The probe with the bus and a second library preloaded, started through `wrapper` (a
// command put before it, or nothing).
ProbeRun runProbe(const std::string& wrapper) {
  char dir[] = "/tmp/hidsim-preload-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {false, "mkdtemp failed"};
  const std::string command = std::string("env LD_PRELOAD='") + HIDSIM_PRELOAD_LIB + ":libm.so.6' HIDSIM_SCENARIO='" +
                              HIDSIM_DEMO_SCENARIO + "' HIDSIM_CONTROL='" + dir +
                              "/control.sock' HIDSIM_FAST=1 ASAN_OPTIONS=verify_asan_link_order=0 " + wrapper + " '" +
                              HID_PRELOAD_PROBE + "' 2>&1";
  ProbeRun run;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return {false, "popen failed"};
  char buf[512];
  while (std::fgets(buf, sizeof buf, out) != nullptr) run.text += buf;
  const int status = ::pclose(out);
  std::filesystem::remove_all(dir);
  run.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

TEST(HidPreload, ProbeTalksToTheScenarioDeviceAndTheControlSocket) {
  const ProbeRun run = runProbe("");
  EXPECT_TRUE(run.passed) << run.text;
  EXPECT_NE(run.text.find("probe: ok enumerate finds the scenario's echo device"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("probe: ok read the pushed report"), std::string::npos) << run.text;
  // The bus takes only itself out of what the program's children inherit.
  EXPECT_NE(run.text.find("probe: a child's LD_PRELOAD: [libm.so.6]"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("probe: all passed"), std::string::npos) << run.text;
}

// A process that only starts the program (here `timeout`) passes the bus on to it.
TEST(HidPreload, AWrapperThatStartsTheProgramPassesTheBusOn) {
  // The sanitized bus cannot be loaded into a program built without the sanitizer's runtime.
  if (tovi::test::kUnderSanitizer) GTEST_SKIP() << "the wrapper would load the sanitized bus";
  const ProbeRun run = runProbe("timeout 60");
  EXPECT_TRUE(run.passed) << run.text;
  EXPECT_NE(run.text.find("probe: ok enumerate finds the scenario's echo device"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("probe: a child's LD_PRELOAD: [libm.so.6]"), std::string::npos) << run.text;
}

}  // namespace

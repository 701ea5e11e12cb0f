// The real HID layer and the real hidapi, with the simulated bus preloaded in its place.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(HidPreload, ProbeTalksToTheScenarioDeviceAndTheControlSocket) {
  char dir[] = "/tmp/hidsim-preload-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string command = std::string("env LD_PRELOAD='") + HIDSIM_PRELOAD_LIB + "' HIDSIM_SCENARIO='" +
                              HIDSIM_DEMO_SCENARIO + "' HIDSIM_CONTROL='" + dir +
                              "/control.sock' HIDSIM_FAST=1 ASAN_OPTIONS=verify_asan_link_order=0 '" +
                              HID_PRELOAD_PROBE + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out) != nullptr) text += buf;
  const int status = ::pclose(out);
  std::filesystem::remove_all(dir);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("probe: ok enumerate finds the scenario's echo device"), std::string::npos) << text;
  EXPECT_NE(text.find("probe: ok read the pushed report"), std::string::npos) << text;
  EXPECT_NE(text.find("probe: all passed"), std::string::npos) << text;
}

}  // namespace

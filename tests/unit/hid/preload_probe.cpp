// Runs with the simulated bus preloaded in place of hidapi (HIDSIM_SCENARIO naming the echo
// scenario, HIDSIM_CONTROL a socket path): finds the echo device through the HID layer,
// talks to it, and drives the bus through the control socket. Exit code 0 when all held.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/hid.h"

namespace {

// Counts failed checks; main exits with 0 only if it is still zero at the end.
int failures = 0;

// Prints one line per check. The parent test searches the output for these exact "probe: ok ..."
// texts, so a changed wording breaks it.
void check(bool ok, const char* what) {
  std::printf("probe: %s %s\n", ok ? "ok" : "FAIL", what);
  if (!ok) ++failures;
}

// Lowercase, two digits per byte, no separators: {0x0E, 0x20, 0x07} gives "0e2007". The control
// socket's trace "bytes" and push "report" fields use this same form.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

// One command over the control socket, one answer line back.
nlohmann::json control(int fd, const nlohmann::json& command) {
  const std::string line = command.dump() + "\n";
  // A short or failed write yields null, which fails every is_object() check below.
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
  std::string answer;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
  // Parsing without exceptions gives a discarded value on bad text rather than throwing.
  return nlohmann::json::parse(answer, nullptr, false);
}

}  // namespace

int main() {
  using namespace tovi::driver;
  const auto found = hid::enumerate(0x32C2, 0x00EC);
  // Two records are expected for the one device, and the first must be on usage page 0xFF0F. The
  // && stops before found[0] when the size is wrong.
  check(found.size() == 2 && found[0].UsagePage == 0xFF0F && found[0].Product == "Echo Device",
        "enumerate finds the scenario's echo device");
  if (found.empty()) return 1;

  auto opened = hid::open(found[0]);
  check(opened.ok(), "open");
  if (!opened.ok()) return 1;
  HidDevice& dev = opened.value();

  // The echo device returns what it receives, so the reply must equal all 32 request bytes.
  std::vector<uint8_t> request(32, 0);
  request[0] = 0x0E;
  request[1] = 0x42;
  request[2] = 0x01;
  auto written = dev.write(request);
  check(written.ok() && written.value() == 32, "write");
  std::vector<uint8_t> reply(32, 0);
  auto got = dev.readTimeout(reply, 100);
  check(got.ok() && got.value() == 32 && reply == request, "read the echo");

  const char* socketPath = std::getenv("HIDSIM_CONTROL");
  if (socketPath == nullptr) {
    check(false, "HIDSIM_CONTROL set");
    return 1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr was zeroed, and copying at most size-1 bytes keeps the path terminated.
  std::strncpy(addr.sun_path, socketPath, sizeof addr.sun_path - 1);
  check(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connect to the control socket");

  const auto listed = control(fd, {{"cmd", "list"}});
  check(listed.is_object() && listed.value("ok", false) && listed["devices"].size() == 1 &&
            listed["devices"][0]["name"] == "echo",
        "control: list");

  const auto traced = control(fd, {{"cmd", "trace"}});
  bool seen = false;
  if (traced.is_object() && traced.contains("trace"))
    for (const auto& t : traced["trace"]) seen = seen || t["bytes"] == hex(request);
  check(seen, "control: trace shows the write");

  const std::vector<uint8_t> pushed{0x0E, 0x20, 0x07};
  const auto pushAnswer = control(fd, {{"cmd", "push"}, {"name", "echo"}, {"report", hex(pushed)}});
  check(pushAnswer.is_object() && pushAnswer.value("ok", false), "control: push");
  std::vector<uint8_t> in(32, 0);
  got = dev.readTimeout(in, 100);
  // Only the pushed report's 3 bytes are compared; the rest of the 32-byte buffer is not looked
  // at.
  check(got.ok() && got.value() == pushed.size() && std::equal(pushed.begin(), pushed.end(), in.begin()),
        "read the pushed report");

  const auto unplugged = control(fd, {{"cmd", "unplug"}, {"name", "echo"}});
  check(unplugged.is_object() && unplugged.value("ok", false), "control: unplug");
  got = dev.readTimeout(in, 100);
  // rfind at position 0 tests that the error starts with "hidapi: ".
  check(!got.ok() && got.error().rfind("hidapi: ", 0) == 0, "read fails after unplug");
  check(hid::enumerate(0x32C2, 0x00EC).empty(), "enumerate after unplug is empty");
  ::close(fd);

  // What a child process (the browser) is handed: not the simulated bus.
  std::string childList;
  // ${LD_PRELOAD-} expands to nothing when the variable is unset, and printf '%s' adds no newline.
  // The printed line is exactly what the child saw, e.g. "[libm.so.6]".
  if (FILE* child = ::popen("printf '%s' \"${LD_PRELOAD-}\"", "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, child) != nullptr) childList += buf;
    ::pclose(child);
  }
  std::printf("probe: a child's LD_PRELOAD: [%s]\n", childList.c_str());
  check(childList.find("hidsim") == std::string::npos, "a child process does not load the simulated bus");

  std::printf("probe: %s\n", failures == 0 ? "all passed" : "failed");
  return failures == 0 ? 0 : 1;
}

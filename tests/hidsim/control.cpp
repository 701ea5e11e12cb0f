/*
 * Serves newline-delimited JSON commands that drive a simulated HID bus from another process of
 * the same user. ControlServer::start prepares a Unix-domain listening socket and a wake pipe, and
 * the constructor then runs run() on its own thread. run() polls the wake pipe, the listener and
 * every client, and buffers each client's bytes until a newline completes a line. Each line goes
 * through controlLine, which parses it, and controlCommand, which dispatches on "cmd" to Bus calls
 * or to the helpers here; the answer returns as one JSON line. The destructor writes a byte to the
 * wake pipe, joins the thread and removes the socket file.
 */
#include "tests/hidsim/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "tests/hidsim/kinds.h"
#include "tests/hidsim/scenario.h"

namespace hidsim {

namespace {

using nlohmann::json;

// Caps the unterminated bytes a client may buffer at 1 MiB (1 << 20 = 1048576); past this the
// client is told "line too long" and dropped.
constexpr size_t maxLine = 1 << 20;

// Together with ok(), these give the two answer shapes every command returns:
// {"ok":false,"error":...} or {"ok":true,...}.
json fail(const std::string& error) { return {{"ok", false}, {"error", error}}; }
json ok() { return {{"ok", true}}; }

json collectionJson(const Collection& c) {
  return {{"path", c.path}, {"usagePage", c.usagePage}, {"usage", c.usage}, {"interface", c.interface}};
}

json statusJson(const DeviceStatus& s) {
  json cs = json::array();
  for (const auto& c : s.collections) cs.push_back(collectionJson(c));
  return {{"name", s.name},
          {"kind", s.kind},
          {"plugged", s.plugged},
          {"vendorID", s.identity.vendorID},
          {"productID", s.identity.productID},
          {"release", s.identity.release},
          {"serial", s.identity.serial},
          {"manufacturer", s.identity.manufacturer},
          {"product", s.identity.product},
          {"collections", cs},
          {"openHandles", s.openHandles}};
}

// An absent or non-string "name" becomes the empty string, which byName and the hold helpers
// answer with "\"name\" missing".
std::string nameOf(const json& command) {
  return command.contains("name") && command["name"].is_string() ? command["name"].get<std::string>() : "";
}

// Takes a pointer to a Bus member so that plug, unplug, replug, remove and clearFaults share one
// path; a false result from the Bus is reported as an unknown name.
json byName(const json& command, bool (Bus::*op)(const std::string&), Bus& bus) {
  const std::string name = nameOf(command);
  if (name.empty()) return fail("\"name\" missing");
  return (bus.*op)(name) ? ok() : fail("no device named " + name);
}

// Copies the path together with its terminating NUL, so the caller must first ensure the path is
// shorter than sun_path; start checks this.
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE, EINTR retries, and 0 or any other error gives false.
bool sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}


// Times `times` runs of the reports as bare round trips on a handle of its own on `path`: each
// written, then its reply read (the first report whose leading two bytes echo it). What the
// program's own handles on the device make of the same requests is measured against this.
json roundTrips(const json& command, Bus& bus) {
  const std::string path = command.value("path", std::string());
  // "times" defaults to 1 when absent or not an integer, and is then held to 1..1000.
  const int times = command.contains("times") && command["times"].is_number_integer() ? command["times"].get<int>() : 1;
  if (path.empty()) return fail("\"path\" missing");
  if (times < 1 || times > 1000) return fail("\"times\" must be 1 to 1000");
  if (!command.contains("reports") || !command["reports"].is_array() || command["reports"].empty())
    return fail("\"reports\" must be a list of reports");
  std::vector<std::vector<uint8_t>> reports;
  for (const auto& r : command["reports"]) {
    auto bytes = bytesFromJson(r);
    // Two bytes are the minimum because a reply is matched to its request by its first two bytes.
    if (!bytes || bytes->size() < 2) return fail("each report must be hex text or a list of at least two bytes");
    reports.push_back(std::move(*bytes));
  }
  std::wstring openError;
  hid_device_* handle = bus.open(path, openError);
  if (handle == nullptr) return fail("cannot open " + path);
  // Replies are read into 64 bytes; only bytes 0 and 1 are compared.
  std::vector<uint8_t> reply(64);
  // Whatever reached this handle's queue before does not count.
  while (bus.read(handle, reply.data(), reply.size(), 0) > 0) {
  }
  // The clock starts after the drain, so discarding stale reports is not part of the measured
  // time.
  const auto start = std::chrono::steady_clock::now();
  bool answered = true;
  // A failed write or an unanswered report stops both loops; the elapsed time is then discarded
  // and a failure returned.
  for (int i = 0; i < times && answered; ++i) {
    for (const auto& report : reports) {
      if (bus.write(handle, report.data(), report.size()) < 0) {
        answered = false;
        break;
      }
      int n = 0;
      // Keeps reading while reports arrive that do not match, e.g. a stray 0x01 0x09 while waiting
      // on a request starting 0x00 0x05; ends with n > 0 on a match, or n <= 0 when a read times
      // out after 100 or fails.
      while ((n = bus.read(handle, reply.data(), reply.size(), 100)) > 0 &&
             (reply[0] != report[0] || reply[1] != report[1])) {
      }
      if (n <= 0) {
        answered = false;
        break;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The handle is closed before either answer, on success and on failure alike.
  bus.close(handle);
  if (!answered) return fail("the device did not answer on " + path);
  return {{"ok", true}, {"seconds", seconds}};
}

// "path" and "bytes" appear only while something is held at this point; otherwise they would
// describe nothing.
json holdJson(const Bus::HoldState& h) {
  json out = {{"set", h.set}, {"toGo", h.toGo}, {"held", h.held}};
  if (h.held > 0) {
    out["path"] = h.path;
    out["bytes"] = toHex(h.bytes);
  }
  return out;
}

// {"cmd":"hold","name":...,"writes":n} or {...,"reports":n}: n more pass, then the rest is held.
json holdCommand(const json& command, Bus& bus) {
  const std::string name = nameOf(command);
  if (name.empty()) return fail("\"name\" missing");
  const bool writes = command.contains("writes");
  // Exactly one key must be given: with both or neither present, writes equals contains("reports")
  // and the command fails.
  if (writes == command.contains("reports")) return fail("give either \"writes\" or \"reports\": how many more pass");
  const json& after = command[writes ? "writes" : "reports"];
  // The upper bound of 1'000'000'000 keeps the later get<int>() within int range.
  if (!after.is_number_integer() || after.get<int64_t>() < 0 || after.get<int64_t>() > 1'000'000'000)
    return fail("the number that passes must be a whole number from 0");
  bus.hold(name, writes ? Bus::HoldPoint::Writes : Bus::HoldPoint::Reports, after.get<int>());
  return ok();
}

json heldCommand(const json& command, Bus& bus) {
  const std::string name = nameOf(command);
  if (name.empty()) return fail("\"name\" missing");
  const auto writes = bus.holdState(name, Bus::HoldPoint::Writes);
  const auto reports = bus.holdState(name, Bus::HoldPoint::Reports);
  // "held" is true when either hold point has anything waiting.
  json out = {{"ok", true}, {"held", writes.held + reports.held > 0}};
  // What was held first, at the top: the write, else the report.
  if (writes.held > 0 || reports.held > 0) {
    // When both points hold something, the held write is reported at the top level.
    const auto& first = writes.held > 0 ? writes : reports;
    out["what"] = writes.held > 0 ? "write" : "report";
    out["path"] = first.path;
    out["bytes"] = toHex(first.bytes);
  }
  out["writes"] = holdJson(writes);
  out["reports"] = holdJson(reports);
  return out;
}

}  // namespace

json controlCommand(const json& command, Bus& bus) {
  // Anything other than an object with a string "cmd" is refused before dispatch.
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string())
    return fail("a command is an object with \"cmd\"");
  const std::string cmd = command["cmd"].get<std::string>();
  if (cmd == "list") {
    json devices = json::array();
    for (const auto& s : bus.list()) devices.push_back(statusJson(s));
    return {{"ok", true}, {"devices", devices}};
  }
  if (cmd == "kinds") return {{"ok", true}, {"kinds", kinds()}};
  if (cmd == "plug") {
    if (command.contains("device")) {
      std::string error;
      auto device = deviceFromSpec(command["device"], error);
      if (!device) return fail(error);
      // The name is read from the spec only after deviceFromSpec has accepted it.
      const std::string name = command["device"]["name"].get<std::string>();
      // add refuses a device whose name, or any of whose collection paths, is already on the bus.
      return bus.add(name, device) ? ok() : fail("the name or a path of " + name + " is already on the bus");
    }
    // Without a "device" spec, "plug" plugs in an already added device by name.
    return byName(command, &Bus::plug, bus);
  }
  if (cmd == "unplug") return byName(command, &Bus::unplug, bus);
  if (cmd == "replug") return byName(command, &Bus::replug, bus);
  if (cmd == "remove") return byName(command, &Bus::remove, bus);
  if (cmd == "clearFaults") return byName(command, &Bus::clearFaults, bus);
  if (cmd == "push") {
    const std::string name = nameOf(command);
    // "collection" defaults to 0, the device's first collection; a non-integer value fails.
    int collection = 0;
    if (command.contains("collection")) {
      if (!command["collection"].is_number_integer()) return fail("\"collection\" must be a number");
      collection = command["collection"].get<int>();
    }
    // A missing "report" becomes nullopt, so it gets the same error as malformed bytes.
    auto bytes = command.contains("report") ? bytesFromJson(command["report"]) : std::nullopt;
    if (!bytes) return fail("\"report\" must be hex text or a list of bytes");
    return bus.push(name, collection, std::move(*bytes)) ? ok()
                                                         : fail("no plugged device " + name + " with that collection");
  }
  if (cmd == "fault") {
    std::string error;
    auto fault = command.contains("fault") ? faultFromJson(command["fault"], error) : std::nullopt;
    // An empty error string means "fault" was absent, or faultFromJson gave no reason.
    if (!fault) return fail(error.empty() ? "\"fault\" missing" : error);
    const std::string name = nameOf(command);
    return bus.setFault(name, *fault) ? ok() : fail("no device named " + name);
  }
  if (cmd == "trace") {
    json entries = json::array();
    for (const auto& t : bus.trace())
      entries.push_back({{"device", t.device},
                         {"collection", t.collection},
                         {"path", t.path},
                         {"bytes", toHex(t.bytes)},
                         {"timeUs", t.time.count()},
                         {"delivered", t.delivered}});
    // Clearing happens after the entries are copied, so the answer still carries them; "clear"
    // defaults to false.
    if (command.value("clear", false)) bus.clearTrace();
    return {{"ok", true}, {"trace", entries}};
  }
  if (cmd == "clearTrace") {
    bus.clearTrace();
    return ok();
  }
  if (cmd == "latency") {
    // Zero is allowed and negative values are refused.
    if (!command.contains("us") || !command["us"].is_number_integer() || command["us"].get<int64_t>() < 0)
      return fail("\"us\" must be a number of microseconds");
    bus.setLatency(std::chrono::microseconds(command["us"].get<int64_t>()));
    return ok();
  }
  if (cmd == "timeScale") {
    // Zero or a negative scale fails; any positive number, e.g. 0.1, is passed on.
    if (!command.contains("scale") || !command["scale"].is_number() || command["scale"].get<double>() <= 0)
      return fail("\"scale\" must be a positive number");
    bus.setTimeScale(command["scale"].get<double>());
    return ok();
  }
  if (cmd == "holdEnumerations") {
    if (!command.contains("hold") || !command["hold"].is_boolean()) return fail("\"hold\" must be true or false");
    bus.holdEnumerations(command["hold"].get<bool>());
    return ok();
  }
  if (cmd == "hold") return holdCommand(command, bus);
  if (cmd == "held") return heldCommand(command, bus);
  if (cmd == "release") {
    const std::string name = nameOf(command);
    if (name.empty()) return fail("\"name\" missing");
    // "released" carries whatever count Bus::release returns.
    return {{"ok", true}, {"released", bus.release(name)}};
  }
  if (cmd == "roundTrips") return roundTrips(command, bus);
  if (cmd == "device") {
    const std::string name = nameOf(command);
    auto device = bus.find(name);
    if (!device) return fail("no device named " + name);
    // A missing "request" is passed as JSON null, and the device's answer is returned unchanged.
    return device->control(command.contains("request") ? command["request"] : json());
  }
  return fail("unknown command: " + cmd);
}

std::string controlLine(const std::string& line, Bus& bus) {
  // Parsing with exceptions disabled yields a discarded value on bad JSON instead of throwing.
  json command = json::parse(line, nullptr, false);
  if (command.is_discarded()) return fail("not valid JSON").dump();
  json answer;
  try {
    // Any std::exception thrown while handling the command becomes an error answer, so one bad
    // command does not end the channel.
    answer = controlCommand(command, bus);
  } catch (const std::exception& e) {
    // A firmware's control() may throw; the channel answers and carries on.
    answer = fail(e.what());
  }
  // Compact output with no newline; error_handler_t::replace substitutes invalid UTF-8 in strings
  // instead of throwing from dump.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::unique_ptr<ControlServer> ControlServer::start(const std::string& path, Bus& bus, std::string& error) {
  // sun_path must hold the path and its NUL; with Linux's 108-byte sun_path the longest accepted
  // path has 107 characters.
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = "control socket path is empty or too long: " + path;
    return nullptr;
  }
  const sockaddr_un addr = addressOf(path);
  struct stat st {};
  // lstat does not follow symlinks, so a symlink at the path counts as "not a socket" and is left
  // in place.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = "not a socket, left alone: " + path;
      return nullptr;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A successful connect means some process is listening on the socket; a failed connect marks
    // the file as a leftover.
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    // Only a live socket stops startup; a leftover socket file is unlinked so that bind can create
    // it again.
    if (live) {
      error = "control socket already served by another process: " + path;
      return nullptr;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  // bind creates the socket file, chmod then restricts it to the owner, and listen allows a
  // backlog of 8 pending connections; the first failing call sets errno for the message.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    error = "control socket " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  int wake[2];
  // The wake pipe lets the destructor interrupt run()'s blocking poll.
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return nullptr;
  }
  // Plain new is used because the constructor is private and std::make_unique cannot reach it.
  return std::unique_ptr<ControlServer>(new ControlServer(path, bus, fd, wake[0], wake[1]));
}

ControlServer::ControlServer(std::string path, Bus& bus, int listenFD, int wakeRead, int wakeWrite)
    : path_(std::move(path)), bus_(bus), listenFD_(listenFD), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {
  // The thread starts last, after every field it reads has been initialized.
  thread_ = std::thread([this] { run(); });
}

// The byte written to the pipe wakes poll, and the write is retried on EINTR. join runs before any
// descriptor is closed, so the thread never polls a closed descriptor.
ControlServer::~ControlServer() {
  const char stop = 1;
  while (::write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(listenFD_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
  ::unlink(path_.c_str());
}

void ControlServer::run() {
  // Keyed by descriptor; erasing a client here is how it leaves the poll set.
  std::map<int, std::string> clients;  // fd -> bytes of the line not yet complete
  auto drop = [&](int fd) {
    ::close(fd);
    clients.erase(fd);
  };
  for (;;) {
    // The poll set is rebuilt each pass: index 0 is the wake pipe, 1 the listener, and 2 onward
    // the clients in map order.
    std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {listenFD_, POLLIN, 0}};
    for (const auto& [fd, pending] : clients) fds.push_back({fd, POLLIN, 0});
    // The timeout of -1 waits with no time limit; EINTR retries, and any other poll error ends the
    // loop.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the wake pipe, readable data or a hang-up, stops the server.
    if (fds[0].revents != 0) break;
    if ((fds[1].revents & POLLIN) != 0) {
      const int c = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ucred peer{};
        socklen_t len = sizeof peer;
        // SO_PEERCRED gives the connecting process's uid; only the server's own uid is accepted,
        // and any other connection is closed at once.
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid())
          clients[c] = "";
        else
          ::close(c);
      }
    }
    // Walks this pass's snapshot of descriptors; a client accepted above joins only on the next
    // pass.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      char buf[4096];
      // A read of 0 means the peer closed, and an error other than EINTR also drops the client.
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        drop(fd);
        continue;
      }
      std::string& pending = clients[fd];
      pending.append(buf, static_cast<size_t>(n));
      bool alive = true;
      size_t nl;
      // Every complete line in the buffer is answered in order; a trailing "\r" is stripped, empty
      // lines get no answer, and a failed send stops processing and drops the client.
      while (alive && (nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        alive = sendAll(fd, controlLine(line, bus_) + "\n");
      }
      // This checks only the incomplete remainder left after all full lines were taken out.
      if (alive && pending.size() > maxLine) {
        sendAll(fd, fail("line too long").dump() + "\n");
        alive = false;
      }
      if (!alive) drop(fd);
    }
  }
  // Clients still connected at shutdown are closed here; the listener and pipe are closed by the
  // destructor.
  for (const auto& [fd, pending] : clients) ::close(fd);
}

}  // namespace hidsim

// The control channel: newline-delimited JSON commands that drive the bus from outside the
// process (end-to-end tests) while the program runs on it.
//
// Every command is an object with "cmd"; every answer is one line, {"ok": true, ...} or
// {"ok": false, "error": "..."}:
//   {"cmd":"list"}                                        -> "devices": [...]
//   {"cmd":"kinds"}                                       -> "kinds": [...]
//   {"cmd":"plug","name":"x"}                             plug an added device in again
//   {"cmd":"plug","device":{<scenario device entry>}}     add and plug a new device
//   {"cmd":"unplug","name":"x"}   {"cmd":"remove","name":"x"}
//   {"cmd":"replug","name":"x"}                           re-enumerate on the same paths
//   {"cmd":"push","name":"x","collection":0,"report":"0e20..."}   (hex text or number list)
//   {"cmd":"fault","name":"x","fault":{"kind":"noReply","count":1}}
//   {"cmd":"clearFaults","name":"x"}
//   {"cmd":"trace","clear":false}                         -> "trace": [{"device","collection",
//                                                            "path","bytes","timeUs","delivered"}]
//   {"cmd":"clearTrace"}
//   {"cmd":"latency","us":1000}   {"cmd":"timeScale","scale":0.1}
//   {"cmd":"holdEnumerations","hold":true}
//   {"cmd":"hold","name":"x","writes":40}                 40 more host writes to x pass, then the next
//   {"cmd":"hold","name":"x","reports":0}                 ... waits in hid_write (writes) or x's reports
//                                                          stay unread (reports) until released
//   {"cmd":"held","name":"x"}                             -> "held": true/false, and once held "what"
//                                                            ("write"/"report"), "path", "bytes" of the
//                                                            first one held; "writes"/"reports": {"set",
//                                                            "toGo", "held", "path", "bytes"}
//   {"cmd":"release","name":"x"}                          -> "released": how many were held
//   {"cmd":"device","name":"x","request":{...}}           the firmware's own command
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/hidsim/bus.h"

namespace hidsim {

nlohmann::json controlCommand(const nlohmann::json& command, Bus& bus);
// One line in, one line out (without the newline); bad JSON gets an error answer.
std::string controlLine(const std::string& line, Bus& bus);

// Serves the control channel on a Unix-domain socket, to processes of the same user only.
// The socket file is created 0600 and removed when the server stops.
class ControlServer {
public:
  // nullptr with the reason in error when the socket cannot be set up; an existing socket
  // that nobody answers on is replaced, anything else at the path is left alone.
  static std::unique_ptr<ControlServer> start(const std::string& path, Bus& bus, std::string& error);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

private:
  ControlServer(std::string path, Bus& bus, int listenFD, int wakeRead, int wakeWrite);
  void run();

  std::string path_;
  Bus& bus_;
  int listenFD_;
  int wakeRead_;
  int wakeWrite_;
  std::thread thread_;
};

}  // namespace hidsim

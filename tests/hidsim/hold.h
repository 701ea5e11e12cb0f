// A hold on one point of a device's traffic (the host's writes to it, or the reports it sends),
// so that a test can do its steps while an operation is stopped at a known place: `after` more
// pass, then the next one and every one after it is held until the hold ends. The bus keeps one
// per device name and point, under its mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hidsim {

struct Hold {
  bool set = false;         // a hold is set
  int toGo = 0;             // how many still pass before it holds
  size_t held = 0;          // how many are held now
  std::string path;         // the first one held: the path it went to or came from
  std::vector<uint8_t> bytes;
  std::chrono::steady_clock::time_point since{};  // when the first one was held
  uint64_t generation = 0;  // changes whenever the hold is set anew or ends: what it held goes on

  void arm(int after) {
    *this = Hold{.set = true, .toGo = after, .generation = generation + 1};
  }
  void end() { *this = Hold{.generation = generation + 1}; }

  // One comes to the point: true when it passes (and is counted), false when it is held.
  bool passes() {
    if (!set) return true;
    if (toGo > 0) {
      --toGo;
      return true;
    }
    return false;
  }
  void note(const std::string& at, std::vector<uint8_t> what) {
    if (held++ == 0) {
      path = at;
      bytes = std::move(what);
      since = std::chrono::steady_clock::now();
    }
  }
};

}  // namespace hidsim

// A wired mouse and its boot loader as the one physical device they are: the mouse's boot
// command makes the mouse leave the bus and, after appearAfter, the boot loader appear; the
// loader's start command makes the loader leave and, after comeBackAfter, a mouse come back
// under the same name (so the same paths) running the identity of the image that was written
// (FWID and FWVersion at 0x0010 of the loader's flash). The loader starts with the mouse's
// current identity in its flash, so it matches the mouse's model.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/bootv1/sim_bootv1.h"
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"

namespace hidsim {

class MouseBootLink {
public:
  struct Config {
    std::string mouseName = "mouse";
    std::string loaderName = "loader";
    mouse_game::Options mouse;
    bootv1::Options loader = bootv1::Options::forFamily(bootv1::Family::MouseChip);
    // Real time, not scaled: they stand for the host-side waits they are measured against.
    std::chrono::milliseconds appearAfter{20};
    std::chrono::milliseconds comeBackAfter{20};
    // False: the caller puts mouse() on the bus under a name of its own (a scenario does); the
    // link then takes the mouse's name when it first boots.
    bool addMouse = true;
  };

  // Adds the mouse to the bus (plugged); the loader is added when the mouse first boots.
  explicit MouseBootLink(Config config, Bus& bus = hidsim::bus());
  // Cancels restarts still pending; the devices stay on the bus.
  ~MouseBootLink();
  MouseBootLink(const MouseBootLink&) = delete;
  MouseBootLink& operator=(const MouseBootLink&) = delete;

  std::shared_ptr<SimMouseGame> mouse();
  std::shared_ptr<SimBootV1> loader();
  // How often a mouse came back from the loader.
  int comebacks();
  void setAppearAfter(std::chrono::milliseconds delay);

private:
  void mouseBooted(SimMouseGame& mouse);
  void loaderStarted(const bootv1::BootV1Firmware& fw);
  void later(std::chrono::milliseconds delay, std::function<void()> action);
  std::shared_ptr<SimMouseGame> newMouse(mouse_game::Options options);

  Bus& bus_;
  Config config_;
  std::mutex mu_;
  std::shared_ptr<SimMouseGame> mouse_;
  std::shared_ptr<SimBootV1> loader_;
  bool loaderAdded_ = false;
  int comebacks_ = 0;
  std::vector<std::jthread> pending_;  // last: joined first
};

// The mouse of a scenario's "mouse_game" entry that carries "bootLoader": {"family": "mouse"
// (as the "bootv1" kind's option), "delayMs": n (both restarts, real time; default
// 20)}. Its link lives as long as the process, on hidsim::bus(), with the loader named
// "loader". Sets error and returns nullptr for anything else in "bootLoader".
std::shared_ptr<SimMouseGame> linkedMouseFromJson(mouse_game::Options mouse, const nlohmann::json& bootLoader,
                                                  std::string& error);

}  // namespace hidsim

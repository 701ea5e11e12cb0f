/*
 * Links a SimMouseGame and a SimBootV1 through their hooks, so they act as one device. The mouse's
 * boot hook unplugs the mouse and schedules the loader to appear. The loader's start hook
 * schedules a fresh mouse under the same name, carrying the identity read from the loader's flash.
 * Delayed actions run on jthreads kept in pending_, and mu_ guards mouse_, the names and delays in
 * config_, loaderAdded_, comebacks_ and pending_.
 */
#include "tests/hidsim/firmware/mouse_game/mouse_game_boot_link.h"

namespace hidsim {

// The loader's flash starts with an image built from the mouse's FWID and version, so the loader
// reports the same identity before anything is written.
MouseBootLink::MouseBootLink(Config config, Bus& bus) : bus_(bus), config_(std::move(config)) {
  loader_ = std::make_shared<SimBootV1>(config_.loader);
  const auto& m = config_.mouse;
  loader_->withFirmware([&](bootv1::BootV1Firmware& fw) {
    fw.flash().load(0, bootv1::makeImage(config_.loader.family, m.fwid, m.fwVersion, 0x400));
  });
  loader_->setStartHook([this](SimBootV1&, const bootv1::BootV1Firmware& fw) { loaderStarted(fw); });
  // newMouse installs the boot hook; the mouse goes on the bus only when addMouse is set.
  mouse_ = newMouse(config_.mouse);
  if (config_.addMouse) bus_.add(config_.mouseName, mouse_);
}

MouseBootLink::~MouseBootLink() {
  // First no new restarts, then the pending ones are cancelled and joined.
  loader_->setStartHook(nullptr);
  // Both hooks are replaced before pending_ is drained, so no callback can schedule new work
  // during the drain.
  mouse()->setBootHook([](SimMouseGame&) {});
  std::vector<std::jthread> pending;
  {
    std::lock_guard lk(mu_);
    // Swapped out under the lock and stopped outside it. The threads join when the local vector is
    // destroyed, and an action already past its wait still runs to its end first.
    pending.swap(pending_);
  }
  for (auto& t : pending) t.request_stop();
}

std::shared_ptr<SimMouseGame> MouseBootLink::mouse() {
  std::lock_guard lk(mu_);
  return mouse_;
}

std::shared_ptr<SimBootV1> MouseBootLink::loader() { return loader_; }

int MouseBootLink::comebacks() {
  std::lock_guard lk(mu_);
  return comebacks_;
}

void MouseBootLink::setAppearAfter(std::chrono::milliseconds delay) {
  std::lock_guard lk(mu_);
  config_.appearAfter = delay;
}

std::shared_ptr<SimMouseGame> MouseBootLink::newMouse(mouse_game::Options options) {
  auto m = std::make_shared<SimMouseGame>(std::move(options));
  m->setBootHook([this](SimMouseGame& booted) { mouseBooted(booted); });
  return m;
}

// The deadline is taken before the lock. The thread sleeps in 1 ms steps, so a stop is seen within
// about a millisecond, and the action then runs on that thread without mu_ held. Finished threads
// stay in pending_ until the destructor.
void MouseBootLink::later(std::chrono::milliseconds delay, std::function<void()> action) {
  const auto until = std::chrono::steady_clock::now() + delay;
  std::lock_guard lk(mu_);
  pending_.emplace_back([until, action = std::move(action)](std::stop_token stop) {
    while (std::chrono::steady_clock::now() < until) {
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    action();
  });
}

// Runs under the mouse's lock, after its reply was queued.
void MouseBootLink::mouseBooted(SimMouseGame& mouse) {
  // The mouse's current name is recorded so the comeback reuses it; this matters when a scenario
  // added the mouse under its own name.
  bus_.unplugAfterQueued(mouse.name());
  std::chrono::milliseconds delay;
  {
    std::lock_guard lk(mu_);
    config_.mouseName = mouse.name();
    delay = config_.appearAfter;
  }
  // The power cycle runs before the loader reappears. The first time the loader is added to the
  // bus, and later times it is only plugged again.
  later(delay, [this] {
    loader_->withFirmware([](bootv1::BootV1Firmware& fw) { fw.powerCycle(); });
    bool added;
    {
      std::lock_guard lk(mu_);
      added = loaderAdded_;
      loaderAdded_ = true;
    }
    if (added) bus_.plug(config_.loaderName);
    else bus_.add(config_.loaderName, loader_);
  });
}

// Runs under the loader's lock, after it left the bus.
void MouseBootLink::loaderStarted(const bootv1::BootV1Firmware& fw) {
  // The loader's start hook calls this after the host wrote an image, and the identity read from
  // that image becomes the new mouse's FWID and version.
  const auto [fwid, version] = fw.applicationIdentity();
  mouse_game::Options options = config_.mouse;
  options.fwid = fwid;
  options.fwVersion = version;
  // mouse_ is replaced under the lock, and then the bus entry is removed and re-added under the
  // same name. The old mouse stays alive in old until the lambda ends.
  later(config_.comeBackAfter, [this, options] {
    auto next = newMouse(options);
    std::shared_ptr<SimMouseGame> old;
    std::string name;
    {
      std::lock_guard lk(mu_);
      old = mouse_;
      mouse_ = next;
      ++comebacks_;
      name = config_.mouseName;
    }
    bus_.remove(name);
    bus_.add(name, next);
  });
}

// Only "family", passed through bootLoaderOptionsFromJson so it takes the "bootv1" kind's values,
// and "delayMs", an unsigned value up to 60000, are accepted. delayMs sets both delays.
std::shared_ptr<SimMouseGame> linkedMouseFromJson(mouse_game::Options mouse, const nlohmann::json& bootLoader,
                                                  std::string& error) {
  if (!bootLoader.is_object()) {
    error = "\"bootLoader\" must be an object";
    return nullptr;
  }
  MouseBootLink::Config config;
  config.mouse = std::move(mouse);
  config.addMouse = false;
  for (const auto& [key, v] : bootLoader.items()) {
    if (key == "family") {
      auto loader = bootLoaderOptionsFromJson(nlohmann::json{{"family", v}}, error);
      if (!loader) return nullptr;
      config.loader = loader->first;
    } else if (key == "delayMs" && v.is_number_unsigned() && v.get<uint64_t>() <= 60000) {
      config.appearAfter = config.comeBackAfter = std::chrono::milliseconds(v.get<uint64_t>());
    } else {
      error = "bootLoader option \"" + key + "\" is unknown or out of range";
      return nullptr;
    }
  }
  // Leaked on purpose: the restarts may still be pending while the process exits, and the
  // preloaded bus they act on is never destroyed either.
  static auto* mu = new std::mutex;
  static auto* links = new std::vector<std::unique_ptr<MouseBootLink>>;
  // The link uses hidsim::bus(). Later comebacks replace the mouse on the bus, not the pointer
  // returned here.
  auto link = std::make_unique<MouseBootLink>(std::move(config));
  auto first = link->mouse();
  std::lock_guard lk(*mu);
  links->push_back(std::move(link));
  return first;
}

}  // namespace hidsim

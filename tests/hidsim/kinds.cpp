/*
 * Keeps one process-wide map from kind name to factory, guarded by a single mutex. Only look-ups
 * and listing first run registerBuiltinKinds, once; registerKind goes straight to the map, so the
 * built-ins can register through it without re-entering call_once.
 */
#include "tests/hidsim/kinds.h"

#include <map>
#include <mutex>

namespace hidsim {

namespace {

struct Registry {
  std::mutex m;
  std::map<std::string, Factory> factories;
};

Registry& storage() {
  // Allocated and never destroyed, so registrations and look-ups still work while other static
  // objects are being destroyed.
  static Registry* const r = new Registry;
  return *r;
}

// registerBuiltinKinds calls registerKind, so only the look-ups trigger it.
Registry& withBuiltins() {
  static std::once_flag once;
  std::call_once(once, registerBuiltinKinds);
  return storage();
}

}  // namespace

bool registerKind(const std::string& kind, Factory factory) {
  Registry& r = storage();
  std::lock_guard lk(r.m);
  return r.factories.emplace(kind, std::move(factory)).second;
}

std::shared_ptr<Device> makeDevice(const std::string& kind, const nlohmann::json& options) {
  Factory f;
  {
    Registry& r = withBuiltins();
    std::lock_guard lk(r.m);
    auto it = r.factories.find(kind);
    if (it == r.factories.end()) return nullptr;
    // The factory is copied out so it runs after the lock is released, and a factory may itself
    // call registerKind without deadlocking.
    f = it->second;
  }
  return f(options);
}

std::vector<std::string> kinds() {
  Registry& r = withBuiltins();
  std::lock_guard lk(r.m);
  std::vector<std::string> out;
  for (const auto& [k, f] : r.factories) out.push_back(k);
  return out;
}

}  // namespace hidsim

#include "core/library_lock.h"

namespace tovi::core {
namespace {

// One program, one library: the lock of every request on it.
std::shared_mutex& libraryMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

}  // namespace

LibraryLock::LibraryLock(Mode mode)
    : held_(mode == Mode::Change
                ? decltype(held_)(std::unique_lock(libraryMutex()))
                : decltype(held_)(std::shared_lock(libraryMutex()))) {}

}  // namespace tovi::core

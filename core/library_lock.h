// The lock that keeps requests on the user's library (key profiles, the selected-profile file,
// the macro library) from meeting halfway. The shell runs page messages side by side, and most
// of these requests check before they act (a rename looks whether the new name is free, a save
// whether its macro exists, a category delete empties a folder); a second request between the
// check and the act would make the answer untrue or lose a file. Changes take the lock alone,
// reads share it, so a listing never sees half a delete.
//
// The lock is the program's own, in the process: the single running instance owns its data
// folder, so no other process works on the library. A lock in the file system (an advisory lock
// on the folder) would let any process that may open the folder, another local account among
// them, hold up every request, the page and the quit for as long as it liked. It is held only
// around the file work of one request, never across a dialog or a device operation.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <variant>

namespace tovi::core {

class LibraryLock {
public:
    enum class Mode { Read, Change };

    // Waits until the library may be read or changed: only as long as another request's file
    // work takes.
    explicit LibraryLock(Mode mode);

    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    std::variant<std::shared_lock<std::shared_mutex>, std::unique_lock<std::shared_mutex>> held_;
};

}  // namespace tovi::core

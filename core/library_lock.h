// The lock that keeps requests on the user's library (key profiles, the selected-profile file,
// the macro library) from meeting halfway. The shell runs page messages side by side, and most
// of these requests check before they act (a rename looks whether the new name is free, a save
// whether its macro exists, a category delete empties a folder); a second request between the
// check and the act would make the answer untrue or lose a file. Changes take the lock alone,
// reads share it, so a listing never sees half a delete.
//
// The lock is the file system's advisory lock on the data folder itself: it needs no file of its
// own, no state in the program, and holds against every thread and process that uses the
// library through these functions. It is held only around the file work of one request, never
// across a dialog or a device operation.
#pragma once

#include <filesystem>

#include "common/unique_fd.h"

namespace tovi::core {

class LibraryLock {
public:
    enum class Mode { Read, Change };

    // Waits until the library under dataFolder may be read or changed. A data folder that cannot
    // be opened or locked leaves the request unlocked: it then finds no library there, or its
    // own file work reports what is wrong.
    LibraryLock(const std::filesystem::path& dataFolder, Mode mode);

    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    // Closing the folder releases the lock.
    UniqueFd folder_;
};

}  // namespace tovi::core

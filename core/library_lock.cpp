#include "core/library_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace tovi::core {

LibraryLock::LibraryLock(const std::filesystem::path& dataFolder, Mode mode)
    : folder_(::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!folder_.valid()) return;
    // Each lock opens the folder anew: locks of separate opens exclude each other, also between
    // threads of this process.
    const int how = mode == Mode::Change ? LOCK_EX : LOCK_SH;
    while (::flock(folder_.get(), how) != 0) {
        if (errno != EINTR) {
            folder_.reset();
            return;
        }
    }
}

}  // namespace tovi::core

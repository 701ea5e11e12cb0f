// Loaded (LD_PRELOAD) into the tests of writes to a USB stick or a network share: below the folder
// FAT_RULES_BELOW (as the system spells it) the calls the file writers make answer as FAT or
// exFAT do, and as a share mounted through FUSE that has neither links nor rename flags:
//   - no unnamed files: openat with O_TMPFILE fails with EOPNOTSUPP;
//   - a name that is not UTF-8 or holds a control character or one of "*:<>?\| is refused
//     (EINVAL) where a file or folder is made or named;
//   - no links: linkat fails with EPERM;
//   - no rename flags: renameat2 with any flag fails with EINVAL.
// With FAT_RULES_LOCK_NEW_FILES set as well, a file made new there (O_CREAT | O_EXCL) is at once
// opened by its name and locked by another holder, as any account that may read the folder could
// do; fat_rules_release_locks() lets them go.
// Everything else, and everything elsewhere, is the system's own call. The folder is read at each
// call, so a test sets it for its own scratch folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/unit/support/path_at.h"

namespace {

template <class F>
F* real(const char* name) {
    return reinterpret_cast<F*>(::dlsym(RTLD_NEXT, name));
}

bool below(int dirFd, const char* name) {
    const char* folder = ::getenv("FAT_RULES_BELOW");
    if (folder == nullptr || folder[0] == '\0') return false;
    const std::string path = tovi::test::pathAt(dirFd, name);
    const std::string_view root(folder);
    return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// True when the last part of the path is a name FAT takes.
bool fatTakes(const char* path) {
    std::string_view name(path);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos)
            return false;
    }
    return validUtf8(name);
}

// A new name below the folder that FAT refuses.
bool refusedName(int dirFd, const char* path) { return below(dirFd, path) && !fatTakes(path); }

int refuse(int err) {
    errno = err;
    return -1;
}

// The other holder's descriptors of the files it locked.
std::mutex gLocksMutex;
std::vector<int> gLocks;

void lockAsAnother(int dirFd, const char* path) {
    if (::getenv("FAT_RULES_LOCK_NEW_FILES") == nullptr) return;
    static auto* const next = real<int(int, const char*, int, ...)>("openat");
    const int fd = next(dirFd, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    const std::lock_guard lock(gLocksMutex);
    gLocks.push_back(fd);
}

}  // namespace

extern "C" {

int openat(int dirFd, const char* path, int flags, ...) {
    static auto* const next = real<int(int, const char*, int, ...)>("openat");
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || unnamed) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (unnamed && below(dirFd, path)) return refuse(EOPNOTSUPP);
    if ((flags & O_CREAT) != 0 && refusedName(dirFd, path)) return refuse(EINVAL);
    const int fd = next(dirFd, path, flags, mode);
    if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && below(dirFd, path)) {
        const int saved = errno;
        lockAsAnother(dirFd, path);
        errno = saved;
    }
    return fd;
}

void fat_rules_release_locks() {
    const std::lock_guard lock(gLocksMutex);
    for (const int fd : gLocks) ::close(fd);
    gLocks.clear();
}

int mkdir(const char* path, mode_t mode) {
    static auto* const next = real<int(const char*, mode_t)>("mkdir");
    if (refusedName(AT_FDCWD, path)) return refuse(EINVAL);
    return next(path, mode);
}

int mkdirat(int dirFd, const char* path, mode_t mode) {
    static auto* const next = real<int(int, const char*, mode_t)>("mkdirat");
    if (refusedName(dirFd, path)) return refuse(EINVAL);
    return next(dirFd, path, mode);
}

int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) {
    static auto* const next = real<int(int, const char*, int, const char*, int)>("linkat");
    if (below(fromFd, from) || below(toFd, to)) return refuse(EPERM);
    return next(fromFd, from, toFd, to, flags);
}

int renameat(int fromFd, const char* from, int toFd, const char* to) {
    static auto* const next = real<int(int, const char*, int, const char*)>("renameat");
    if (refusedName(toFd, to)) return refuse(EINVAL);
    return next(fromFd, from, toFd, to);
}

int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned flags) {
    static auto* const next = real<int(int, const char*, int, const char*, unsigned)>("renameat2");
    if (flags != 0 && (below(fromFd, from) || below(toFd, to))) return refuse(EINVAL);
    if (refusedName(toFd, to)) return refuse(EINVAL);
    return next(fromFd, from, toFd, to, flags);
}

}  // extern "C"

// Loaded into the real program (LD_PRELOAD) by the start-up tests: ends the process with SIGKILL
// the moment it has put its Nth file in place below a folder, as a crash or a kill at exactly
// that point would. KILL_AFTER_FILES=N, KILL_BELOW=<folder, as the system spells it>. The
// program names a file once it is whole: by linkat of an unnamed file, or by renameat of a
// temporary (whose own names begin with a dot and are not counted). It takes itself out of
// LD_PRELOAD at once, so the browser the program starts never loads it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "tests/unit/support/path_at.h"

namespace {

std::atomic<long> filesLeft{0};
std::string* below = nullptr;

__attribute__((constructor)) void readSettings() {
    const char* count = ::getenv("KILL_AFTER_FILES");
    const char* folder = ::getenv("KILL_BELOW");
    if (count != nullptr && folder != nullptr) {
        filesLeft = ::strtol(count, nullptr, 10);
        below = new std::string(std::string(folder) + "/");
    }
    ::unsetenv("LD_PRELOAD");
}

void named(int dirFd, const char* name) {
    if (below == nullptr || name[0] == '.' || !tovi::test::pathAt(dirFd, name).starts_with(*below)) return;
    if (filesLeft.fetch_sub(1) == 1) ::raise(SIGKILL);
}

}  // namespace

extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) {
    using Renameat = int (*)(int, const char*, int, const char*);
    static const auto real = reinterpret_cast<Renameat>(::dlsym(RTLD_NEXT, "renameat"));
    const int rc = real(fromFd, from, toFd, to);
    if (rc == 0) named(toFd, to);
    return rc;
}

extern "C" int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) {
    using Linkat = int (*)(int, const char*, int, const char*, int);
    static const auto real = reinterpret_cast<Linkat>(::dlsym(RTLD_NEXT, "linkat"));
    const int rc = real(fromFd, from, toFd, to, flags);
    if (rc == 0) named(toFd, to);
    return rc;
}

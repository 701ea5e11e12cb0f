#include "core/version.h"

#ifndef TOVI_VERSION
#define TOVI_VERSION "0.5.0"
#endif
#ifndef TOVI_COMMIT
#define TOVI_COMMIT "unknown"
#endif

// Defined by the program's own build-time object (built_at.cmake); absent from the libraries
// and the tests, which then say "unknown".
extern "C" {
[[gnu::weak]] extern const char tovi_built_at[];
}

namespace tovi::core {

std::string currentCommit() { return std::string("+git.") + TOVI_COMMIT; }
std::string programVersion() { return TOVI_VERSION + currentCommit(); }
std::string builtAt() {
    const char* at = tovi_built_at;
    return at != nullptr ? at : "unknown";
}

}  // namespace tovi::core

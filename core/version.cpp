#include "core/version.h"

#ifndef TOVI_VERSION
#define TOVI_VERSION "0.5.0"
#endif
#ifndef TOVI_COMMIT
#define TOVI_COMMIT "unknown"
#endif
#ifndef TOVI_BUILT_AT
#define TOVI_BUILT_AT "unknown"
#endif

namespace tovi::core {

std::string currentCommit() { return std::string("+git.") + TOVI_COMMIT; }
std::string programVersion() { return TOVI_VERSION + currentCommit(); }
std::string builtAt() { return TOVI_BUILT_AT; }

}  // namespace tovi::core

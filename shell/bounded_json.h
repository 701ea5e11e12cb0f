// Parsing JSON that comes from outside the process (the page, the browser, a second start)
// with a bound on how deeply it nests. Copying, writing and comparing a JSON value recurse
// once per level, so a value nested tens of thousands of levels deep would overflow the
// stack; such text is refused while it is parsed, before any of it is built.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tovi::shell {

// The value of `text`, whose arrays and objects nest at most `maxDepth` levels (a scalar is
// level 0, [] is level 1). Syntax errors and deeper text give an error. Never throws.
Result<nlohmann::json> parseBoundedJson(std::string_view text, int maxDepth);

// At most `limit` bytes of `text` for a log line, cut on a UTF-8 character boundary; a cut
// text ends in "... (<size> bytes)".
std::string logExcerpt(std::string_view text, std::size_t limit = 200);

}  // namespace tovi::shell

// Arbitrary bytes as a command line: as the text a second start hands over (decodeCommandLine),
// and as the program's own arguments (NUL-separated) through the option parser. Nothing may
// crash or throw; a command line that decodes encodes back to one that decodes the same, and
// the parser answers an outcome with an error line exactly when it refuses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/options.h"
#include "shell/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto line = tovi::shell::decodeCommandLine(text)) {
        const auto again = tovi::shell::decodeCommandLine(tovi::shell::encodeCommandLine(line.value()));
        if (!again || again.value() != line.value()) std::abort();
    }

    std::vector<std::string> args;
    for (std::size_t from = 0; from <= text.size();) {
        const auto nul = text.find('\0', from);
        const auto end = nul == std::string_view::npos ? text.size() : nul;
        args.emplace_back(text.substr(from, end - from));
        from = end + 1;
    }
    const auto parsed = tovi::core::parseOptions(args);
    if ((parsed.outcome == tovi::core::ParsedOptions::Outcome::Error) == parsed.error.empty()) std::abort();
    return 0;
}

#include "core/options.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace tovi::core {
namespace {

struct OptionDef {
    std::string_view name;
    std::string_view usage;
    bool Options::*flag = nullptr;          // switches
    std::string Options::*text = nullptr;   // value options
};

constexpr std::array<OptionDef, 10> kOptions{{
    {"autorun", "setting autorun", nullptr, &Options::autorun},
    {"d", "debug mode", &Options::d, nullptr},
    {"h", "open homepage", nullptr, &Options::h},
    {"k", "kill process", &Options::k, nullptr},
    {"l", "setting language", nullptr, &Options::l},
    {"m", "mock model", nullptr, &Options::m},
    {"r", "resources path", nullptr, &Options::r},
    {"s", "silent mode startup", &Options::s, nullptr},
    {"u", "uninstall application", &Options::u, nullptr},
    {"v", "print version", &Options::v, nullptr},
}};

const OptionDef* findOption(std::string_view name) {
    for (const auto& def : kOptions)
        if (def.name == name) return &def;
    return nullptr;
}

std::optional<bool> parseBool(std::string_view text) {
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
    if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) return true;
    if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) return false;
    return std::nullopt;
}

ParsedOptions fail(std::string error) {
    ParsedOptions out;
    out.outcome = ParsedOptions::Outcome::Error;
    out.error = std::move(error);
    return out;
}

}  // namespace

ParsedOptions parseOptions(std::span<const std::string> args) {
    ParsedOptions out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // not an option, or the lone "-"
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) break;  // "--" ends the options and is consumed
        }
        std::string_view name = arg.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=')
            return fail("bad flag syntax: " + std::string(arg));

        std::optional<std::string_view> value;
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }

        const OptionDef* def = findOption(name);
        if (!def) {
            if (name == "help") {
                out.outcome = ParsedOptions::Outcome::Help;
                return out;
            }
            return fail("flag provided but not defined: -" + std::string(name));
        }

        if (def->flag) {
            if (!value) {
                out.options.*(def->flag) = true;
                continue;
            }
            const auto on = parseBool(*value);
            if (!on)
                return fail("invalid boolean value \"" + std::string(*value) + "\" for -" +
                            std::string(name) + ": parse error");
            out.options.*(def->flag) = *on;
            continue;
        }

        if (!value) {
            if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
            value = args[++i];
        }
        out.options.*(def->text) = std::string(*value);
    }
    return out;
}

std::string optionList(const std::string& program) {
    std::string out = "Usage of " + program + ":\n";
    for (const auto& def : kOptions) {
        out += "  -";
        out += def.name;
        if (def.text) out += " string";
        // One-letter switches keep their usage on the same line, as is customary.
        if (def.flag && def.name.size() == 1) out += "\t";
        else out += "\n    \t";
        out += def.usage;
        out += '\n';
    }
    return out;
}

}  // namespace tovi::core

// The command line: five switches and five value options, written with one or two dashes.
//
//   -s  -s=false  --r folder  -r=folder  -h -x   (a value option takes the next argument even
//                                                 when it begins with "-")
// Parsing stops at the first argument that is not an option (or the lone "-"), and after "--",
// which is consumed. A later occurrence of an option replaces an earlier one. "help" is not an
// option: it asks for the option list.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace tovi::core {

struct Options {
    bool s = false;  // silent mode startup
    bool k = false;  // kill process
    bool u = false;  // uninstall application
    bool d = false;  // debug mode
    bool v = false;  // print version
    std::string l;        // setting language
    std::string autorun;  // setting autorun
    std::string r;        // resources path
    std::string h;        // open homepage
    std::string m;        // mock model

    bool operator==(const Options&) const = default;
};

struct ParsedOptions {
    enum class Outcome { Ok, Help, Error };
    Outcome outcome = Outcome::Ok;
    Options options;
    std::string error;  // Error only: the line naming the problem
};

// Parses the arguments that follow the program name.
ParsedOptions parseOptions(std::span<const std::string> args);

// The option list: every option in alphabetical order of its name, the value options marked
// as taking a text, each with its usage text.
std::string optionList(const std::string& program);

}  // namespace tovi::core

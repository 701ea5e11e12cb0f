// Holds the single-instance claim in a process of its own, so a test can change what only a
// whole process has (its open-file limit) while the instance serves. Reports on standard
// output, one line each: "ready", "log: <line>", "handover: <command line>", and the answers to
// the commands it reads on standard input: "limit <n>" (open files; answers "limited") and
// "unlimit" (back to the limit it started with; answers "unlimited"). Ends at the end of input.
#include <sys/resource.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <string>

#include "shell/single_instance.h"

namespace {

std::mutex outMutex;

void say(const std::string& line) {
    std::lock_guard lock(outMutex);
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    auto claim = tovi::shell::SingleInstance::claim(
        argv[1], argv[2], {"holder"},
        [](std::vector<std::string> line) {
            say("handover: " + tovi::shell::encodeCommandLine(line));
            return true;
        },
        {.log = [](const std::string& line) { say("log: " + line); }});
    if (!claim || !claim->primary) {
        say("not the first instance: " + claim.error());
        return 1;
    }
    say("ready");
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command.rfind("limit ", 0) == 0) {
            rlimit lower = original;
            lower.rlim_cur = std::stoul(command.substr(6));
            ::setrlimit(RLIMIT_NOFILE, &lower);
            say("limited");
        } else if (command == "unlimit") {
            ::setrlimit(RLIMIT_NOFILE, &original);
            say("unlimited");
        }
    }
    return 0;
}

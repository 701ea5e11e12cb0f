/*
 * Copies the command-line arguments into strings and returns runMain's result, given them and the
 * process environment, as the exit code.
 */
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return tovi::core::runMain(args, tovi::platform::processEnvironment());
}

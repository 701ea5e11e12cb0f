#include <algorithm>

#include <gtest/gtest.h>

#include "shell/browser_process.h"

using namespace tovi::shell;

namespace {
bool has(const std::vector<std::string>& args, const std::string& prefix) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.rfind(prefix, 0) == 0; });
}
}  // namespace

TEST(BrowserArgs, PipeOnlyNoPortAndNoSandboxOnlyAsRoot) {
    LaunchConfig c;
    c.profileFolder = "/data/browser";
    c.width = 1000;
    c.height = 700;
    auto args = browserArgs(c);
    EXPECT_TRUE(has(args, "--remote-debugging-pipe"));
    EXPECT_FALSE(has(args, "--remote-debugging-port"));
    EXPECT_FALSE(has(args, "--no-sandbox"));
    EXPECT_FALSE(has(args, "--headless"));
    EXPECT_TRUE(has(args, "--user-data-dir=/data/browser"));
    EXPECT_TRUE(has(args, "--window-size=1000,700"));

    c.asRoot = true;
    c.testArgs = "  --headless=new   --remote-debugging-port=9222 ";
    args = browserArgs(c);
    EXPECT_TRUE(has(args, "--no-sandbox"));
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--headless=new");
    EXPECT_EQ(args.back(), "--remote-debugging-port=9222");
}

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

TEST(BrowserArgs, AnApplicationWindowOfALocalPageOnX11) {
    LaunchConfig c;
    c.profileFolder = "/data/browser";
    auto args = browserArgs(c);
    // An about: URL would give a tabbed browser window that opens the New Tab page.
    EXPECT_TRUE(has(args, "--app=data:"));
    EXPECT_FALSE(has(args, "--app=about:"));
    EXPECT_TRUE(has(args, "--disable-pinch"));
    EXPECT_TRUE(has(args, "--disable-hang-monitor"));
    EXPECT_TRUE(has(args, "--disable-backgrounding-occluded-windows"));
    EXPECT_TRUE(has(args, "--ozone-platform=x11"));
    EXPECT_FALSE(has(args, "--test-type"));
    EXPECT_FALSE(c.headless());

    // As root the browser needs --no-sandbox, and then --test-type leaves out its warning bar.
    c.asRoot = true;
    args = browserArgs(c);
    EXPECT_TRUE(has(args, "--no-sandbox"));
    EXPECT_TRUE(has(args, "--test-type"));

    // Headless tests have no display to ask for.
    c.testArgs = "--headless=new --remote-debugging-port=1";
    EXPECT_TRUE(c.headless());
    EXPECT_FALSE(has(browserArgs(c), "--ozone-platform=x11"));
}

TEST(BrowserArgs, OneRendererProcessOnlyWhenEveryPageIsTheProgramsOwn) {
    LaunchConfig c;
    c.profileFolder = "/data/browser";
    // A homepage from elsewhere: the browser keeps sites in processes of their own, as usual.
    auto args = browserArgs(c);
    EXPECT_FALSE(has(args, "--disable-site-isolation-trials"));
    EXPECT_FALSE(has(args, "--renderer-process-limit"));

    c.appPagesOnly = true;
    args = browserArgs(c);
    EXPECT_TRUE(has(args, "--disable-site-isolation-trials"));
    EXPECT_TRUE(has(args, "--renderer-process-limit=1"));
}

TEST(BrowserArgs, TheFirstPageIsNamedAfterTheProgram) {
    // The path is the name (the window's WM_CLASS instance); the query carries the comma that
    // makes it an empty document.
    const struct {
        std::string name, url;
    } cases[] = {
        {"Sorvanta Tovi R Software", "data:Sorvanta Tovi R Software?,"},
        {"Tovi", "data:Tovi?,"},
        {"100% #1?", "data:100%25 %231%3F?,"},
        {"", "data:?,"},
    };
    for (const auto& c : cases) EXPECT_EQ(firstPageUrl(c.name), c.url) << c.name;
    LaunchConfig config;
    config.windowClass = "Tovi";
    EXPECT_TRUE(has(browserArgs(config), "--app=data:Tovi?,"));
    EXPECT_TRUE(has(browserArgs(config), "--class=Tovi"));
}

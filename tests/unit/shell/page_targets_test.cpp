#include <gtest/gtest.h>

#include "shell/page_targets.h"

using namespace tovi::shell;

TEST(PageTargets, OnlyThePagesAndToolsTheProgramAskedForStay) {
    struct Case {
        const char* type;
        const char* url;
        bool expecting;
        bool tools;
        TargetFate fate;
    };
    const char* devtools = "devtools://devtools/bundled/devtools_app.html?targetType=tab";
    const Case cases[] = {
        // The browser's first page, and a page the program opens.
        {"page", "data:text/html,<html></html>", true, false, TargetFate::Own},
        {"page", "about:blank", true, false, TargetFate::Own},
        // What the shortcuts open: new window or tab, private window, history, downloads, source.
        {"page", "chrome://newtab/", false, false, TargetFate::Close},
        {"page", "chrome://history/", false, true, TargetFate::Close},
        {"page", "chrome://downloads/", false, false, TargetFate::Close},
        {"page", "view-source:http://tovi.invalid/index.html", false, false, TargetFate::Close},
        {"page", "", false, false, TargetFate::Close},
        // Developer tools: only when the program opened them, and never taken for its page.
        {"other", devtools, false, false, TargetFate::Close},
        {"other", devtools, false, true, TargetFate::Resume},
        {"page", devtools, true, true, TargetFate::Resume},
        {"page", devtools, true, false, TargetFate::Close},
        // The browser's own UI and workers run on untouched.
        {"browser_ui", "chrome://omnibox-popup.top-chrome/", false, false, TargetFate::Resume},
        {"service_worker", "http://tovi.invalid/sw.js", true, false, TargetFate::Resume},
        {"shared_worker", "http://tovi.invalid/w.js", false, false, TargetFate::Resume},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(targetFate(c.type, c.url, c.expecting, c.tools), c.fate)
            << c.type << " " << c.url << " expecting " << c.expecting << " tools " << c.tools;
    }
}

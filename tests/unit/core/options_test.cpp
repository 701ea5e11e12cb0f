#include <gtest/gtest.h>

#include "core/options.h"

namespace tovi::core {
namespace {

using Outcome = ParsedOptions::Outcome;

Options with(void (*set)(Options&)) {
    Options o;
    set(o);
    return o;
}

TEST(ParseOptions, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        Options want;
    };
    const Case cases[] = {
        {{}, {}},
        {{"-s"}, with([](Options& o) { o.s = true; })},
        {{"--s"}, with([](Options& o) { o.s = true; })},
        {{"-s=false"}, {}},
        {{"-s=1", "-k=t", "-u=T", "-d=TRUE", "-v=True"},
         with([](Options& o) { o.s = o.k = o.u = o.d = o.v = true; })},
        {{"-s", "-s=0"}, {}},
        // A switch never takes the next argument: "false" is the first non-option.
        {{"-s", "false", "-k"}, with([](Options& o) { o.s = true; })},
        // A value option takes the next argument even when it begins with "-".
        {{"-r", "-s"}, with([](Options& o) { o.r = "-s"; })},
        {{"--r=/data", "-h", "page.html"},
         with([](Options& o) { o.r = "/data", o.h = "page.html"; })},
        {{"-l="}, {}},
        {{"-l=a=b"}, with([](Options& o) { o.l = "a=b"; })},
        {{"-autorun", "true", "--m", "X"}, with([](Options& o) { o.autorun = "true", o.m = "X"; })},
        {{"-l", "en", "-l", "tr"}, with([](Options& o) { o.l = "tr"; })},
        // Parsing stops at the first argument that is not an option.
        {{"file", "-s"}, {}},
        {{"-", "-s"}, {}},
        {{"-k", "--", "-s"}, with([](Options& o) { o.k = true; })},
        {{"-k", "--", "-undefined"}, with([](Options& o) { o.k = true; })},
    };
    for (const auto& c : cases) {
        const auto got = parseOptions(c.args);
        ASSERT_EQ(got.outcome, Outcome::Ok) << testing::PrintToString(c.args) << ": " << got.error;
        EXPECT_EQ(got.options, c.want) << testing::PrintToString(c.args);
    }
}

TEST(ParseOptions, Errors) {
    const std::vector<std::string> cases[] = {
        {"-x"},                 // not defined
        {"--silent"},           // not defined
        {"-h"},                 // value option last, without value
        {"-s", "-r"},           // the same
        {"-s="},                // empty is no boolean
        {"-s=yes"},             // nor is yes
        {"---s"},               // name begins with "-"
        {"-=s"},                // name begins with "="
        {"--=x"},
        {"-S"},                 // names are case-sensitive
    };
    for (const auto& args : cases) {
        const auto got = parseOptions(args);
        EXPECT_EQ(got.outcome, Outcome::Error) << testing::PrintToString(args);
        EXPECT_FALSE(got.error.empty());
    }
}

TEST(ParseOptions, HelpAsksForTheList) {
    for (const auto& args :
         {std::vector<std::string>{"-help"}, {"--help"}, {"-s", "--help"}, {"-help=1"}}) {
        EXPECT_EQ(parseOptions(args).outcome, Outcome::Help) << testing::PrintToString(args);
    }
    // h is the homepage option, not help.
    EXPECT_EQ(parseOptions(std::vector<std::string>{"-h", "x"}).outcome, Outcome::Ok);
}

TEST(OptionList, NamesEveryOptionInOrderWithUsage) {
    const std::string list = optionList("tovi");
    std::size_t at = 0;
    for (const char* name : {"-autorun string", "-d", "-h string", "-k", "-l string", "-m string",
                             "-r string", "-s", "-u", "-v"}) {
        const auto found = list.find(name, at);
        ASSERT_NE(found, std::string::npos) << name << " in\n" << list;
        at = found;
    }
    for (const char* usage : {"silent mode startup", "kill process", "uninstall application",
                              "debug mode", "print version", "setting language", "setting autorun",
                              "resources path", "open homepage", "mock model"})
        EXPECT_NE(list.find(usage), std::string::npos) << usage;
}

}  // namespace
}  // namespace tovi::core

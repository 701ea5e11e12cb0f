#include <gtest/gtest.h>

#include "shell/bounded_json.h"

using nlohmann::json;
using namespace tovi::shell;

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(BoundedJson, BuildsWhatTheParserBuildsWithinTheBound) {
    const char* docs[] = {
        "null", "true", "-5", "18446744073709551615", "1.5e3", R"("a\u00e9")",
        R"({"a":[1,{"b":null}],"c":{},"d":[]})",
        R"({"k":1,"k":2})",  // the last of a repeated key wins
        R"([[1,2],[3,[4]],{"x":[{"y":{}}]}])",
    };
    for (const char* doc : docs) {
        auto parsed = parseBoundedJson(doc, 8);
        ASSERT_TRUE(parsed.ok()) << doc << ": " << parsed.error();
        EXPECT_EQ(parsed.value(), json::parse(doc)) << doc;
    }
}

TEST(BoundedJson, RefusesDeeperTextAndBadSyntax) {
    struct Case { std::string text; int maxDepth; bool ok; };
    const Case cases[] = {
        {"5", 0, true},
        {"[]", 0, false},
        {nested(3), 3, true},
        {nested(4), 3, false},
        {R"({"a":{"a":{"a":1}}})", 3, true},
        {R"({"a":{"a":{"a":{"a":1}}}})", 3, false},
        {R"([1,[2,[3]],4])", 3, true},
        {R"([1,[2,[3,[]]],4])", 3, false},
        // Far deeper than any stack would take when built and copied.
        {nested(1000000), 256, false},
        {"[1,2", 8, false},
        {"[1] x", 8, false},
        {"", 8, false},
        {"{\"a\":\"\xff\"}", 8, false},
    };
    for (const Case& c : cases) {
        auto parsed = parseBoundedJson(c.text, c.maxDepth);
        EXPECT_EQ(parsed.ok(), c.ok) << c.text.substr(0, 40) << " within " << c.maxDepth << ": " << parsed.error();
    }
    EXPECT_EQ(parseBoundedJson(nested(300), 256).error(), "json: nested deeper than 256 levels");
    EXPECT_EQ(parseBoundedJson("[1,", 256).error().rfind("json: parse error", 0), 0u);
}

TEST(BoundedJson, LogExcerptsAreShortAndWholeCharacters) {
    EXPECT_EQ(logExcerpt("short", 10), "short");
    EXPECT_EQ(logExcerpt(std::string(10, 'x'), 10), std::string(10, 'x'));
    EXPECT_EQ(logExcerpt(std::string(40000, '['), 10), "[[[[[[[[[[... (40000 bytes)");
    // "é" is two bytes: a cut inside it backs off to before it.
    EXPECT_EQ(logExcerpt("abcdefghi\xc3\xa9xyz", 10), "abcdefghi... (14 bytes)");
}

#include <gtest/gtest.h>

#include "shell/cdp_fields.h"
#include "shell/cdp_frame.h"

using nlohmann::json;
using namespace tovi::shell;

TEST(CdpFrame, DecodesAnswersCheckingEveryField) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> id;  // none: no frame at all
        std::optional<std::string> error;
        bool malformed;
        json result;
    };
    const Case cases[] = {
        {R"({"id":3,"result":{"a":1}})", 3, std::nullopt, false, json{{"a", 1}}},
        {R"({"id":3})", 3, std::nullopt, false, json::object()},
        {R"({"id":4,"error":{"code":-32000,"message":"No target"}})", 4, "No target", false, json()},
        {R"({"id":4,"error":{}})", 4, "failed", false, json()},
        {R"({"id":5,"result":7})", 5, "malformed answer: result: number 7 where an object belongs", true, json()},
        {R"({"id":5,"error":"x"})", 5, "malformed answer: error: string where an object belongs", true, json()},
        {R"({"id":5,"error":{"message":12}})", 5, "malformed answer: error.message: number 12 where text belongs", true,
         json()},
        {R"({"id":"5","result":{}})", std::nullopt, "id: string where an integer from", false, json()},
        {R"({"id":1.5,"result":{}})", std::nullopt, "id: number 1.5 where an integer from", false, json()},
    };
    for (const Case& c : cases) {
        auto f = decodeCdpFrame(c.text);
        if (!c.id) {
            ASSERT_FALSE(f.ok()) << c.text;
            EXPECT_EQ(f.error().rfind(*c.error, 0), 0u) << c.text << ": " << f.error();
            continue;
        }
        ASSERT_TRUE(f.ok()) << c.text << ": " << f.error();
        EXPECT_EQ(f->id, c.id) << c.text;
        EXPECT_EQ(f->error, c.error) << c.text;
        EXPECT_EQ(f->malformed, c.malformed) << c.text;
        if (!c.error) {
            EXPECT_EQ(f->result, c.result) << c.text;
        }
    }
}

TEST(CdpFrame, DecodesEventsCheckingEveryField) {
    auto e = decodeCdpFrame(R"({"method":"Runtime.bindingCalled","sessionId":"S1","params":{"name":"x"}})");
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_FALSE(e->id);
    EXPECT_EQ(e->event.method, "Runtime.bindingCalled");
    EXPECT_EQ(e->event.sessionId, "S1");
    EXPECT_EQ(e->event.params, (json{{"name", "x"}}));
    auto bare = decodeCdpFrame(R"({"method":"Target.targetCreated"})");
    ASSERT_TRUE(bare.ok());
    EXPECT_TRUE(bare->event.params.is_object());
    EXPECT_EQ(bare->event.sessionId, "");

    struct Bad { std::string text; const char* error; };
    const Bad bad[] = {
        {R"({"method":5})", "method: number 5 where text belongs"},
        {R"({"method":"Page.loadEventFired","sessionId":9})", "sessionId: number 9 where text belongs"},
        {R"({"method":"Page.loadEventFired","params":[1]})", "params: array where an object belongs"},
        {R"({"params":{}})", "the frame is neither an answer nor an event"},
        {"[1,2]", "the frame is array, not an object"},
        {"null", "the frame is null, not an object"},
        {"", "json: "},
        {"{\"method\":\"x\"", "json: "},
        {R"({"method":"x","params":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}",
         "json: nested deeper than 256 levels"},
    };
    for (const Bad& b : bad) {
        auto f = decodeCdpFrame(b.text);
        ASSERT_FALSE(f.ok()) << b.text.substr(0, 60);
        EXPECT_EQ(f.error().rfind(b.error, 0), 0u) << b.text.substr(0, 60) << ": " << f.error();
    }
}

TEST(CdpFields, AbsentFieldsFallBackAndTheFirstBadFieldIsKept) {
    const json params = json::parse(
        R"({"context":{"id":7,"origin":"o","auxData":{"isDefault":"yes","frameId":"F"}},"big":4294967296,"n":-1})");
    FrameFields f(params);
    FrameFields c = f.object("context");
    EXPECT_EQ(c.integer("id"), 7);
    EXPECT_EQ(c.text("origin"), "o");
    EXPECT_EQ(c.text("absent", "fb"), "fb");
    EXPECT_EQ(f.object("absent").text("x", "fb"), "fb");
    EXPECT_TRUE(f.array("absent").empty());
    EXPECT_TRUE(f.ok());
    EXPECT_EQ(f.integer("n"), -1);

    FrameFields aux = c.object("auxData");
    EXPECT_FALSE(aux.boolean("isDefault"));
    EXPECT_FALSE(f.ok());  // nested readers share the error
    EXPECT_EQ(f.error(), "context.auxData.isDefault: string where a boolean belongs");
    EXPECT_EQ(aux.text("frameId"), "");  // after a bad field, fallbacks only
    EXPECT_EQ(f.error(), "context.auxData.isDefault: string where a boolean belongs");

    FrameFields g(params);
    EXPECT_EQ(g.integer("big", 3), 3);  // beyond an int
    EXPECT_EQ(g.error(), "big: number 4294967296 where an integer from -2147483648 to 2147483647 belongs");
    FrameFields h(json::array());
    EXPECT_EQ(h.error(), "the frame: array where an object belongs");
}

#include <gtest/gtest.h>

#include "shell/bridge_protocol.h"
#include "shell/cdp_frame.h"

using nlohmann::json;
using namespace tovi::shell;

TEST(CdpFrame, SplitsMessagesAtNulAcrossReads) {
    FrameReader r;
    r.feed(std::string("{\"id\":1}\0{\"id\"", 14));
    EXPECT_EQ(r.next(), "{\"id\":1}");
    EXPECT_EQ(r.next(), std::nullopt);
    r.feed(std::string(":2}\0\0", 5));
    EXPECT_EQ(r.next(), "{\"id\":2}");
    EXPECT_EQ(r.next(), "");
    EXPECT_EQ(r.next(), std::nullopt);
    EXPECT_EQ(frame("{}"), std::string("{}\0", 3));
}

// The browser writes a message and its NUL in two writes: the message is handed out as soon as
// its object is closed, and the NUL, when it comes, ends nothing more.
TEST(CdpFrame, HandsOutAnObjectBeforeItsNul) {
    FrameReader r;
    r.feed(R"({"method":"a","params":{"s":"} ] \" {"}})");
    EXPECT_EQ(r.next(), R"({"method":"a","params":{"s":"} ] \" {"}})");
    EXPECT_EQ(r.next(), std::nullopt);
    r.feed(std::string("\0[1,[2]]", 8));
    EXPECT_EQ(r.next(), "[1,[2]]");
    r.feed(std::string("\0\"text\"\0{\"id\":3}\0", 17));
    EXPECT_EQ(r.next(), "\"text\"");   // not an object: whole at its NUL, as before
    EXPECT_EQ(r.next(), "{\"id\":3}");
    EXPECT_EQ(r.next(), std::nullopt);
    r.feed("{\"id\":4}");
    EXPECT_EQ(r.next(), "{\"id\":4}");
}

TEST(BridgeProtocol, EnvelopesAndMessages) {
    auto env = parseEnvelope(R"({"id":7,"cb":true,"message":{"name":"Reset"}})");
    ASSERT_TRUE(env.ok());
    EXPECT_EQ(env->id, 7);
    EXPECT_TRUE(env->wantsAnswer);
    EXPECT_TRUE(env->dialog.empty());

    struct Case { const char* message; bool ok; const char* name; std::optional<json> payload; };
    const Case cases[] = {
        {R"({"name":"Reset"})", true, "Reset", std::nullopt},             // absent stays absent
        {R"({"name":"Reset","payload":null})", true, "Reset", json()},     // null is a value
        {R"({"NAME":"SetDPI","Payload":{"a":1}})", true, "SetDPI", json{{"a", 1}}},
        {R"({"payload":[1]})", true, "", json{1}},
        {"null", true, "", std::nullopt},
        {R"("hello")", false, "", std::nullopt},
        {R"([1,2])", false, "", std::nullopt},
        {R"({"name":5})", false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        auto m = decodeMessage(json::parse(c.message));
        ASSERT_EQ(m.ok(), c.ok) << c.message;
        if (!c.ok) continue;
        EXPECT_EQ(m->name, c.name) << c.message;
        EXPECT_EQ(m->payload, c.payload) << c.message;
    }
    EXPECT_FALSE(parseEnvelope("not json").ok());
    EXPECT_FALSE(parseEnvelope("[1]").ok());

    auto dialog = parseEnvelope(R"({"id":3,"cb":true,"dialog":"save","options":{"title":"Save"}})");
    ASSERT_TRUE(dialog.ok());
    EXPECT_EQ(dialog->dialog, "save");
    EXPECT_EQ(dialog->dialogOptions, (json{{"title", "Save"}}));
}

TEST(BridgeProtocol, AnswersFollowTheHandlersResult) {
    const Message request{"AddMacro", json{{"Category", "a"}}};
    struct Case { std::optional<json> result; tovi::Status error; std::optional<json> answer; };
    const Case cases[] = {
        {std::nullopt, tovi::Status::Ok(), std::nullopt},
        {std::nullopt, tovi::Status::Fail("x"), std::nullopt},
        {json(true), tovi::Status::Ok(), json{{"name", "AddMacro.callback"}, {"payload", true}}},
        {json(), tovi::Status::Ok(), json{{"name", "AddMacro.callback"}, {"payload", nullptr}}},
        {json("exists"), tovi::Status::Fail("exists"), json{{"name", "error"}, {"payload", "exists"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(answerMessage(request, {c.result, c.error}), c.answer);

    EXPECT_EQ(describeMessage({"Reset", std::nullopt}), "{Name:Reset Payload:}");
    EXPECT_EQ(describeMessage({"Reset", json{{"Device", "k"}}}), "{Name:Reset Payload:{\"Device\":\"k\"}}");
    // Invalid UTF-8 in a payload still makes a valid expression.
    EXPECT_NE(pushExpression("P", json(std::string("\xff"))).find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(answerExpression(4, std::nullopt),
              R"(window.__toviDeliver&&window.__toviDeliver({"id":4,"kind":"answer"}))");
}

TEST(BridgeProtocol, EncodedPayloadsGoOutByteForByteAndInvalidTextAsNull) {
    const Message request{"GetDeviceList", std::nullopt};
    const std::string ordered = R"({"Zeta":1,"Alpha":{"b":2,"a":[3]}})";
    struct Case { std::string text; std::string sent; };
    const Case cases[] = {
        {ordered, ordered},        // the encoder's key order, not sorted
        {"\"1.2\"", "\"1.2\""},
        {"{\"a\":", "null"},       // cut short
        {"1 2", "null"},           // more than one value
        {"", "null"},
        {"alert(1)", "null"},      // never script in the page
    };
    for (const Case& c : cases) {
        HandlerResult result;
        result.encoded = EncodedJson{c.text};
        EXPECT_EQ(answerMessageText(request, result),
                  R"({"name":"GetDeviceList.callback","payload":)" + c.sent + "}")
            << c.text;
        EXPECT_EQ(pushExpressionText("DeviceListChanged", EncodedJson{c.text}),
                  R"(window.__toviDeliver&&window.__toviDeliver({"kind":"message","message":)"
                  R"({"name":"DeviceListChanged","payload":)" + c.sent + "}})")
            << c.text;
    }
}

TEST(BridgeProtocol, DeepEnvelopesAreRefusedWhileParsing) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto envelope = [&](std::size_t payloadDepth) {
        return R"({"id":1,"cb":true,"message":{"name":"Reset","payload":)" + nested(payloadDepth) + "}}";
    };
    // A payload as deep as the core decodes is still a message.
    auto atLimit = parseEnvelope(envelope(tovi::json::kMaxDepth));
    ASSERT_TRUE(atLimit.ok()) << atLimit.error();
    auto message = decodeMessage(atLimit->message);
    ASSERT_TRUE(message.ok());
    EXPECT_EQ(message->name, "Reset");

    // Deeper is refused before anything deep is built or copied (a million levels would
    // overflow the stack when copied).
    for (const std::size_t depth : {257u, 20000u, 1000000u}) {
        auto env = parseEnvelope(envelope(depth));
        ASSERT_FALSE(env.ok()) << depth;
        EXPECT_EQ(env.error(), "json: nested deeper than 258 levels") << depth;
    }
    auto dialog = parseEnvelope(R"({"id":3,"cb":true,"dialog":"open","options":{"filters":)" + nested(1000000) + "}}");
    EXPECT_FALSE(dialog.ok());
}

TEST(BridgeProtocol, TheHeadOfAnEnvelopeIsReadEvenWhenTheRestIsNot) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string text;
        std::optional<std::int64_t> id;   // none: no head
        bool wantsAnswer;
    } cases[] = {
        // What parseEnvelope refuses, as the bridge writes it (id and cb first).
        {R"({"id":7,"cb":true,"message":{"name":"x","payload":"\ud800"}})", 7, true},        // lone surrogate
        {"{\"id\":8,\"cb\":true,\"message\":{\"name\":\"a\x01\"}}", 8, true},                // raw control character
        {R"({"id":9,"cb":true,"message":{"name":"x","payload":)" + deep + "}}", 9, true},     // nested too deeply
        {R"({"id":10,"cb":true,"message":{"name":"x")", 10, true},                          // cut short
        {"{\"id\":11,\"cb\":true,\"message\":\"\xff\"}", 11, true},                          // not UTF-8
        {R"({"id":12,"cb":false,"message":{"name":"x","payload":"\ud800"}})", 12, false},   // no answer wanted
        // Whatever comes after what cannot be read is not known.
        {R"({"id":13,"message":"\ud800","cb":true})", 13, false},
        {R"({"message":"\ud800","id":14,"cb":true})", std::nullopt, false},
        // Only the envelope's own keys count, and only an integer id.
        {R"({"message":{"id":15,"cb":true},"x":"\ud800"})", std::nullopt, false},
        {R"({"id":"16","cb":true,"message":"\ud800"})", std::nullopt, false},
        {R"({"id":[17],"cb":true})", std::nullopt, false},
        {R"([{"id":18,"cb":true}])", std::nullopt, false},
        {"not json", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto head = readEnvelopeHead(c.text);
        const std::string shown = c.text.substr(0, 80);
        ASSERT_EQ(head.has_value(), c.id.has_value()) << shown;
        if (!head) continue;
        EXPECT_EQ(head->id, *c.id) << shown;
        EXPECT_EQ(head->wantsAnswer, c.wantsAnswer) << shown;
        EXPECT_FALSE(parseEnvelope(c.text).ok()) << shown;
    }
}

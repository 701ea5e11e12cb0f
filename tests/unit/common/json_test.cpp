/*
 * Tests for the JSON layer, where a record lists its members as a static jsonFields() tuple of
 * field() entries and encode, decode and fillDefaults walk that tuple. Encoding is checked for
 * member order, null versus empty lists, string escaping, sorted map keys and base64 bytes.
 * Decoding is checked for key matching, null handling, range checks, results kept around an error,
 * and replacement of bad UTF-8 and lone surrogates. parse and fromParsed are compared with each
 * other, and driver records are round-tripped to show their encoded text is stable.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include "driver/interfaces.h"
#include "driver/records.h"

namespace tovi::json {
namespace {

using driver::DeviceData;
using driver::DeviceInfo;
using driver::KeyDefine;
using driver::LEDDefine;
using driver::LEDEffect;
using driver::Profile;

// Test record with one member of several kinds: fixed-width integers, a bool, a string, an
// optional list, an optional map, bytes and a shared pointer; jsonFields fixes both the key names
// and the order encode writes them in.
struct Small {
    std::uint8_t U8 = 0;
    std::uint16_t U16 = 0;
    std::uint32_t U32 = 0;
    std::int32_t I32 = 0;
    bool Flag = false;
    std::string Text;
    List<std::uint32_t> Items;
    std::optional<std::map<std::string, std::string>> Names;
    Bytes Data;
    std::shared_ptr<LEDDefine> Ref;

    static constexpr auto jsonFields() {
        return std::tuple{field("U8", &Small::U8),       field("U16", &Small::U16),
                          field("U32", &Small::U32),     field("I32", &Small::I32),
                          field("Flag", &Small::Flag),   field("Text", &Small::Text),
                          field("Items", &Small::Items), field("Names", &Small::Names),
                          field("Data", &Small::Data),   field("Ref", &Small::Ref)};
    }
};

// Only U8 and Text are set, so the rest show their defaults: an unset List, an unset optional map
// and a null Ref are written as null, and empty Bytes as an empty string.
TEST(JsonEncode, WritesEveryFieldInDeclarationOrderCompactly) {
    Small s;
    s.U8 = 7;
    s.Text = "a";
    EXPECT_EQ(encode(s),
              R"({"U8":7,"U16":0,"U32":0,"I32":0,"Flag":false,"Text":"a","Items":null,)"
              R"("Names":null,"Data":"","Ref":null})");
}

TEST(JsonEncode, AbsentListIsNullAndEmptyListIsEmptyArray) {
    Small s;
    EXPECT_NE(encode(s).find(R"("Items":null)"), std::string::npos);
    // List is optional, so emplace makes it present but empty, which turns null into [].
    s.Items.emplace();
    EXPECT_NE(encode(s).find(R"("Items":[])"), std::string::npos);
}

TEST(JsonEncode, EscapesStrings) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"<b>&", R"("\u003cb\u003e\u0026")"},
        {"quote\" back\\", R"("quote\" back\\")"},
        {"\n\r\t\x01", R"("\n\r\t\u0001")"},
        {"bad \xff byte", R"("bad \ufffd byte")"},
        {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
        {"\xe2\x80\xa8", R"("\u2028")"},
        {"çğü €", "\"çğü €\""},
    };
    for (const auto& c : cases) {
        std::string out;
        writeString(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(JsonEncode, SortsMapKeysAndWritesBase64) {
    Small s;
    // Keys are sorted by byte value, so uppercase "B" comes before "a".
    s.Names = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}, {"B", "0"}};
    // Four bytes are one full three-byte group plus one leftover byte, so the base64 text ends
    // with two padding characters.
    s.Data.data = {0x00, 0xFF, 0x10, 0x41};
    const auto text = encode(s);
    EXPECT_NE(text.find(R"("Names":{"B":"0","a":"1","b":"2"})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("Data":"AP8QQQ==")"), std::string::npos) << text;
}

TEST(JsonDecode, MatchesKeysExactlyThenIgnoringCase) {
    Small s;
    // "u8", "TEXT" and "flag" have no exact match and fall back to a case-insensitive one; an
    // unknown key is skipped along with its array value, without an error.
    ASSERT_TRUE(decode(R"({"u8":1,"TEXT":"x","flag":true,"unknown":[1,2]})", s).ok());
    EXPECT_EQ(s.U8, 1);
    EXPECT_EQ(s.Text, "x");
    EXPECT_TRUE(s.Flag);
}

TEST(JsonDecode, MissingKeyKeepsValueAndNullClearsOnlyListsAndReferences) {
    Small s;
    s.U32 = 9;
    s.Text = "kept";
    s.Items = std::vector<std::uint32_t>{1};
    s.Ref = std::make_shared<LEDDefine>();
    // null on a plain string leaves it alone, but it resets a List to absent and a shared_ptr to
    // nullptr; U32 is absent from the document and keeps 9.
    ASSERT_TRUE(decode(R"({"Text":null,"Items":null,"Ref":null})", s).ok());
    EXPECT_EQ(s.U32, 9u);
    EXPECT_EQ(s.Text, "kept");
    EXPECT_FALSE(s.Items.has_value());
    EXPECT_EQ(s.Ref, nullptr);
}

TEST(JsonDecode, RefusesWrongTypesAndOutOfRangeNumbers) {
    // Each case is one past its type's range, a fraction, a type mismatch, bad base64, a
    // non-object document, a number too big for a double, or 2^64, one past the uint64 maximum.
    const char* bad[] = {
        R"({"U8":256})",         R"({"U8":-1})",           R"({"U16":65536})",
        R"({"U32":4294967296})", R"({"I32":2147483648})",  R"({"I32":-2147483649})",
        R"({"U8":1.5})",         R"({"U8":"1"})",          R"({"Flag":1})",
        R"({"Text":5})",         R"({"Items":{}})",        R"({"Items":["a"]})",
        R"({"Data":"%%%"})",     R"({"Ref":[]})",          R"([1])",
        R"({"U32":1e400})",      R"({"U32":18446744073709551616})",
    };
    for (const char* text : bad) {
        Small s;
        const auto status = decode(text, s);
        EXPECT_FALSE(status.ok()) << text;
        EXPECT_TRUE(status.message().starts_with("json: ")) << status.message();
    }
    // The message names the offending value, the element path Items[1] and the target type.
    Small s;
    EXPECT_EQ(decode(R"({"Items":[1,-2]})", s).message(),
              "json: cannot unmarshal number -2 into field Items[1] of type uint32");
}

TEST(JsonDecode, KeepsWhatDecodedAroundAnError) {
    Small s;
    // A failed field does not stop decoding: U8 stays 0 on 300, while U16 and Text, which come
    // after it, are still set.
    const auto status = decode(R"({"U8":300,"U16":5,"Text":"t"})", s);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(s.U16, 5);
    EXPECT_EQ(s.Text, "t");
    EXPECT_EQ(s.U8, 0);
}

TEST(JsonDecode, AcceptsTheLimitsOfEachWidth) {
    Small s;
    ASSERT_TRUE(decode(R"({"U8":255,"U16":65535,"U32":4294967295,"I32":-2147483648})", s).ok());
    EXPECT_EQ(s.U8, 255);
    EXPECT_EQ(s.U16, 65535);
    EXPECT_EQ(s.U32, 4294967295u);
    EXPECT_EQ(s.I32, -2147483648);
}

TEST(JsonParse, BadDocumentsGiveClearErrorsAndLeaveTheRecordAlone) {
    // The 1000 nested arrays in deep must be refused, like the empty, truncated and
    // trailing-garbage documents, before any member is assigned, so Text keeps "kept".
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const std::string bad[] = {"", "{", R"({"U8":})", "nul", R"({"a":1}x)", deep};
    for (const auto& text : bad) {
        Small s;
        s.Text = "kept";
        const auto status = decode(text, s);
        EXPECT_FALSE(status.ok()) << text.substr(0, 20);
        EXPECT_TRUE(status.message().starts_with("json: ")) << status.message();
        EXPECT_EQ(s.Text, "kept");
    }
}

TEST(JsonParse, InvalidUtf8InInputBecomesReplacementCharacter) {
    Small s;
    // The literal is split so that the hex escape \xff does not take the following 'b' as another
    // hex digit.
    ASSERT_TRUE(decode("{\"Text\":\"a\xff" "b\"}", s).ok());
    EXPECT_EQ(s.Text, "a\xEF\xBF\xBD" "b");
}

TEST(JsonParse, LoneSurrogateEscapeBecomesReplacementCharacterAndTheRestStays) {
    constexpr const char* kFFFD = "\xEF\xBF\xBD";
    struct Case {
        const char* escaped;  // the text of "Text" in the document
        std::string want;
    };
    const Case cases[] = {
        {R"(a\ud800b)", std::string("a") + kFFFD + "b"},           // high alone
        {R"(\udfff)", kFFFD},                                      // low alone
        {R"(\ud800\ud800\udc00)", std::string(kFFFD) + "\xF0\x90\x80\x80"},  // then a pair
        {R"(\udc00\ud800)", std::string(kFFFD) + kFFFD},            // reversed pair
        {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},                    // a pair stays itself
        {R"(\\ud800)", "\\ud800"},                                // an escaped backslash, no escape
        {R"(\ud800\n)", std::string(kFFFD) + "\n"},
    };
    for (const auto& c : cases) {
        Small s;
        // U8 before Text and I32 after it show that a replacement does not disturb the
        // neighbouring members.
        const std::string doc = std::string(R"({"U8":7,"Text":")") + c.escaped + R"(","I32":-1})";
        ASSERT_TRUE(decode(doc, s).ok()) << doc;
        EXPECT_EQ(s.Text, c.want) << doc;
        EXPECT_EQ(s.U8, 7);
        EXPECT_EQ(s.I32, -1);
    }
    // In a key as well.
    auto parsed = parse(R"({"k\udbff":[1,"\udc00x"]})");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->begin().key(), std::string("k") + kFFFD);
}

// A value parsed elsewhere comes over as writing it out (invalid UTF-8 replaced) and parsing
// it again would give it.
TEST(JsonFromParsed, GivesWhatWritingAndParsingAgainGave) {
    using nlohmann::json;
    // dump with error_handler_t::replace writes invalid UTF-8 as U+FFFD, and parsing that text
    // gives the reference result fromParsed must equal.
    const auto roundTrip = [](const json& value) {
        return parse(value.dump(-1, ' ', false, json::error_handler_t::replace));
    };
    const std::string texts[] = {
        "plain", "", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80",
        "a\xff" "b",          // a byte no character begins with
        "\xC0\xAF",           // an overlong form: two bytes, two replacements
        "\xE2\x82",           // cut short at the end: one replacement
        "\xE2\x82x",          // cut short before an ASCII byte
        "\xE0\x80\x80",       // overlong three-byte form
        "\xED\xA0\x80",       // an encoded surrogate
        "\xF4\x90\x80\x80",   // past U+10FFFF
        "\xF0\x9F\x98",       // four-byte form cut short
        "\xF0\x9F\x98\xE2\x82\xAC",  // cut short, then a whole character
        "\x80\xBF\xF5\xFE",   // stray continuation and never-valid bytes
        "\xEF\xBF\xBD",       // the replacement character itself
    };
    for (const auto& text : texts) {
        // Each text is used as a value, as part of a key, and inside an array with other scalar
        // kinds.
        const json value = {{"Text", text}, {"k" + text, json::array({text, 1, -2, 2.5, nullptr, true})}};
        auto want = roundTrip(value);
        auto got = fromParsed(value);
        ASSERT_TRUE(want.ok() && got.ok());
        EXPECT_EQ(got->dump(), want->dump()) << testing::PrintToString(text);
    }
    // Two keys that differ only in invalid bytes become one, the later value winning.
    const json twoKeys = {{"a\xfe", 1}, {"a\xff", 2}};
    EXPECT_EQ(fromParsed(twoKeys)->dump(), roundTrip(twoKeys)->dump());

    // Nesting: the deepest allowed comes over, one level more is refused as parse refuses it.
    const auto nested = [](int depth) {
        // Wraps 0 in depth arrays, one level per iteration.
        json value = 0;
        for (int i = 0; i < depth; ++i) value = json::array({value});
        return value;
    };
    EXPECT_TRUE(fromParsed(nested(kMaxDepth)).ok());
    EXPECT_EQ(fromParsed(nested(kMaxDepth + 1)).error(), roundTrip(nested(kMaxDepth + 1)).error());
}

TEST(JsonRecords, DeviceDataShowsDriverAndDeviceAsEmptyObjects) {
    // A minimal Driver whose Open always fails; it only makes the Driver pointer non-null.
    struct NoDriver : driver::Driver {
        driver::DriverInfo Info() const override { return {}; }
        Result<std::shared_ptr<driver::Device>> Open(std::shared_ptr<driver::HIDDeviceInfo>) override {
            return Error{"no"};
        }
    };
    DeviceData data;
    data.Driver = std::make_shared<NoDriver>();
    const auto text = encode(data);
    // A set Driver pointer is written as {}, not as its contents, while the unset Device pointer
    // stays null.
    EXPECT_TRUE(text.starts_with(R"({"Driver":{},"Model":null,"HID":null,"Info":null,"Device":null,)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"("RFDevice":false,"Dongle":"","IsSet":false})")) << text;
}

TEST(JsonRecords, DeviceInfoRoundTripsAndRealFirmwareIdStaysZero) {
    DeviceInfo info;
    info.FWID = 0x00710243;
    // RealFWID is never assigned and is written as 0; encoding the decoded copy must give the same
    // text, so no member is lost or reordered.
    info.FWVersion = 0x0302;
    info.DPILevels = std::vector<std::uint32_t>{0, 1, 2, 3};
    info.LEDEffect.BLMode = 3;
    info.Mouse.Battery = 100;
    const auto text = encode(info);
    EXPECT_NE(text.find(R"("RealFWID":0)"), std::string::npos);
    DeviceInfo back;
    ASSERT_TRUE(decode(text, back).ok());
    EXPECT_EQ(encode(back), text);
}

TEST(JsonRecords, ProfileKeepsNestedListsAndMacros) {
    // KeySet is a list of optional lists whose second entry is null, and the Macro's Content is
    // null; numbers stored as strings such as "0x8000" must come back byte for byte.
    const std::string text =
        R"({"Version":2,"ModelID":"0x00710243","Name":"profile.kpf","LinkApps":[],)"
        R"("KeySet":[[{"Index":0,"Name":"","Value":"0x8000","Lang":"","Show":"","Image":"",)"
        R"("Macro":{"Category":"c","Name":"m","Type":"0","Cycles":"1","Content":null}}],null],)"
        R"("DPIs":null,"LEDEffect":{"BLMode":0,"BLDirection":0,"Brightness":0,"Speed":0,"Color":0,"Gain":0,"Smooth":0},)"
        R"("USBReports":null,"WLReports":null,"ConfigData":{"XdBMult":0,"XdBDiv":0,"YdBMult":0,"YdBDiv":0,)"
        R"("FiringSpeed":0,"SnipeDPIPlus":{"Level":0,"DPI":0,"Value":0},"SnipeDPISub":{"Level":0,"DPI":0,"Value":0},)"
        R"("DPILEDs":null,"LEColors":null},"AdvanceSetting":{"WLPrimarySleep":0,"WLDeepSleep":0,)"
        R"("BLEPrimarySleep":0,"BLEDeepSleep":0,"SilentAltitude":0,"UltraLowDelay":false,)"
        R"("UltraLowPower":false,"RippleControl":false,"MoveWakeUp":false},"SystemConfig":{"MouseSpeed":0,)"
        R"("PointerAccuracy":false,"WheelScrollLines":0,"WheelScrollChars":0,"DoubleClickTime":0}})";
    Profile p;
    ASSERT_TRUE(decode(text, p).ok());
    ASSERT_TRUE(p.KeySet && p.KeySet->size() == 2);
    EXPECT_FALSE((*p.KeySet)[1].has_value());
    ASSERT_NE((*p.KeySet)[0]->at(0).Macro, nullptr);
    EXPECT_EQ((*p.KeySet)[0]->at(0).Macro->Name, "m");
    EXPECT_EQ(encode(p), text);
}

// The third argument to field is the default that fillDefaults applies.
struct Defaults {
    std::string Name;
    std::uint32_t Width = 0;
    bool On = false;
    List<int32_t> Items;
    LEDDefine Nested;

    static constexpr auto jsonFields() {
        return std::tuple{field("Name", &Defaults::Name, "built-in"),
                          field("Width", &Defaults::Width, 1200), field("On", &Defaults::On, true),
                          field("Items", &Defaults::Items), field("Nested", &Defaults::Nested)};
    }
};

// Width is nonzero and keeps 640, while the empty Name and false On take their defaults; Items has
// no default and stays absent.
TEST(JsonDefaults, FillOnlyZeroFields) {
    Defaults d;
    d.Width = 640;
    fillDefaults(d);
    EXPECT_EQ(d.Name, "built-in");
    EXPECT_EQ(d.Width, 640u);
    EXPECT_TRUE(d.On);
    EXPECT_FALSE(d.Items.has_value());
}

}  // namespace
}  // namespace tovi::json

/*
 * Checks the readers of a data folder's model files: the number rule for numeric text, the model
 * list, each model's config, key map and profile. Each test writes JSON with writeText into a
 * TempDir, at the path the matching get...Path function gives, then reads it back. A result
 * without a value means the file was missing or unreadable. Out-of-range numeric text is clamped
 * to the field's largest value, while malformed text gives 0.
 */
#include <gtest/gtest.h>

#include "core/model_data.h"
#include "temp_dir.h"

namespace tovi::core {
namespace {

using test::TempDir;
using test::writeText;

// The prefix sets the base: 0x or 0X is hex, 0b or 0B is binary, 0o or a bare leading 0 is octal,
// and anything else is decimal. A single underscore may sit between digits or right after the
// prefix. A leading, trailing or doubled underscore, a sign or a space gives 0. Overflow is caught
// digit by digit, so in 0x1FFFFZ the value passes 0xFFFF before the Z is reached.
TEST(ParseModelNumber, NumberRule) {
    struct Case {
        const char* text;
        // The field's largest value; any result above it comes back as this value.
        std::uint64_t max;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"0x00710243", 0xFFFFFFFF, 0x00710243},
        {"0X0302", 0xFFFF, 0x0302},
        {"1234", 0xFFFF, 1234},           // decimal without prefix
        {"0b101", 0xFF, 5},
        {"0B101", 0xFF, 5},
        {"0o17", 0xFF, 15},
        {"017", 0xFF, 15},                // bare leading 0: octal
        {"0", 0xFF, 0},
        {"0x_71_0243", 0xFFFFFFFF, 0x710243},
        {"0x0071_0243", 0xFFFFFFFF, 0x710243},
        {"1_000", 0xFFFF, 1000},
        {"0x10000", 0xFFFF, 0xFFFF},      // too large: the field's largest value
        {"0xFFFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF},
        {"99999999999999999999999", 0xFFFFFFFF, 0xFFFFFFFF},
        {"0x1FFFFZ", 0xFFFF, 0xFFFF},     // too large before the bad digit
        {"", 0xFFFF, 0},
        {"0x", 0xFFFF, 0},
        {"0xG1", 0xFFFF, 0},
        {"08", 0xFFFF, 0},                // 8 is no octal digit
        {"0b2", 0xFFFF, 0},
        {"12a", 0xFFFF, 0},
        {"+5", 0xFFFF, 0},
        {"-5", 0xFFFF, 0},
        {" 5", 0xFFFF, 0},
        {"5 ", 0xFFFF, 0},
        {"_5", 0xFFFF, 0},
        {"5_", 0xFFFF, 0},
        {"5__0", 0xFFFF, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseModelNumber(c.text, c.max), c.want) << c.text;
}

// Four entries give three rows because the null entry is skipped. The keys are matched without
// regard to case ("modelid" fills ModelID), and the unknown "Extra" is ignored. FWID keeps
// 0x00710243, but FWVersion clamps 0x12345 to 0xFFFF, so the two fields have different maximums.
TEST(GetModelList, RowsInOrderWithConvertedNumbers) {
    TempDir dir;
    writeText(getModelListPath(dir.path()),
              R"([{"ModelID":"0x00710243","Name":"A","Type":"Mouse_Game","FWID":"0x00710243","FWVersion":"0x0302"},
                  {"ModelID":"b","FWID":"zz","FWVersion":"0x12345","Extra":1},
                  null,
                  {"modelid":"c"}])");
    auto list = getModelList(dir.path());
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].ModelID, "0x00710243");
    EXPECT_EQ((*list)[0].Type, "Mouse_Game");
    EXPECT_EQ((*list)[0].FWID, 0x00710243u);
    EXPECT_EQ((*list)[0].FWVersion, 0x0302u);
    EXPECT_EQ((*list)[1].FWID, 0u);          // not a number: 0, the row still enters
    EXPECT_EQ((*list)[1].FWVersion, 0xFFFFu);
    EXPECT_EQ((*list)[2].ModelID, "c");
    EXPECT_EQ((*list)[2].Name, "");
}

// A wrongly typed value, a top-level object, a non-object element, truncated text or an empty file
// each fail the whole list. So does a missing file. Unlike an empty file, "[]" and "null" both
// read as an empty list.
TEST(GetModelList, UnreadableFiles) {
    const char* bad[] = {
        R"([{"ModelID":"a","FWID":1}])",  // a number where a text is expected
        R"({"ModelID":"a"})",
        "[1]",
        "[",
        "",
    };
    for (const char* text : bad) {
        TempDir dir;
        writeText(getModelListPath(dir.path()), text);
        EXPECT_FALSE(getModelList(dir.path()).has_value()) << text;
    }
    TempDir none;
    EXPECT_FALSE(getModelList(none.path()).has_value());
    for (const char* empty : {"[]", "null"}) {
        TempDir dir;
        writeText(getModelListPath(dir.path()), empty);
        auto list = getModelList(dir.path());
        ASSERT_TRUE(list.has_value()) << empty;
        EXPECT_TRUE(list->empty());
    }
}

// Fields absent from the file keep their declared defaults: DPI.FullColor and the Advance flags
// stay true unless given. LETable stays unset and SensorInfo stays null when absent. Unknown keys
// such as "Other" are ignored.
TEST(GetModelConfig, DeclaredDefaultsUnderTheFile) {
    TempDir dir;
    writeText(getModelConfigPath(dir.path(), "m"),
              R"({"LETable":[{"Name":"off","Lang":"mouse_le_1","Value":1,"Config":0}],
                  "SensorInfo":{"Name":"PAW3311","DPIs":[{"Level":1,"DPI":200,"Value":0}]},
                  "DPI":{"Levels":[1,2]},
                  "Advance":{"RippleControl":false},
                  "Other":true})");
    auto config = getModelConfig(dir.path(), "m");
    ASSERT_TRUE(config.has_value());
    ASSERT_TRUE(config->LETable.has_value());
    EXPECT_EQ(config->LETable->size(), 1u);
    ASSERT_NE(config->SensorInfo, nullptr);
    EXPECT_EQ(config->SensorInfo->Name, "PAW3311");
    EXPECT_TRUE(config->DPI.FullColor);
    EXPECT_FALSE(config->Advance.RippleControl);
    EXPECT_TRUE(config->Advance.SilentAltitude && config->Advance.UltraLowDelay &&
                config->Advance.UltraLowPower && config->Advance.MoveWakeUp);

    writeText(getModelConfigPath(dir.path(), "empty"), "{}");
    auto empty = getModelConfig(dir.path(), "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->LETable.has_value());
    EXPECT_EQ(empty->SensorInfo, nullptr);
    EXPECT_TRUE(empty->DPI.FullColor);

    // A Level of 300 fails the whole config instead of being clamped as parseModelNumber would do.
    writeText(getModelConfigPath(dir.path(), "big"),
              R"({"SensorInfo":{"DPIs":[{"Level":300}]}})");
    EXPECT_FALSE(getModelConfig(dir.path(), "big").has_value());
    EXPECT_FALSE(getModelConfig(dir.path(), "missing").has_value());
}

// A missing file, or a value of the wrong type, leaves no value. The profile's ModelID is not
// compared with the id it was read under.
TEST(GetModelKeyMapAndProfile, ReadOrNone) {
    TempDir dir;
    writeText(getModelKeyMapPath(dir.path(), "m"),
              R"([{"KeyName":"mouse_key_0","Show":"Left Click","LogicCode":0,"LocationCode":0,
                   "Position":{"Left":200,"Top":100,"Width":40,"Height":40}}])");
    auto keys = getModelKeyMap(dir.path(), "m");
    ASSERT_TRUE(keys.has_value());
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ((*keys)[0].Position.Left, 200);
    EXPECT_FALSE(getModelKeyMap(dir.path(), "other").has_value());
    writeText(getModelKeyMapPath(dir.path(), "bad"), R"([{"LogicCode":"x"}])");
    EXPECT_FALSE(getModelKeyMap(dir.path(), "bad").has_value());

    writeText(getModelProfilePath(dir.path(), "m"), R"({"ModelID":"whatever"})");
    auto profile = getModelProfile(dir.path(), "m");
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->ModelID, "whatever");
    writeText(getModelProfilePath(dir.path(), "bad"), "[]");
    EXPECT_FALSE(getModelProfile(dir.path(), "bad").has_value());
}

// The planted files make a refusal come from the id check itself, not from a missing file. An
// empty id, or an id with either kind of slash, is refused as well.
TEST(ModelData, IdsThatAreNotPlainNamesAreRefused) {
    TempDir dir;
    // A file reachable through ".." must not be read.
    writeText(dir / "resources" / "app" / "config.json", "{}");
    writeText(dir / "resources" / "app" / "data" / "keymap.json", "[]");
    for (const auto& id : {std::string(".."), std::string("a/../.."), std::string(""),
                                 std::string("a\\b")}) {
        EXPECT_FALSE(getModelConfig(dir.path(), id).has_value()) << id;
        EXPECT_FALSE(getModelKeyMap(dir.path(), id).has_value()) << id;
        EXPECT_FALSE(getModelProfile(dir.path(), id).has_value()) << id;
    }
}

}  // namespace
}  // namespace tovi::core

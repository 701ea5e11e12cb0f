/*
 * Drives matchModel and matchPairedModel over fixed model lists and checks which entry each rule
 * picks. The wired cases form a table of settings, firmware identity and receiver flag, and their
 * names show which rule wins over which: mock over fuzzy, and fuzzy and real identifier each over
 * plain identifier. The paired cases check that a mock id applies only when the type of its first
 * entry fits the requested part.
 */
#include "driver/model_match.h"

#include <gtest/gtest.h>

#include "tests/unit/manager/model_entry.h"

namespace tovi::driver {
namespace {

using testing::model;

struct WiredCase {
    const char* name;
    MatchSettings settings;
    FirmwareIdentity id;
    bool receiver;
    const char* expected;  // ModelID, "" for none
};

TEST(ModelMatch, WiredRulesInOrder) {
    const ModelList models = {
        model("0xexact", "Mouse_Game", 0x00710243, 0x0102),
        model("0xfuzzy", "Mouse_Game", 0x00710000, 0x0302),
        model("0xreal", "Mouse", 0x00550001, 0x0002),
        model("0xkb", "Keyboard", 0x00990001, 0x0001),
        model("0xkb", "Mouse", 0x00990002, 0x0001),  // a second entry with the same ModelID
    };
    // Identifier matching compares the full FWID but only the version's low byte: 0x0702 finds
    // 0xexact (0x0102), while 0x0103 finds nothing. In the fuzzy cases, 0x00710243 reaches
    // 0xfuzzy, whose FWID 0x00710000 differs only in the lower half.
    const WiredCase cases[] = {
        {"identifier", {}, {0x00710243, 0, 0x0702}, false, "0xexact"},
        {"version low byte must match", {}, {0x00710243, 0, 0x0103}, false, ""},
        {"fuzzy comes before identifier", {"", true}, {0x00710243, 0, 0x0002}, false, "0xfuzzy"},
        {"fuzzy needs the low byte too", {"", true}, {0x00710243, 0, 0x0003}, false, ""},
        {"fuzzy off ignores masked entry", {}, {0x00710001, 0, 0x0002}, false, ""},
        {"real identifier before identifier", {}, {0x00710243, 0x00550001, 0x0002}, false, "0xreal"},
        {"real identifier falls back", {}, {0x00710243, 0x00550099, 0x0102}, false, "0xexact"},
        {"mock takes any type, whatever ids", {"0xkb", false}, {0x1, 0, 0x0}, false, "0xkb"},
        {"mock wins over fuzzy", {"0xreal", true}, {0x00710243, 0, 0x0002}, false, "0xreal"},
        {"never mock for a receiver", {"0xkb", false}, {0x00710243, 0, 0x0002}, true, "0xexact"},
        {"unknown mock falls through", {"0xnone", false}, {0x00710243, 0, 0x0002}, false, "0xexact"},
        {"no model", {}, {0x12345678, 0, 0x0002}, false, ""},
    };
    for (const auto& c : cases) {
        auto m = matchModel(models, c.settings, c.id, c.receiver);
        // A null result becomes an empty string so it can be compared with the table's expected
        // value, and the case name labels any failure.
        EXPECT_EQ(m ? m->ModelID : "", c.expected) << c.name;
    }
    // First fitting entry wins: the identical second entry is never taken.
    const ModelList twins = {model("0xa", "Mouse", 7, 1), model("0xb", "Mouse", 7, 1)};
    EXPECT_EQ(matchModel(twins, {}, {7, 0, 1}, false)->ModelID, "0xa");
    // A list whose only entry is null is expected to give no match rather than fail.
    EXPECT_EQ(matchModel({nullptr}, {}, {7, 0, 1}, false), nullptr);
}

TEST(ModelMatch, PairedMockDependsOnTheFirstEntrysType) {
    const ModelList models = {
        model("0xmock", "Keyboard", 0x11, 0x01),
        model("0xmock", "Mouse_Game", 0x22, 0x01),
        model("0xm", "Mouse", 0x33, 0x01),
        model("0xgame", "Mouse_Game", 0x44, 0x01),
    };
    // Its 0x33 fits only 0xm's FWID, so when no mock applies the identifier rule lands on 0xm.
    const RFDeviceInfo mouse{0, 0x33, 0, 0x01};
    // The first 0xmock entry is a keyboard: no mock match for the mouse, and the scan does
    // not go on to the second 0xmock entry; the identifier rule then decides.
    EXPECT_EQ(matchPairedModel(models, {"0xmock", false}, mouse, PairedPart::Mouse)->ModelID, "0xm");
    // For the keyboard part the same first 0xmock entry fits, so the mock beats the identifier
    // match on 0xm.
    EXPECT_EQ(matchPairedModel(models, {"0xmock", false}, mouse, PairedPart::Keyboard)->ModelID,
              "0xmock");
    EXPECT_EQ(matchPairedModel(models, {"0xgame", false}, mouse, PairedPart::Mouse)->ModelID, "0xgame");
    EXPECT_EQ(matchPairedModel(models, {"0xm", false}, mouse, PairedPart::Mouse)->ModelID, "0xm");
    // 0xgame is a Mouse_Game, which does not fit the keyboard part, and no entry has FWID 0x99, so
    // nothing matches.
    EXPECT_EQ(matchPairedModel(models, {"0xgame", false}, {0, 0x99, 0, 1}, PairedPart::Keyboard),
              nullptr);
    // With no mock, the 0x44 in the third field is enough to reach 0xgame, although 0x99 fits no
    // entry.
    EXPECT_EQ(matchPairedModel(models, {}, {0, 0x99, 0x44, 1}, PairedPart::Mouse)->ModelID, "0xgame");
}

}  // namespace
}  // namespace tovi::driver

// Every name that becomes a path must be one plain name: anything else is refused as a failure
// of the operation's kind, and nothing inside or outside the store changes.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/macros.h"
#include "core/profiles.h"
#include "storage_fixture.h"

namespace tovi::core::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The file system takes names of up to 255 bytes; "\xC3\xA7" is one letter of two bytes.
std::string repeated(const std::string& part, std::size_t times) {
    // With the two-byte letter, 128 copies make 256 bytes, one over the limit, while 127 copies
    // plus "x" make exactly 255.
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// Every operation must refuse each of these: empty and dot names, either slash, a newline, NUL,
// DEL or tab, bytes that are not UTF-8, and names over 255 bytes. The NUL name needs the length
// argument, since a plain literal would end at the NUL.
const std::vector<std::string> kBadNames = {
    "", ".", "..", "a/b", "../keep", "..\\keep", "a\\b", "/abs", "x\ny", std::string("a\0b", 3),
    "\x7f", "\t", "caf\xE9", "\xFF", std::string(256, 'a'), repeated("\xC3\xA7", 128), std::string(300, 'm'),
    ".m~tovi-tmp-Ab3xYz",  // the shape of the writers' temporaries
};

// Places a file everywhere an escaping name might land (outside the data folder, the account
// folder, a profile, the library root, a macro) and snapshots all of root for comparison after
// every attempt.
class PathSafetyTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        spit(root / "outside" / "keep", "outside");
        spit(data / "accounts" / "0" / "keep", "account");
        // The selected map already names "p", so a refused setSelectProfile that still wrote would
        // change this file.
        spit(data / "accounts" / "0" / "profile.json", R"({"0x00010001":"p"})");
        spit(devices() / kModel / "p", R"({"Version":2,"ModelID":"0x00010001"})");
        spit(library() / "keep", "library file");
        spit(library() / "C" / "m", R"({"Version":1,"Name":"m"})");
        before = snapshot(root);
    }

    // Runs op with each bad name and checks the refusal and that nothing changed.
    void expectRefused(const char* what, const std::function<bool(const std::string&)>& refused) {
        // Both checks run for every name, and the name is printed, so an operation that writes
        // before refusing is caught for the exact input.
        for (const auto& bad : kBadNames) {
            EXPECT_TRUE(refused(bad)) << what << " with \"" << bad << "\"";
            EXPECT_EQ(snapshot(root), before) << what << " with \"" << bad << "\"";
        }
    }

    // The "invalid name" text is required as well as failure, so an operation failing for another
    // reason, such as a missing file, does not pass as a path refusal.
    static bool invalid(const Status& st) {
        return !st.ok() && st.message().find("invalid name") != std::string::npos;
    }

    Tree before;
};

TEST_F(PathSafetyTest, ProfileOperationsRefuseBadModelIDsAndNames) {
    // Calls that answer a list, bool or optional count an empty or false answer as the refusal;
    // Status calls must carry the "invalid name" text.
    expectRefused("getProfiles", [&](auto& s) { return getProfiles(ctx, s).empty(); });
    expectRefused("addProfile model", [&](auto& s) { return invalid(addProfile(ctx, s, "n")); });
    expectRefused("addProfile name", [&](auto& s) { return invalid(addProfile(ctx, kModel, s)); });
    expectRefused("delProfile model", [&](auto& s) { return invalid(delProfile(ctx, s, "keep")); });
    expectRefused("delProfile name", [&](auto& s) { return invalid(delProfile(ctx, kModel, s)); });
    expectRefused("readProfile model", [&](auto& s) { return !readProfile(ctx, s, "keep"); });
    expectRefused("readProfile name", [&](auto& s) { return !readProfile(ctx, kModel, s); });
    expectRefused("saveProfile model",
                  [&](auto& s) { return !saveProfile(ctx, s, "keep", driver::Profile{}); });
    expectRefused("saveProfile name",
                  [&](auto& s) { return !saveProfile(ctx, kModel, s, driver::Profile{}); });
    expectRefused("renameProfile model",
                  [&](auto& s) { return invalid(renameProfile(ctx, s, "keep", "x")); });
    expectRefused("renameProfile name",
                  [&](auto& s) { return invalid(renameProfile(ctx, kModel, s, "x")); });
    expectRefused("renameProfile new name",
                  [&](auto& s) { return invalid(renameProfile(ctx, kModel, "p", s)); });
    // Only the model ID is checked here, since the selected map stores the name as plain text.
    expectRefused("setSelectProfile", [&](auto& s) { return !setSelectProfile(ctx, s, "p"); });
}

TEST_F(PathSafetyTest, MacroOperationsRefuseBadCategoriesAndNames) {
    expectRefused("getMacros", [&](auto& s) { return getMacros(ctx, s).empty(); });
    expectRefused("addMacroCategory", [&](auto& s) { return invalid(addMacroCategory(ctx, s)); });
    expectRefused("delMacroCategory", [&](auto& s) { return invalid(delMacroCategory(ctx, s)); });
    expectRefused("addMacro category", [&](auto& s) { return invalid(addMacro(ctx, s, "n")); });
    expectRefused("addMacro name", [&](auto& s) { return invalid(addMacro(ctx, "C", s)); });
    // "keep" exists at the library root, so a category such as "." or "" that slipped through
    // would reach a real file.
    expectRefused("delMacro category", [&](auto& s) { return invalid(delMacro(ctx, s, "keep")); });
    expectRefused("delMacro name", [&](auto& s) { return invalid(delMacro(ctx, "C", s)); });
    expectRefused("readMacro category", [&](auto& s) { return !readMacro(ctx, s, "keep"); });
    expectRefused("readMacro name", [&](auto& s) { return !readMacro(ctx, "C", s); });
    expectRefused("saveMacro category",
                  [&](auto& s) { return invalid(saveMacro(ctx, s, "keep", driver::Macrofile{})); });
    expectRefused("saveMacro name",
                  [&](auto& s) { return invalid(saveMacro(ctx, "C", s, driver::Macrofile{})); });
    expectRefused("renameMacro category",
                  [&](auto& s) { return invalid(renameMacro(ctx, s, "keep", "x")); });
    expectRefused("renameMacro name",
                  [&](auto& s) { return invalid(renameMacro(ctx, "C", s, "x")); });
    expectRefused("renameMacro new name",
                  [&](auto& s) { return invalid(renameMacro(ctx, "C", "m", s)); });
}

// An empty name gets a fixed text; other names are quoted, with a control byte shown escaped, as
// "\x0a" for the newline.
TEST_F(PathSafetyTest, RefusalTextsNameTheProblemReadably) {
    EXPECT_EQ(addMacroCategory(ctx, "").message(), "invalid name: the name is empty");
    EXPECT_THAT(addMacroCategory(ctx, "a\nb").message(), HasSubstr("\"a\\x0ab\""));
    EXPECT_THAT(addMacroCategory(ctx, "..").message(), HasSubstr("\"..\""));
    // Short enough for a notice: the limit, neither the name nor a path.
    const std::string tooLong = "invalid name: longer than the file system takes (255 bytes as UTF-8)";
    // The same fixed text serves the 300-byte macro and the 256-byte new profile name, so the
    // limit is counted in bytes.
    EXPECT_EQ(addMacro(ctx, "C", std::string(300, 'm')).message(), tooLong);
    EXPECT_EQ(renameProfile(ctx, kModel, "p", repeated("\xC3\xA7", 128)).message(), tooLong);
    EXPECT_THAT(addMacro(ctx, "C", ".m~tovi-tmp-Ab3xYz").message(), HasSubstr("temporary files"));
}

// The refusal of a long name is the user's to read: it comes in the current language, as the
// texts for a name that exists do; a front end whose language file lacks it gives the English.
TEST_F(PathSafetyTest, TheLongNameRefusalComesInTheCurrentLanguage) {
    // This language file holds the macro "exists" text and the long-name text; turkish reads it
    // from the data folder given to it.
    const fs::path lang = data / "resources" / "app" / "res" / "lang";
    spit(lang / "ovixui_tr.ovixl", "mm_model_amn_exists = Makro var\nname_too_long = Ad \xC3\xA7ok uzun\n");
    const StoreContext turkish{data, "tr"};
    const std::string longName(300, 'm');
    EXPECT_EQ(addMacro(turkish, "C", longName).message(), "Ad \xC3\xA7ok uzun");
    EXPECT_EQ(addMacroCategory(turkish, longName).message(), "Ad \xC3\xA7ok uzun");
    EXPECT_EQ(renameProfile(turkish, kModel, "p", longName).message(), "Ad \xC3\xA7ok uzun");
    // The picked file name is 252 + 4 = 256 bytes, so exports apply the same limit to the last
    // part of the path.
    EXPECT_EQ(exportMacro(turkish, "m", driver::Macrofile{}, (root / "outside" / (std::string(252, 'e') + ".kmf")).string())
                  .message(),
              "Ad \xC3\xA7ok uzun");
    // ctx keeps the default language and still gets the English text.
    EXPECT_EQ(addMacro(ctx, "C", longName).message(),
              "invalid name: longer than the file system takes (255 bytes as UTF-8)");
    // Rewritten without name_too_long, the file takes effect at once and the Turkish request falls
    // back to the English text.
    spit(lang / "ovixui_tr.ovixl", "mm_model_amn_exists = Makro var\n");
    EXPECT_EQ(addMacro(turkish, "C", longName).message(),
              "invalid name: longer than the file system takes (255 bytes as UTF-8)");
}

// Each name below must be accepted: dots that are not "." or "..", a leading space, a hyphen,
// two-byte letters, exactly 255 bytes, and temporary-like shapes that differ from the writers'
// own, even by one "_". Each is made a category and a macro, read back, then its category is
// deleted, so the tree must end as snapshotted.
TEST_F(PathSafetyTest, NamesThatMerelyLookOddAreFine) {
    for (const std::string& name : {std::string("..."), std::string("a.b"), std::string(" lead"), std::string("..x"),
                                    std::string("\xC3\xA7ok g\xC3\xBCzel"), std::string("-"),
                                    std::string(".m.tmp-abc123"), std::string(255, 'x'),
                                    std::string("m~tovi-tmp-Ab3xYz"), std::string(".m~tovi-tmp-Ab3x_z"),
                                    repeated("\xC3\xA7", 127) + "x"}) {
        ASSERT_TRUE(addMacroCategory(ctx, name).ok()) << name;
        ASSERT_TRUE(addMacro(ctx, name, name).ok()) << name;
        EXPECT_TRUE(readMacro(ctx, name, name)) << name;
        ASSERT_TRUE(delMacroCategory(ctx, name).ok()) << name;
    }
    EXPECT_EQ(snapshot(root), before);
    // The selected-profile map takes any text as a value; only the model ID becomes a path.
    EXPECT_TRUE(setSelectProfile(ctx, kModel, "../not/a/path"));
    EXPECT_EQ(getSelectProfile(ctx, kModel), "../not/a/path");
    EXPECT_THAT(getProfiles(ctx, "missing-model"), IsEmpty());
}

}  // namespace
}  // namespace tovi::core::testing

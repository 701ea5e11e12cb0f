// Filling the stored steps of bound macros into a profile before it goes to a device.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "core/macros.h"
#include "core/profiles.h"
#include "storage_fixture.h"

namespace tovi::core::testing {
namespace {

using driver::KeyDefine;
using driver::MacroContent;
using driver::MacroDefine;
using driver::Macrofile;
using driver::Profile;

// Type "2" and Cycles "7" differ from the stored macro's "0" and "1", so the test can see that
// only Content is taken from the library.
KeyDefine macroKey(std::string value, std::string category, std::string name,
                   std::vector<MacroContent> content) {
    KeyDefine key;
    key.Value = std::move(value);
    key.Macro = std::make_shared<MacroDefine>();
    key.Macro->Category = std::move(category);
    key.Macro->Name = std::move(name);
    key.Macro->Type = "2";
    key.Macro->Cycles = "7";
    key.Macro->Content = std::move(content);
    return key;
}

// The page steps and stored steps differ in count and kind, so the output shows which source a key
// got.
const std::vector<MacroContent> kPageSteps = {{"KeyDown", "", "KeyQ", ""}};
const std::vector<MacroContent> kStoredSteps = {
    {"MouseDown", "", "0", ""}, {"Delay", "", "40", ""}, {"MouseUp", "", "0", ""}};

TEST_F(StoreTest, ProcessProfileMacrosBindsStoredStepsOnly) {
    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    ASSERT_TRUE(addMacro(ctx, "C", "m").ok());
    Macrofile stored;
    stored.Type = "0";
    stored.Cycles = "1";
    stored.Content = kStoredSteps;
    ASSERT_TRUE(saveMacro(ctx, "C", "m", stored).ok());
    // Truncated JSON, so this macro exists but cannot decode.
    spit(library() / "C" / "broken", "{\"Content\":");
    // A readable macro outside the library, which only a name with ".." could reach.
    spit(data / "accounts" / "0" / "outside", slurp(library() / "C" / "m"));

    struct Case {
        const char* what;
        KeyDefine key;
        bool filled;
    };
    // Only the first case is filled. The rest keep page steps: missing or broken files, missing or
    // empty category and name, a path through "..", another function value, and "0X8000", which
    // shows the value is matched case-sensitively.
    std::vector<Case> cases = {
        {"bound stored macro", macroKey("0x8000", "C", "m", kPageSteps), true},
        {"missing macro", macroKey("0x8000", "C", "gone", kPageSteps), false},
        {"broken macro file", macroKey("0x8000", "C", "broken", kPageSteps), false},
        {"missing category", macroKey("0x8000", "X", "m", kPageSteps), false},
        {"empty category", macroKey("0x8000", "", "m", kPageSteps), false},
        {"empty name", macroKey("0x8000", "C", "", kPageSteps), false},
        {"name reaching out", macroKey("0x8000", "..", "outside", kPageSteps), false},
        {"other function", macroKey("0x8001", "C", "m", kPageSteps), false},
        {"upper-case hex", macroKey("0X8000", "C", "m", kPageSteps), false},
    };
    Profile profile;
    profile.Name = "p";
    profile.KeySet.emplace();
    for (const auto& c : cases) profile.KeySet->push_back(std::vector<KeyDefine>{c.key});
    // A key with the macro value but no Macro, and a null key list, must both pass through as they
    // are.
    KeyDefine noMacro;
    noMacro.Value = "0x8000";
    profile.KeySet->push_back(std::vector<KeyDefine>{noMacro});
    profile.KeySet->push_back(std::nullopt);
    // Encoded now, so the comparison after the call proves the input profile was not modified.
    const std::string original = json::encode(profile);
    const auto before = snapshot(root);

    const Profile out = processProfileMacros(ctx, profile);

    // The caller's profile and the library are untouched.
    EXPECT_EQ(json::encode(profile), original);
    EXPECT_EQ(snapshot(root), before);
    // Every entry stays in place and in order, the two extras at the end.
    ASSERT_EQ(out.KeySet->size(), cases.size() + 2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const KeyDefine& key = (*out.KeySet)[i]->at(0);
        ASSERT_TRUE(key.Macro) << cases[i].what;
        // Type and Cycles stay the page's even where Content was filled.
        EXPECT_EQ(key.Macro->Type, "2") << cases[i].what;
        EXPECT_EQ(key.Macro->Cycles, "7") << cases[i].what;
        EXPECT_EQ(json::encode(key.Macro->Content),
                  json::encode(cases[i].filled ? kStoredSteps : kPageSteps))
            << cases[i].what;
    }
    EXPECT_FALSE((*out.KeySet)[cases.size()]->at(0).Macro);
    EXPECT_FALSE((*out.KeySet)[cases.size() + 1].has_value());
    EXPECT_EQ(out.Name, "p");
}

TEST_F(StoreTest, ProcessProfileMacrosTakesAStoredNullContent) {
    // A macro that was added but never saved has no steps: the key is sent with none.
    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    ASSERT_TRUE(addMacro(ctx, "C", "empty").ok());
    Profile profile;
    profile.KeySet.emplace();
    profile.KeySet->push_back(std::vector<KeyDefine>{macroKey("0x8000", "C", "empty", kPageSteps)});
    const Profile out = processProfileMacros(ctx, profile);
    // The stored null replaces the page steps instead of leaving them.
    EXPECT_FALSE((*out.KeySet)[0]->at(0).Macro->Content.has_value());
}

}  // namespace
}  // namespace tovi::core::testing

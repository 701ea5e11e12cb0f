// What the listings show of the names they find on disk: only names that every request takes
// back, and nothing of the user's is removed by looking.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/macros.h"
#include "core/profiles.h"
#include "storage_fixture.h"

namespace tovi::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kModel = "0x00010001";
constexpr const char* kMacro = R"({"Version":1,"Name":"m"})";

// A name a page cannot send back as the same bytes (not UTF-8, or holding a control character)
// is left out of the listings; the entry itself stays as it is.
TEST_F(StoreTest, NamesThePagesCannotSendBackAreNotListed) {
    const std::vector<std::string> unusable = {"caf\xE9", "cat\xFF", "\xC3", "a\x01" "b", "tab\there"};
    for (const auto& name : unusable) {
        spit(library() / "C" / name, kMacro);
        fs::create_directories(library() / name);
        spit(devices() / kModel / name, R"({"Version":2})");
    }
    spit(library() / "C" / "café", kMacro);
    fs::create_directories(library() / "Oyunlar");
    spit(devices() / kModel / "p", R"({"Version":2})");
    const Tree before = snapshot(root);

    EXPECT_THAT(getMacroCategorys(ctx), ElementsAre("C", "Oyunlar"));
    EXPECT_THAT(getMacros(ctx, "C"), ElementsAre("café"));
    EXPECT_THAT(getProfiles(ctx, kModel), ElementsAre("p"));
    EXPECT_EQ(snapshot(root), before);

    // Every name listed takes every request.
    ASSERT_TRUE(readMacro(ctx, "C", "café"));
    ASSERT_TRUE(renameMacro(ctx, "C", "café", "kafe").ok());
    ASSERT_TRUE(delMacro(ctx, "C", "kafe").ok());
    ASSERT_TRUE(delProfile(ctx, kModel, "p").ok());

    // Removing the category they lie in removes them with it.
    ASSERT_TRUE(delMacroCategory(ctx, "C").ok());
    EXPECT_FALSE(fs::exists(library() / "C"));
}

// Files whose names look like the temporaries of earlier versions (".<name>.tmp-XXXXXX") are the
// user's as far as anyone can tell: listed, usable, and never removed by a listing.
TEST_F(StoreTest, AUserFileWithATemporaryLookingNameSurvivesListings) {
    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    spit(library() / "C" / ".m.tmp-Ab3xYz", kMacro);
    ASSERT_TRUE(addMacro(ctx, "C", ".n.tmp-abc123").ok());
    spit(devices() / kModel / ".p.tmp-Qq0000", R"({"Version":2})");

    for (int i = 0; i < 2; ++i) {
        EXPECT_THAT(getMacros(ctx, "C"), ElementsAre(".m.tmp-Ab3xYz", ".n.tmp-abc123"));
        EXPECT_THAT(getProfiles(ctx, kModel), ElementsAre(".p.tmp-Qq0000"));
    }
    ASSERT_TRUE(addMacro(ctx, "C", "m").ok());
    ASSERT_TRUE(saveMacro(ctx, "C", "m", driver::Macrofile{}).ok());  // a save clears only its own
    EXPECT_EQ(slurp(library() / "C" / ".m.tmp-Ab3xYz"), kMacro);
    EXPECT_TRUE(readMacro(ctx, "C", ".m.tmp-Ab3xYz"));
    EXPECT_TRUE(delMacro(ctx, "C", ".m.tmp-Ab3xYz").ok());
    EXPECT_THAT(getMacros(ctx, "C"), ElementsAre(".n.tmp-abc123", "m"));
}

}  // namespace
}  // namespace tovi::core::testing

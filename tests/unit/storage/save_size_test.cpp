// A save takes exactly what a read takes: the largest file that reads is the largest a save
// writes, and a larger one is refused with a message, leaving the stored file as it was.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "core/macros.h"
#include "core/profiles.h"
#include "core/storage_files.h"
#include "storage_fixture.h"

namespace tovi::core::testing {
namespace {

using driver::MacroContent;
using driver::Macrofile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A macro of `name` whose stored file is exactly `bytes` long.
Macrofile macroOfSize(const std::string& name, std::size_t bytes) {
    Macrofile m;
    m.Version = kMacroVersion;
    m.Name = name;
    m.Content = std::vector<MacroContent>{{"KeyDown", "", "0x2004", ""}};
    const std::size_t bare = json::encode(m).size();
    (*m.Content)[0].Name.assign(bytes - bare, 'x');
    return m;
}

TEST_F(StoreTest, AMacroLargerThanAReadTakesIsRefusedAndTheStoredOneKept) {
    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    ASSERT_TRUE(addMacro(ctx, "C", "m").ok());
    ASSERT_TRUE(saveMacro(ctx, "C", "m", macroOfSize("m", 1000)).ok());
    const std::string stored = slurp(library() / "C" / "m");

    Macrofile big;
    big.Content = std::vector<MacroContent>(100000, {"KeyDown", "A", "0x2004", "key_a"});
    ASSERT_GT(json::encode(big).size(), 5u << 20);
    const Status refused = saveMacro(ctx, "C", "m", big);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.message(), HasSubstr("too large"));
    EXPECT_EQ(slurp(library() / "C" / "m"), stored);
    EXPECT_TRUE(readMacro(ctx, "C", "m"));
    EXPECT_THAT(getMacros(ctx, "C"), ElementsAre("m"));

    // The limit is the read's, to the byte.
    ASSERT_TRUE(saveMacro(ctx, "C", "m", macroOfSize("m", kMaxStoreFileSize)).ok());
    EXPECT_EQ(fs::file_size(library() / "C" / "m"), kMaxStoreFileSize);
    EXPECT_TRUE(readMacro(ctx, "C", "m"));
    EXPECT_FALSE(saveMacro(ctx, "C", "m", macroOfSize("m", kMaxStoreFileSize + 1)).ok());
    EXPECT_EQ(fs::file_size(library() / "C" / "m"), kMaxStoreFileSize);
}

TEST_F(StoreTest, EveryWriterOfProfilesAndMacrosRefusesWhatNoReadWouldTake) {
    const Macrofile big = macroOfSize("x", kMaxStoreFileSize + 1);
    driver::Profile bigProfile;
    bigProfile.Name.assign(kMaxStoreFileSize, 'p');
    const fs::path picked = root / "picked";

    EXPECT_FALSE(saveProfile(ctx, kModel, "p", bigProfile));
    EXPECT_FALSE(fs::exists(devices() / kModel / "p"));
    EXPECT_FALSE(exportProfile(ctx, kModel, "p", bigProfile, picked.string()));
    EXPECT_THAT(exportMacro(ctx, "x", big, picked.string()).message(), HasSubstr("too large"));
    EXPECT_FALSE(fs::exists(picked));

    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    // A rename writes the file anew: one that would come out larger than a read takes stays.
    // ("<" is written as six bytes, so a file another program wrote can grow.)
    spit(library() / "C" / "old", R"({"Version":1,"Name":"old","Content":[{"Type":"KeyDown","Name":")" +
                                      std::string(3u << 20, '<') + R"(","Code":"0x2004","Lang":""}]})");
    ASSERT_TRUE(readMacro(ctx, "C", "old"));
    EXPECT_THAT(renameMacro(ctx, "C", "old", "new").message(), HasSubstr("too large"));
    EXPECT_THAT(getMacros(ctx, "C"), ElementsAre("old"));
}

}  // namespace
}  // namespace tovi::core::testing

// The macro library against a real temporary data folder.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/json.h"
#include "core/macros.h"
#include "core/storage_files.h"
#include "storage_fixture.h"

namespace tovi::core::testing {
namespace {

using driver::MacroContent;
using driver::Macrofile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The Version of 5 and Name "Other" differ from what storage writes, so tests can see saves and
// exports replace them, while Type "0", Cycles "3" and the three steps should come through
// unchanged.
Macrofile sampleMacro() {
    Macrofile m;
    m.Version = 5;
    m.Name = "Other";
    m.Type = "0";
    m.Cycles = "3";
    m.Content = std::vector<MacroContent>{{"KeyDown", "A", "KeyA", ""}, {"Delay", "", "20", ""},
                                          {"KeyUp", "A", "KeyA", ""}};
    return m;
}

// The library folder appears only with the first category: listing before that answers nothing and
// creates no folder. Both the library and the category get mode 0755.
TEST_F(StoreTest, FreshLibraryAndFirstCategory) {
    EXPECT_THAT(getMacroCategorys(ctx), IsEmpty());
    EXPECT_FALSE(fs::exists(library()));
    ASSERT_TRUE(addMacroCategory(ctx, "Games").ok());
    EXPECT_TRUE(fs::is_directory(library() / "Games"));
    EXPECT_EQ(modeOf(library()), 0755u);
    EXPECT_EQ(modeOf(library() / "Games"), 0755u);
    EXPECT_THAT(getMacroCategorys(ctx), ElementsAre("Games"));
    EXPECT_THAT(getMacros(ctx, "Games"), IsEmpty());
}

// A name is taken whether a folder or a plain file holds it, and the refusal leaves the file's
// contents alone. Switching ctx.language to "tr" switches the message to that language's text.
TEST_F(StoreTest, AddMacroCategoryRefusesATakenName) {
    fs::create_directories(library() / "Folder");
    spit(library() / "File", "x");
    EXPECT_EQ(addMacroCategory(ctx, "Folder").message(), "Category taken");
    ctx.language = "tr";
    EXPECT_EQ(addMacroCategory(ctx, "File").message(), "Kategori var");
    EXPECT_EQ(slurp(library() / "File"), "x");
    // Files lying in the library are not categories.
    EXPECT_THAT(getMacroCategorys(ctx), ElementsAre("Folder"));
}

// addMacro writes a placeholder with Version 1, the requested Name, empty Type and Cycles, null
// Content and mode 0644. A second add after a save must fail without truncating the file, which
// the byte comparison with the saved text proves.
TEST_F(StoreTest, AddMacroWritesANewMacroOnce) {
    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    ASSERT_TRUE(addMacro(ctx, "C", "m").ok());
    const auto file = library() / "C" / "m";
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_EQ(slurp(file), R"({"Version":1,"Name":"m","Type":"","Cycles":"","Content":null})");

    ASSERT_TRUE(saveMacro(ctx, "C", "m", sampleMacro()).ok());
    const std::string saved = slurp(file);
    EXPECT_EQ(addMacro(ctx, "C", "m").message(), "Macro taken");
    EXPECT_EQ(slurp(file), saved);
}

// With no category folder the add fails with the system's "No such file" text and not even the
// library folder is created, so addMacro never makes missing parent folders.
TEST_F(StoreTest, AddMacroInAMissingCategoryCreatesNothing) {
    const Status st = addMacro(ctx, "Nowhere", "m");
    EXPECT_FALSE(st.ok());
    EXPECT_THAT(st.message(), HasSubstr("No such file"));
    EXPECT_FALSE(fs::exists(library()));
}

// The snapshot comparison shows a save to a name never added creates nothing anywhere under root.
// After an add, the stored file has Version 1 and Name "m" from the request even though the sample
// carried 5 and "Other", while Type, Cycles and the three steps are kept.
TEST_F(StoreTest, SaveMacroOnlyOverAnAddedMacroAndForcesVersionAndName) {
    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    const auto before = snapshot(root);
    const Status never = saveMacro(ctx, "C", "never", sampleMacro());
    EXPECT_FALSE(never.ok());
    EXPECT_THAT(never.message(), HasSubstr("No such file"));
    EXPECT_EQ(snapshot(root), before);

    ASSERT_TRUE(addMacro(ctx, "C", "m").ok());
    ASSERT_TRUE(saveMacro(ctx, "C", "m", sampleMacro()).ok());
    const Macrofile stored = decodeFile<Macrofile>(library() / "C" / "m");
    EXPECT_EQ(stored.Version, 1u);
    EXPECT_EQ(stored.Name, "m");
    EXPECT_EQ(stored.Type, "0");
    EXPECT_EQ(stored.Cycles, "3");
    ASSERT_TRUE(stored.Content);
    EXPECT_EQ(stored.Content->size(), 3u);
    auto read = readMacro(ctx, "C", "m");
    ASSERT_TRUE(read);
    // The decoded answer re-encodes to exactly the stored bytes, so a read drops nothing the
    // encoder writes.
    EXPECT_EQ(json::encode(*read), slurp(library() / "C" / "m"));
}

// Version 9 is accepted, so readMacro does not check it. Each broken text must answer nothing and
// leave the file byte for byte as written, so a failed read neither repairs nor deletes.
TEST_F(StoreTest, ReadMacroIgnoresVersionAndRefusesBrokenFiles) {
    spit(library() / "C" / "v9", R"({"Version":9,"Name":"x","Content":[]})");
    auto v9 = readMacro(ctx, "C", "v9");
    ASSERT_TRUE(v9);
    EXPECT_EQ(v9->Version, 9u);
    EXPECT_FALSE(readMacro(ctx, "C", "missing"));
    for (const std::string text : {"", "{", "null", "\"m\"", R"({"Content":{}})",
                                   R"({"Content":[{"Type":1}]})", R"({"Version":4294967296})"}) {
        spit(library() / "C" / "bad", text);
        EXPECT_FALSE(readMacro(ctx, "C", "bad")) << text;
        EXPECT_EQ(slurp(library() / "C" / "bad"), text);
    }
}

// Export writes any picked path with mode 0644 and the given name; the import answers Name "A"
// with Version 1.
TEST_F(StoreTest, ExportAndImportMacro) {
    const auto picked = root / "out.kmf";
    ASSERT_TRUE(exportMacro(ctx, "A", sampleMacro(), picked.string()).ok());
    EXPECT_EQ(modeOf(picked), 0644u);
    EXPECT_EQ(decodeFile<Macrofile>(picked).Name, "A");
    auto imported = importMacro(ctx, picked.string());
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->Name, "A");
    EXPECT_EQ(imported->Version, 1u);

    // Nothing is stored by an import.
    EXPECT_FALSE(fs::exists(library()));

    // Each text is written to the same file and must be refused: of the versions tried, only 1
    // passes, and the last text is one byte over kMaxStoreFileSize, so the size limit is enforced.
    // Failure output shows at most 40 characters.
    for (const std::string& text : std::vector<std::string>{R"({"Version":2,"Name":"A"})", R"({"Name":"A"})", "kmf", "[]",
          std::string(kMaxStoreFileSize + 1, ' ')}) {
        spit(root / "in.kmf", text);
        EXPECT_FALSE(importMacro(ctx, (root / "in.kmf").string())) << text.substr(0, 40);
    }
    EXPECT_FALSE(importMacro(ctx, (root / "none.kmf").string()));
    // A named pipe is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((root / "pipe.kmf").c_str(), 0644), 0);
    EXPECT_FALSE(importMacro(ctx, (root / "pipe.kmf").string()));
    // /dev/zero never reaches end of file, so it must be refused like the pipe; an empty path is
    // refused as well.
    EXPECT_FALSE(importMacro(ctx, "/dev/zero"));
    EXPECT_FALSE(importMacro(ctx, ""));

    // A missing folder is not created for the export, and a read-only target keeps "keep", so the
    // export does not get round the file's permissions.
    const Status noFolder = exportMacro(ctx, "A", sampleMacro(), (root / "no/x.kmf").string());
    EXPECT_FALSE(noFolder.ok());
    EXPECT_FALSE(fs::exists(root / "no"));
    spit(root / "ro.kmf", "keep");
    fs::permissions(root / "ro.kmf", fs::perms::owner_read);
    EXPECT_FALSE(exportMacro(ctx, "A", sampleMacro(), (root / "ro.kmf").string()).ok());
    EXPECT_EQ(slurp(root / "ro.kmf"), "keep");
}

// Besides a saved "a" and an added "b", "broken" holds text that cannot decode.
TEST_F(StoreTest, RenameMacro) {
    ASSERT_TRUE(addMacroCategory(ctx, "C").ok());
    ASSERT_TRUE(addMacro(ctx, "C", "a").ok());
    ASSERT_TRUE(saveMacro(ctx, "C", "a", sampleMacro()).ok());
    ASSERT_TRUE(addMacro(ctx, "C", "b").ok());
    spit(library() / "C" / "broken", "{");
    const auto before = snapshot(root);

    // Renaming to the same name counts as taken. The refusal for "broken" shows a rename decodes
    // its source before moving it, and the snapshot shows none of these refusals changes anything.
    EXPECT_EQ(renameMacro(ctx, "C", "a", "a").message(), "Macro taken");
    EXPECT_EQ(renameMacro(ctx, "C", "a", "b").message(), "Macro taken");
    EXPECT_THAT(renameMacro(ctx, "C", "zz", "c").message(), HasSubstr("No such file"));
    EXPECT_FALSE(renameMacro(ctx, "C", "broken", "c").ok());
    EXPECT_EQ(snapshot(root), before);

    // The moved file is rewritten: Name becomes "c", Version 1, the three steps kept.
    ASSERT_TRUE(renameMacro(ctx, "C", "a", "c").ok());
    EXPECT_THAT(getMacros(ctx, "C"), ElementsAre("b", "broken", "c"));
    const Macrofile moved = decodeFile<Macrofile>(library() / "C" / "c");
    EXPECT_EQ(moved.Name, "c");
    EXPECT_EQ(moved.Version, 1u);
    ASSERT_TRUE(moved.Content);
    EXPECT_EQ(moved.Content->size(), 3u);
}

// A missing category lists as empty instead of failing; the subfolder is skipped, and "Z" comes
// before "z" because bytes are compared (0x5A < 0x7A).
TEST_F(StoreTest, GetMacrosListsFilesInByteOrder) {
    EXPECT_THAT(getMacros(ctx, "None"), IsEmpty());
    spit(library() / "C" / "z", "{}");
    spit(library() / "C" / "Z", "{}");
    fs::create_directories(library() / "C" / "sub");
    EXPECT_THAT(getMacros(ctx, "C"), ElementsAre("Z", "z"));
}

// A category is deleted even though it still holds "b", and the same-named macro in "D" is
// untouched; a second delete of either kind fails with "No such file".
TEST_F(StoreTest, DeleteMacrosAndCategories) {
    spit(library() / "C" / "a", "{}");
    spit(library() / "C" / "b", "{}");
    spit(library() / "D" / "a", "{}");
    ASSERT_TRUE(delMacro(ctx, "C", "a").ok());
    EXPECT_THAT(getMacros(ctx, "C"), ElementsAre("b"));
    EXPECT_THAT(delMacro(ctx, "C", "a").message(), HasSubstr("No such file"));

    ASSERT_TRUE(delMacroCategory(ctx, "C").ok());
    EXPECT_FALSE(fs::exists(library() / "C"));
    EXPECT_THAT(getMacroCategorys(ctx), ElementsAre("D"));
    EXPECT_THAT(delMacroCategory(ctx, "C").message(), HasSubstr("No such file"));
}

// The category is a link to a folder outside the library, so a delete that followed the link would
// erase "precious"; only the link may go.
TEST_F(StoreTest, DeletingALinkedCategoryRemovesOnlyTheLink) {
    spit(root / "elsewhere" / "precious", "keep");
    fs::create_directories(library());
    fs::create_directory_symlink(root / "elsewhere", library() / "Linked");
    ASSERT_TRUE(delMacroCategory(ctx, "Linked").ok());
    EXPECT_FALSE(fs::exists(library() / "Linked"));
    EXPECT_EQ(slurp(root / "elsewhere" / "precious"), "keep");
}

}  // namespace
}  // namespace tovi::core::testing

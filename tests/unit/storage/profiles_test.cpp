// Key profiles and the selected-profile file against a real temporary data folder.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "core/profiles.h"
#include "core/storage_files.h"
#include "storage_fixture.h"

namespace tovi::core::testing {
namespace {

using driver::KeyDefine;
using driver::Profile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Version 7 and a foreign ModelID show what a save forces; KeySet holds one key list and one null,
// so tests can check the null survives.
Profile sampleProfile() {
    Profile p;
    p.Version = 7;
    p.ModelID = "0x99999999";
    p.Name = "Mine";
    p.LinkApps = std::vector<std::string>{"/usr/bin/game"};
    KeyDefine key;
    key.Index = 3;
    key.Value = "0x0102";
    p.KeySet = std::vector<json::List<KeyDefine>>{std::vector<KeyDefine>{key}, std::nullopt};
    p.LEDEffect.Brightness = 9;
    return p;
}

// A first add creates the model folder (0755) and a 0644 file with Version 2, the requested model
// ID, an empty Name and null lists. rfind at position 0 checks only the prefix, leaving
// LEDEffect's fields unchecked.
TEST_F(StoreTest, AddProfileCreatesFolderAndEmptyProfileThenRefusesTheSameName) {
    ASSERT_TRUE(addProfile(ctx, kModel, "work").ok());
    const auto file = devices() / kModel / "work";
    EXPECT_EQ(modeOf(devices() / kModel), 0755u);
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_EQ(slurp(file).rfind(R"({"Version":2,"ModelID":"0x00010001","Name":"","LinkApps":null,)"
                                R"("KeySet":null,"DPIs":null,"LEDEffect":{)", 0),
              0u)
        << slurp(file);

    // "kept" replaces the contents, so a second add that rewrote the file would be caught.
    spit(file, "kept");
    const Status again = addProfile(ctx, kModel, "work");
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.message(), "Profile taken");
    ctx.language = "tr";
    EXPECT_EQ(addProfile(ctx, kModel, "work").message(), "Profil var");
    EXPECT_EQ(slurp(file), "kept");
}

// Without a language file the text is "Profile taken". With an English file lacking the key the
// message is empty: unlike the long-name text, this one has no English fallback.
TEST_F(StoreTest, NameExistsTextIsEmptyWhenTheLanguageLacksTheKey) {
    // The shipped language files have no text for a taken profile name.
    spit(data / "resources/app/res/lang/ovixui_en.ovixl", "mm_model_amn_exists = Macro taken\n");
    ASSERT_TRUE(addProfile(ctx, kModel, "a").ok());
    const Status again = addProfile(ctx, kModel, "a");
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.message(), "");
}

// Any file name works. Version becomes 2 and ModelID the request's, but Name is kept from the
// body, and the null KeySet entry survives the round trip.
TEST_F(StoreTest, SaveProfileForcesVersionAndModelButKeepsName) {
    ASSERT_TRUE(saveProfile(ctx, kModel, "profile.kpf", sampleProfile()));
    const auto file = devices() / kModel / "profile.kpf";
    EXPECT_EQ(modeOf(file), 0644u);
    Profile stored = decodeFile<Profile>(file);
    EXPECT_EQ(stored.Version, 2u);
    EXPECT_EQ(stored.ModelID, kModel);
    EXPECT_EQ(stored.Name, "Mine");
    ASSERT_TRUE(stored.KeySet && stored.KeySet->size() == 2);
    EXPECT_EQ((*stored.KeySet)[0]->at(0).Value, "0x0102");
    EXPECT_FALSE((*stored.KeySet)[1].has_value());
    EXPECT_EQ(stored.LEDEffect.Brightness, 9);

    // Overwrites whatever was there; a page that sends no name stores an empty one.
    ASSERT_TRUE(saveProfile(ctx, kModel, "profile.kpf", Profile{}));
    EXPECT_EQ(decodeFile<Profile>(file).Name, "");
    auto read = readProfile(ctx, kModel, "profile.kpf");
    ASSERT_TRUE(read);
    EXPECT_EQ(json::encode(*read), slurp(file));
}

// The save fails where write permission is missing and leaves "old" in place.
TEST_F(StoreTest, SaveProfileOverAReadOnlyFileFailsAndKeepsIt) {
    const auto file = devices() / kModel / "profile.kpf";
    spit(file, "old");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(saveProfile(ctx, kModel, "profile.kpf", sampleProfile()));
    EXPECT_EQ(slurp(file), "old");
}

// The lower-case "version" key is still read as Version 1 and unknown fields are ignored, but
// wrong types, a negative version, trailing text or oversize refuse the whole file.
TEST_F(StoreTest, ReadProfileAnswersWhatDecodesAndNothingForBrokenFiles) {
    spit(devices() / kModel / "old", R"({"version":1,"ModelID":"0x5","Name":"x","Unknown":[1]})");
    auto old = readProfile(ctx, kModel, "old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->Version, 1u);
    EXPECT_EQ(old->ModelID, "0x5");

    EXPECT_FALSE(readProfile(ctx, kModel, "missing"));
    const std::vector<std::string> broken = {
        "",   "{", "null", "[]", R"({"Version":"2"})", R"({"Version":-1})",
        R"({"KeySet":[[{"Index":1,"Macro":{"Content":7}}]]})", R"({"Version":2} trailing)",
        std::string(kMaxStoreFileSize + 1, ' '),
    };
    for (const auto& text : broken) {
        const auto file = devices() / kModel / "bad";
        spit(file, text);
        EXPECT_FALSE(readProfile(ctx, kModel, "bad")) << text.substr(0, 60);
        // A failed read leaves the file exactly as written.
        EXPECT_EQ(slurp(file), text);
    }
}

// The export name "ignored" is not used: the file keeps "Mine", and ModelID becomes kModel though
// the sample carried another. The import answers the file's exact bytes.
TEST_F(StoreTest, ImportProfileChecksVersionAndModel) {
    const auto picked = root / "picked" / "mine.kpf";
    fs::create_directories(picked.parent_path());
    ASSERT_TRUE(exportProfile(ctx, kModel, "ignored", sampleProfile(), picked.string()));
    EXPECT_EQ(modeOf(picked), 0644u);

    auto same = importProfile(ctx, kModel, picked.string());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->Name, "Mine");
    EXPECT_EQ(same->ModelID, kModel);
    EXPECT_EQ(json::encode(*same), slurp(picked));

    const auto before = snapshot(root);
    struct Case {
        const char* what;
        std::string content;
        std::string modelID;
    };
    // Import refuses a model ID that differs even in letter case, any version but 2, and the
    // decode failures reading refuses.
    const std::vector<Case> refused = {
        {"another model's profile", slurp(picked), "0x00010002"},
        {"model ID in another case", R"({"Version":2,"ModelID":"0X00010001"})", kModel},
        {"version 1", R"({"Version":1,"ModelID":"0x00010001"})", kModel},
        {"no version", R"({"ModelID":"0x00010001"})", kModel},
        {"not JSON", "kpf", kModel},
        {"not an object", "[2]", kModel},
        {"wrong type inside", R"({"Version":2,"ModelID":"0x00010001","LinkApps":"x"})", kModel},
        {"too large", std::string(kMaxStoreFileSize + 1, ' '), kModel},
    };
    for (const auto& c : refused) {
        const auto file = root / "case.kpf";
        spit(file, c.content);
        EXPECT_FALSE(importProfile(ctx, c.modelID, file.string())) << c.what;
        // Each case file is removed again so the snapshot at the end stays comparable.
        fs::remove(file);
    }
    EXPECT_FALSE(importProfile(ctx, kModel, (root / "nowhere.kpf").string()));
    // A folder path answers nothing, as do a missing file and an empty path.
    EXPECT_FALSE(importProfile(ctx, kModel, root.string())) << "a folder";
    EXPECT_FALSE(importProfile(ctx, kModel, ""));
    // Importing stores nothing.
    EXPECT_EQ(snapshot(root), before);
}

// A missing folder is not created; a read-only target keeps its contents; an empty path fails.
TEST_F(StoreTest, ExportProfileCreatesNoFolderAndKeepsAReadOnlyTarget) {
    EXPECT_FALSE(exportProfile(ctx, kModel, "", sampleProfile(), (root / "no/such/x.kpf").string()));
    EXPECT_FALSE(fs::exists(root / "no"));

    const auto target = root / "ro.kpf";
    spit(target, "keep");
    fs::permissions(target, fs::perms::owner_read);
    EXPECT_FALSE(exportProfile(ctx, kModel, "", sampleProfile(), target.string()));
    EXPECT_EQ(slurp(target), "keep");
    EXPECT_FALSE(exportProfile(ctx, kModel, "", sampleProfile(), ""));
}

// Renaming rewrites the file: Version 1 becomes 2 and ModelID "0x5" becomes kModel, while the
// stored Name is kept.
TEST_F(StoreTest, RenameProfileMovesTheFileAndRewritesIt) {
    const auto dir = devices() / kModel;
    spit(dir / "a", R"({"Version":1,"ModelID":"0x5","Name":"Old name"})");
    ASSERT_TRUE(renameProfile(ctx, kModel, "a", "b").ok());
    EXPECT_FALSE(fs::exists(dir / "a"));
    const Profile moved = decodeFile<Profile>(dir / "b");
    EXPECT_EQ(moved.Version, 2u);
    EXPECT_EQ(moved.ModelID, kModel);
    EXPECT_EQ(moved.Name, "Old name");
}

TEST_F(StoreTest, RenameProfileRefusalsChangeNothing) {
    const auto dir = devices() / kModel;
    spit(dir / "a", R"({"Version":2,"ModelID":"0x00010001"})");
    spit(dir / "b", R"({"Version":2,"ModelID":"0x00010001","Name":"B"})");
    spit(dir / "broken", R"({"Version":"two"})");
    const auto before = snapshot(root);

    // Renaming to itself counts as taken. The decode error for "broken" names the Version field,
    // and the snapshot shows no refusal changes anything.
    EXPECT_EQ(renameProfile(ctx, kModel, "a", "a").message(), "Profile taken");
    EXPECT_EQ(renameProfile(ctx, kModel, "a", "b").message(), "Profile taken");
    const Status missing = renameProfile(ctx, kModel, "nope", "c");
    EXPECT_FALSE(missing.ok());
    EXPECT_THAT(missing.message(), HasSubstr("No such file"));
    const Status broken = renameProfile(ctx, kModel, "broken", "c");
    EXPECT_FALSE(broken.ok());
    EXPECT_THAT(broken.message(), HasSubstr("Version"));
    EXPECT_EQ(snapshot(root), before);
}

// A second delete of the same profile fails with the system's "No such file" text.
TEST_F(StoreTest, DelProfileRemovesOnlyAnExistingFile) {
    spit(devices() / kModel / "a", "{}");
    spit(devices() / kModel / "b", "{}");
    ASSERT_TRUE(delProfile(ctx, kModel, "a").ok());
    EXPECT_THAT(getProfiles(ctx, kModel), ElementsAre("b"));
    const Status missing = delProfile(ctx, kModel, "a");
    EXPECT_FALSE(missing.ok());
    EXPECT_THAT(missing.message(), HasSubstr("No such file"));
}

// Files are listed whatever their contents, folders are not, and order is by bytes: "B" < "b" <
// the name whose first byte is above every ASCII byte.
TEST_F(StoreTest, GetProfilesListsFilesInByteOrder) {
    EXPECT_THAT(getProfiles(ctx, kModel), IsEmpty());
    const auto dir = devices() / kModel;
    spit(dir / "b", "{}");
    spit(dir / "\xC3\xA9t\xC3\xA9", "not even JSON");
    spit(dir / "B", "{}");
    fs::create_directories(dir / "a-folder");
    EXPECT_THAT(getProfiles(ctx, kModel), ElementsAre("B", "b", "\xC3\xA9t\xC3\xA9"));
}

// With no file every model answers "". A set creates the model's folder under devices and a 0644
// file; keys come out sorted ("0xA" before "0xB") whatever order they were set in.
TEST_F(StoreTest, SelectedProfileIsKeptPerModel) {
    const auto file = data / "accounts/0/profile.json";
    EXPECT_EQ(getSelectProfile(ctx, kModel), "");

    ASSERT_TRUE(setSelectProfile(ctx, "0xB", "two"));
    EXPECT_TRUE(fs::is_directory(devices() / "0xB"));
    EXPECT_EQ(modeOf(file), 0644u);
    ASSERT_TRUE(setSelectProfile(ctx, "0xA", "one"));
    EXPECT_EQ(slurp(file), R"({"0xA":"one","0xB":"two"})");
    EXPECT_EQ(getSelectProfile(ctx, "0xA"), "one");
    EXPECT_EQ(getSelectProfile(ctx, "0xC"), "");

    // An empty value keeps the key with "" instead of removing it.
    ASSERT_TRUE(setSelectProfile(ctx, "0xA", ""));
    EXPECT_EQ(slurp(file), R"({"0xA":"","0xB":"two"})");
}

TEST_F(StoreTest, SetSelectProfileOverADamagedFile) {
    const auto file = data / "accounts/0/profile.json";
    struct Case {
        const char* content;
        const char* after;
    };
    // Text that is not JSON, or not an object, reads as an empty map and is replaced; a non-string
    // value such as 5 becomes "", and other entries are kept and sorted.
    const std::vector<Case> cases = {
        {"not json", R"({"0xA":"one"})"},
        {"[1,2]", R"({"0xA":"one"})"},
        {R"({"0xZ":"z","0xY":5})", R"({"0xA":"one","0xY":"","0xZ":"z"})"},
    };
    for (const auto& c : cases) {
        spit(file, c.content);
        EXPECT_EQ(getSelectProfile(ctx, "0xZ"), "") << c.content;
        ASSERT_TRUE(setSelectProfile(ctx, "0xA", "one")) << c.content;
        EXPECT_EQ(slurp(file), c.after) << c.content;
    }

    // A file that cannot be read is not replaced.
    const std::string big = "{\"0xA\":\"" + std::string(kMaxStoreFileSize, 'x') + "\"}";
    spit(file, big);
    EXPECT_FALSE(setSelectProfile(ctx, "0xB", "two"));
    EXPECT_EQ(slurp(file), big);
}

}  // namespace
}  // namespace tovi::core::testing

namespace tovi::core::testing {
namespace {

TEST_F(StoreTest, ConcurrentSavesNeverShowAReaderAPartialFile) {
    // Requests run on threads of their own with no lock: the last writer wins, and a reader
    // always finds one whole profile.
    ASSERT_TRUE(saveProfile(ctx, kModel, "p", sampleProfile()));
    std::atomic<bool> stop{false};
    std::atomic<int> unreadable{0};
    std::thread reader([&] {
        while (!stop) {
            if (!readProfile(ctx, kModel, "p")) ++unreadable;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) {
                Profile p = sampleProfile();
                // Writer 0 writes names of 1000 'a', writer 1 names of 2000 'b', so their files
                // differ in size and a mixed or cut file would not decode.
                p.Name = std::string(static_cast<std::size_t>(1000 * (w + 1)), 'a' + w);
                EXPECT_TRUE(saveProfile(ctx, kModel, "p", p));
            }
        });
    }
    for (auto& t : writers) t.join();
    stop = true;
    reader.join();
    // Any read that answered nothing during the writes counts, so zero means each read saw one
    // whole file.
    EXPECT_EQ(unreadable, 0);
    EXPECT_THAT(getProfiles(ctx, kModel), ElementsAre("p")) << "no temporary file is left";
}

}  // namespace
}  // namespace tovi::core::testing

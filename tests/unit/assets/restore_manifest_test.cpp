#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/asset_store.h"
#include "assets/restore_manifest.h"
#include "shell/runtime_files.h"
#include "tests/unit/support/eventually.h"
#include "memory_store.h"
#include "temp_files.h"

namespace fs = std::filesystem;
using namespace tovi::assets;
using tovi::assets::test_files::readText;
using tovi::assets::test_files::writeText;
using tovi::assets::test_files::TempDir;
using tovi::assets::test_files::MemoryStore;

namespace {

// Sets the file's access and modification times to the given stamp's modification time.
void setModified(const fs::path& p, std::int64_t ns) {
    const struct timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The system stamps files from a clock that may advance only every few milliseconds (or
// seconds, on some file systems); a change made in the same tick as the restore could not be
// told apart, so the tests wait until a file changed now is stamped later than one changed
// after the restore.
void nextClockTick() {
    TempDir probe;
    const fs::path file = probe.path / "tick";
    writeText(file, "");
    const auto first = stampOf(file);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(tovi::test::eventually([&] {
        writeText(file, "x");
        const auto now = stampOf(file);
        return now && now->changedNs > first->changedNs && now->modifiedNs > first->modifiedNs;
    }));
}

const std::vector<std::pair<std::string, std::string>> kRestored = {
    {"resources/app/index.html", "<html>page</html>"},
    {"resources/app/res/js/app.js", "var app = 1;"},
    {"resources/app/config/logo.png", "PNG-bytes"},
};

fs::path manifestOf(const TempDir& d) { return d.path / tovi::shell::kRestoreManifest; }

void sync(const MemoryStore& s, const TempDir& d) {
    const auto st = tovi::shell::syncResources(s.ops(), d.path.string());
    ASSERT_TRUE(st.ok()) << st.message();
}

}  // namespace

TEST(RestoreManifest, EncodesAndDecodesEveryField) {
    RestoreManifest m;
    m.record("resources/app/index.html", {17, 1600000000000000000, 1700000000123456789, 42, 2049}, {17, 0xDEADBEEF});
    m.record("resources/app/a name with blanks.png", {0, -5, 7, 1, 2}, {0, 0});
    const auto back = decodeRestoreManifest(encodeRestoreManifest(m));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), m);
    EXPECT_TRUE(back->vouchesFor("resources/app/index.html", {17, 1600000000000000000, 1700000000123456789, 42, 2049},
                                 {17, 0xDEADBEEF}));
}

TEST(RestoreManifest, DamagedTextDoesNotDecode) {
    RestoreManifest m;
    m.record("resources/app/index.html", {17, 1, 2, 3, 4}, {17, 5});
    m.record("resources/app/res/js/app.js", {12, 1, 2, 6, 4}, {12, 7});
    const std::string good = encodeRestoreManifest(m);
    const std::string header = "tovi restore manifest 1\n";
    const std::string line = "17 1 2 3 4 17 5 resources/app/index.html\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other header", "tovi restore manifest 2\n" + good.substr(header.size())},
        {"cut short", good.substr(0, good.size() - 10)},
        {"no closing line", header + line},
        {"count too high", header + line + "end 2\n"},
        {"count too low", header + line + "end 0\n"},
        {"text after the end", good + "x\n"},
        {"number missing", header + "17 1 2 3 4 17 resources/app/index.html\nend 1\n"},
        {"not a number", header + "17 1 2 x 4 17 5 resources/app/index.html\nend 1\n"},
        {"no name", header + "17 1 2 3 4 17 5 \nend 1\n"},
        {"named twice", header + line + line + "end 2\n"},
        {"no line end", good.substr(0, good.size() - 1)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decodeRestoreManifest(c.text).ok()) << c.what;
    }
    EXPECT_TRUE(decodeRestoreManifest(good).ok());
}

TEST(RestoreManifest, VouchesOnlyForTheSameStampAndEntry) {
    RestoreManifest m;
    const FileStamp stamp{17, 1, 2, 3, 4};
    const AssetFingerprint entry{17, 5};
    m.record("a", stamp, entry);
    EXPECT_TRUE(m.vouchesFor("a", stamp, entry));
    EXPECT_FALSE(m.vouchesFor("b", stamp, entry));
    const FileStamp others[] = {{18, 1, 2, 3, 4}, {17, 9, 2, 3, 4}, {17, 1, 9, 3, 4}, {17, 1, 2, 9, 4}, {17, 1, 2, 3, 9}};
    for (const auto& other : others) EXPECT_FALSE(m.vouchesFor("a", other, entry));
    EXPECT_FALSE(m.vouchesFor("a", stamp, {17, 6}));
    EXPECT_FALSE(m.vouchesFor("a", stamp, {18, 5}));
    // A name that does not fit on one line is never kept.
    m.record("two\nlines", stamp, entry);
    EXPECT_FALSE(m.vouchesFor("two\nlines", stamp, entry));
}

TEST(RestoreCheck, WritesTheManifestAndLeavesUnchangedFilesAlone) {
    MemoryStore s(kRestored);
    TempDir d;
    sync(s, d);
    const auto manifest = loadRestoreManifest(manifestOf(d));
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->files().size(), kRestored.size());
    // Nothing under "resources" but the store's files.
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(d.path / "resources")) files += e.is_regular_file();
    EXPECT_EQ(files, kRestored.size());

    std::vector<std::optional<FileStamp>> before;
    for (const auto& [name, _] : kRestored) before.push_back(stampOf(d.path / name));
    const auto manifestBefore = stampOf(manifestOf(d));
    nextClockTick();
    sync(s, d);
    for (std::size_t i = 0; i < kRestored.size(); ++i) EXPECT_EQ(stampOf(d.path / kRestored[i].first), before[i]) << kRestored[i].first;
    EXPECT_EQ(stampOf(manifestOf(d)), manifestBefore) << "nothing changed, so the manifest is not rewritten";
}

// Every way a user or another program can change a restored file makes the check read it again.
TEST(RestoreCheck, AChangedFileIsRestored) {
    const fs::path index = "resources/app/index.html";
    const std::string want = kRestored[0].second;
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"same size, new modification time", [&](const fs::path& p) { writeText(p, "<html>PAGE</html>"); }},
        {"changed size", [&](const fs::path& p) { writeText(p, "<html>a longer page</html>"); }},
        {"same size, modification time set back",
         [&](const fs::path& p) {
             const auto old = stampOf(p);
             writeText(p, "<html>PAGE</html>");
             setModified(p, old->modifiedNs);
         }},
        {"replaced by another file of the same size and time",
         [&](const fs::path& p) {
             const auto old = stampOf(p);
             const fs::path other = p.string() + ".new";
             writeText(other, "<html>PAGE</html>");
             setModified(other, old->modifiedNs);
             fs::rename(other, p);
         }},
        {"removed", [&](const fs::path& p) { fs::remove(p); }},
    };
    MemoryStore s(kRestored);
    for (const auto& c : cases) {
        TempDir d;
        sync(s, d);
        nextClockTick();
        c.change(d.path / index);
        const auto st = tovi::shell::syncResources(s.ops(), d.path.string());
        ASSERT_TRUE(st.ok()) << c.what << ": " << st.message();
        EXPECT_EQ(readText(d.path / index), want) << c.what;
        // And the next start knows the restored file again.
        const auto manifest = loadRestoreManifest(manifestOf(d));
        ASSERT_TRUE(manifest.ok()) << c.what;
        const auto stamp = stampOf(d.path / index);
        ASSERT_TRUE(stamp.has_value());
        EXPECT_TRUE(manifest->vouchesFor(index.string(), *stamp, {want.size(), manifest->files().at(index.string()).entry.CRC32}))
            << c.what;
    }
}

TEST(RestoreCheck, AMissingOrDamagedManifestMeansAFullCheck) {
    const fs::path index = "resources/app/index.html";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> spoil;
    } cases[] = {
        {"missing", [](const fs::path& m) { fs::remove(m); }},
        {"empty", [](const fs::path& m) { writeText(m, ""); }},
        {"cut short", [](const fs::path& m) { writeText(m, readText(m).substr(0, 40)); }},
        {"garbage", [](const fs::path& m) { writeText(m, "\x01\x02 not a manifest\n"); }},
        {"a folder", [](const fs::path& m) {
             fs::remove(m);
             fs::create_directory(m);
         }},
    };
    MemoryStore s(kRestored);
    for (const auto& c : cases) {
        TempDir d;
        sync(s, d);
        // Content changed behind the check's back, with size and time as they were: only
        // reading the file finds it.
        const auto old = stampOf(d.path / index);
        writeText(d.path / index, "<html>PAGE</html>");
        setModified(d.path / index, old->modifiedNs);
        // The manifest still describes the file as it is now, so it alone would vouch for it.
        RestoreManifest lying = loadRestoreManifest(manifestOf(d)).value();
        lying.record(index.string(), *stampOf(d.path / index), lying.files().at(index.string()).entry);
        ASSERT_TRUE(saveRestoreManifest(manifestOf(d), lying).ok());
        c.spoil(manifestOf(d));

        const auto st = tovi::shell::syncResources(s.ops(), d.path.string());
        ASSERT_TRUE(st.ok()) << c.what << ": " << st.message();
        EXPECT_EQ(readText(d.path / index), kRestored[0].second) << c.what;
        EXPECT_TRUE(loadRestoreManifest(manifestOf(d)).ok()) << c.what << ": written anew";
    }
}

// The manifest is what spares reading: a file it records with its exact stamp is taken as it is.
TEST(RestoreCheck, AFileTheManifestRecordsIsNotReadAgain) {
    const fs::path index = "resources/app/index.html";
    MemoryStore s(kRestored);
    TempDir d;
    sync(s, d);
    writeText(d.path / index, "<html>PAGE</html>");
    RestoreManifest m = loadRestoreManifest(manifestOf(d)).value();
    m.record(index.string(), *stampOf(d.path / index), m.files().at(index.string()).entry);
    ASSERT_TRUE(saveRestoreManifest(manifestOf(d), m).ok());
    sync(s, d);
    EXPECT_EQ(readText(d.path / index), "<html>PAGE</html>");
}

// A new program whose store holds other content (even of the same size) restores it, although
// the files on disk are exactly as the old program's check left them.
TEST(RestoreCheck, AnotherStoreRestoresWhatItChanged) {
    MemoryStore before(kRestored);
    auto changed = kRestored;
    changed[1].second = "var app = 2;";
    MemoryStore after(changed);
    TempDir d;
    sync(before, d);
    const auto untouched = stampOf(d.path / kRestored[0].first);
    nextClockTick();
    sync(after, d);
    EXPECT_EQ(readText(d.path / changed[1].first), "var app = 2;");
    EXPECT_EQ(stampOf(d.path / kRestored[0].first), untouched);
}

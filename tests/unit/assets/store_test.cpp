/*
 * Tests the built-in asset store against a fixture folder whose app/ tree is served as
 * resources/app. Names may use '/' or '\' but are otherwise matched exactly, and failures echo the
 * name as given. Every stored member is one gzip member, and damaged members report the gzip
 * cause. Restores write files with the entry's times and with their folders. A restore stops at a
 * read-only file, and entries before it in listing order are already written. Fingerprints give
 * size and CRC-32 of the unpacked content.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zlib.h>

#include "assets/assets.h"
#include "temp_files.h"

namespace fs = std::filesystem;
using namespace tovi::assets;
using tovi::assets::test_files::readText;
using tovi::assets::test_files::TempDir;

namespace {

// TOVI_ASSETS_FIXTURE is set by the build. Its app/ folder corresponds to resources/app/ in the
// store, as the path rewrite in the restore test shows.
const fs::path kFixture = TOVI_ASSETS_FIXTURE;

std::string asText(const Bytes& b) { return {b.begin(), b.end()}; }

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Every regular file below `root`, relative.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Only regular files are counted, so folders the restore made don't appear. generic_string
        // gives '/' separators to match the store's names.
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).generic_string());
    }
    return sorted(out);
}

const std::vector<std::string> kFrontEnd = {
    "resources/app/config/logo.png",
    "resources/app/device/0x00710243/config.json",
    "resources/app/device/0x00710243/data/profile.json",
    "resources/app/device/modellist.json",
    "resources/app/index.html",
    "resources/app/res/js/app.js",
};

}  // namespace

TEST(AssetStore, AssetReturnsTheSourceBytesForSlashAndBackslashNames) {
    const std::string want = readText(kFixture / "app/index.html");
    // Every separator mix must resolve to the same entry, including one with '/' and '\' together.
    for (const char* name : {"resources/app/index.html", "resources\\app\\index.html", "resources/app\\index.html"}) {
        auto bytes = Asset(name);
        ASSERT_TRUE(bytes.ok()) << name << ": " << bytes.error();
        EXPECT_EQ(asText(bytes.value()), want) << name;
    }
}

TEST(AssetStore, LookupFailuresNameTheAssetAsGiven) {
    struct Case { std::string name; std::string assetError; std::string infoError; };
    // No normalising happens: a leading '/', a "./" component, a folder name or the empty name all
    // miss. The empty name leaves two spaces in the message.
    const std::vector<Case> cases = {
        {"resources\\app\\missing.html", "Asset resources\\app\\missing.html not found",
         "AssetInfo resources\\app\\missing.html not found"},
        {"resources/app", "Asset resources/app not found", "AssetInfo resources/app not found"},
        {"/resources/app/index.html", "Asset /resources/app/index.html not found",
         "AssetInfo /resources/app/index.html not found"},
        {"resources/app/./index.html", "Asset resources/app/./index.html not found",
         "AssetInfo resources/app/./index.html not found"},
        {"", "Asset  not found", "AssetInfo  not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Asset(c.name).error(), c.assetError);
        EXPECT_EQ(AssetInfo(c.name).error(), c.infoError);
    }
}

TEST(AssetStore, AssetDirWalksTheTree) {
    struct Case { std::string name; std::vector<std::string> children; };
    const std::vector<Case> ok = {
        {"", {"resources", "vendor"}},
        {"resources", {"app"}},
        {"resources\\app\\device", {"0x00710243", "modellist.json"}},
        {"resources/app/device/0x00710243", {"config.json", "data"}},
        {"vendor", {"tovi-bridge.tar"}},
    };
    for (const Case& c : ok) {
        auto names = AssetDir(c.name);
        ASSERT_TRUE(names.ok()) << c.name << ": " << names.error();
        EXPECT_EQ(sorted(names.value()), c.children) << c.name;
    }
    // Trailing, doubled or leading separators fail rather than being normalised, and so do file
    // names. The error says "Asset", not "AssetDir".
    for (const std::string name : {"resources/app/", "resources//app", "/resources", "resources/app/index.html",
                                   "resources\\app\\index.html", "nothing"}) {
        EXPECT_EQ(AssetDir(name).error(), "Asset " + name + " not found");
    }
}

TEST(AssetStore, AssetInfoCarriesTheEntryConstants) {
    auto info = AssetInfo("resources\\app\\config\\logo.png");
    ASSERT_TRUE(info.ok()) << info.error();
    struct stat st {};
    ASSERT_EQ(::stat((kFixture / "app/config/logo.png").c_str(), &st), 0);
    // The name is reported with '/' even when it was looked up with '\'.
    EXPECT_EQ(info->Name, "resources/app/config/logo.png");
    EXPECT_EQ(info->Size, st.st_size);
    // The mode is a fixed 0666, whatever the fixture file's own mode.
    EXPECT_EQ(info->Mode, 0666u);
    EXPECT_FALSE(info->IsDir);
    // ModTime is compared only to the second against the fixture file's modification time.
    EXPECT_EQ(std::chrono::system_clock::to_time_t(info->ModTime), st.st_mtim.tv_sec);
}

TEST(AssetStore, EveryMemberIsOneGzipMemberWithoutNameAndTime) {
    for (const StoredEntry& e : storedEntries()) {
        // Ten bytes is the fixed gzip header. Byte 3 is the flag byte, where 0x08 marks a stored
        // file name, and bytes 4 to 7 hold the modification time.
        ASSERT_GE(e.dataSize, 10u) << e.path;
        EXPECT_EQ(e.data[0], 0x1f) << e.path;
        EXPECT_EQ(e.data[1], 0x8b) << e.path;
        EXPECT_EQ(e.data[3] & 0x08, 0) << e.path << ": carries a file name";
        EXPECT_TRUE(std::all_of(e.data + 4, e.data + 8, [](std::uint8_t b) { return b == 0; })) << e.path;
    }
}

TEST(AssetStore, EntriesThatDoNotDecompressReportTheCause) {
    Bytes good = gzipMember(Bytes{'h', 'i'}).value();
    Bytes badCrc = good;
    // A gzip member ends with CRC-32 then the size, four bytes each. size-5 is the CRC's last
    // byte, so flipping it breaks only the checksum.
    badCrc[badCrc.size() - 5] ^= 0xff;
    // Dropping six bytes removes the size and half the CRC, so the reader runs out of input.
    Bytes truncated(good.begin(), good.end() - 6);
    const std::uint8_t notGzip[] = {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', '!'};
    const StoredEntry table[] = {
        {"a/bad\"crc", badCrc.data(), badCrc.size(), 2, 0},
        {"a/short", truncated.data(), truncated.size(), 2, 0},
        {"a/plain", notGzip, sizeof notGzip, 2, 0},
    };
    const AssetStore s(table);
    // The prefix repeats the name as given, with '\'. The quoted Read part uses the stored '/'
    // name with its quote escaped.
    EXPECT_EQ(s.asset("a\\bad\"crc").error(),
              "Asset a\\bad\"crc can't read by error: Read \"a/bad\\\"crc\": gzip: invalid checksum");
    EXPECT_EQ(s.assetInfo("a/short").error(),
              "AssetInfo a/short can't read by error: Read \"a/short\": unexpected EOF");
    EXPECT_EQ(s.asset("a/plain").error(), "Asset a/plain can't read by error: Read \"a/plain\": gzip: invalid header");
    TempDir d;
    EXPECT_FALSE(s.restoreAssets(d.path.string(), "a").ok());
    // A failed restore leaves no partly written file behind.
    EXPECT_TRUE(filesBelow(d.path).empty());
}

TEST(AssetRestore, RestoresTheFrontEndWithFoldersModesAndTimes) {
    TempDir d;
    // A file the store does not hold must survive both restores.
    std::ofstream(d.path / "AppConfig.json") << "{}";
    ASSERT_TRUE(RestoreAssets(d.path.string(), "resources").ok());

    std::vector<std::string> want = kFrontEnd;
    want.push_back("AppConfig.json");
    EXPECT_EQ(filesBelow(d.path), sorted(want));
    for (const std::string& name : kFrontEnd) {
        const fs::path file = d.path / name;
        struct stat st {};  // before reading, which moves the access time
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(readText(file), readText(kFixture / "app" / name.substr(std::string("resources/app/").size())));
        EXPECT_EQ(st.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(AssetInfo(name)->ModTime)) << name;
        // Access time is set to the modification time along with it.
        EXPECT_EQ(st.st_atim.tv_sec, st.st_mtim.tv_sec) << name;
        struct stat dir {};
        ASSERT_EQ(::stat(file.parent_path().c_str(), &dir), 0);
        // Masking out group and other write ignores the umask. For example, 0775 & ~0022 = 0755
        // passes.
        EXPECT_EQ(dir.st_mode & 0777 & ~0022u, 0755u & ~0022u) << name;
    }

    // Run again: every file is written anew, whatever it held.
    std::ofstream(d.path / "resources/app/index.html") << "changed";
    // The second run rewrites every file, whatever it held, while AppConfig.json stays "{}".
    ASSERT_TRUE(RestoreAssets(d.path.string(), "resources").ok());
    EXPECT_EQ(readText(d.path / "resources/app/index.html"), readText(kFixture / "app/index.html"));
    EXPECT_EQ(readText(d.path / "AppConfig.json"), "{}");
}

TEST(AssetRestore, AFileNameRestoresThatFileOnly) {
    TempDir d;
    // A file name restores that file alone, creating its folders, even when written with '\'.
    ASSERT_TRUE(RestoreAssets(d.path.string(), "resources\\app\\config\\logo.png").ok());
    EXPECT_EQ(filesBelow(d.path), std::vector<std::string>{"resources/app/config/logo.png"});
}

TEST(AssetRestore, TheEmptyNameRestoresTheWholeStore) {
    TempDir d;
    // The empty name also reaches vendor/, which "resources" leaves out.
    ASSERT_TRUE(RestoreAssets(d.path.string(), "").ok());
    std::vector<std::string> want = kFrontEnd;
    want.push_back("vendor/tovi-bridge.tar");
    EXPECT_EQ(filesBelow(d.path), sorted(want));
}

TEST(AssetRestore, AnUnknownNameWritesNothing) {
    TempDir d;
    EXPECT_EQ(RestoreAssets(d.path.string(), "resources/app/nothing/here.js").message(),
              "Asset resources/app/nothing/here.js not found");
    // RestoreAsset takes a single file, so a folder name fails with the same not-found text.
    EXPECT_EQ(RestoreAsset(d.path.string(), "resources/app").message(), "Asset resources/app not found");
    EXPECT_TRUE(fs::is_empty(d.path));
}

// Listing order is the tree's, so entries sorting before the obstacle are on disk and the
// ones after it are not. The one obstacle is a file made read-only: anything else in a file's
// place is replaced (restore_repair_test.cpp).
TEST(AssetRestore, AReadOnlyFileStopsTheRestoreThere) {
    // Root ignores the read-only mode, so the write would succeed and the test could not block.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes through read-only modes";
    TempDir d;
    const fs::path blocked = d.path / "resources/app/device/modellist.json";
    fs::create_directories(blocked.parent_path());
    std::ofstream(blocked) << "old";
    fs::permissions(blocked, fs::perms::owner_read);
    const tovi::Status st = RestoreAssets(d.path.string(), "resources/app");
    ASSERT_FALSE(st.ok());
    // The failure names the blocked file's full path.
    EXPECT_NE(st.message().find(blocked.string()), std::string::npos) << st.message();
    EXPECT_EQ(readText(blocked), "old");
    // In tree order config sorts before device, and within device "0x00710243" sorts before
    // "modellist.json" ('0' < 'm'). Both are written, while index.html comes after device and is
    // not.
    EXPECT_TRUE(fs::exists(d.path / "resources/app/config/logo.png"));
    EXPECT_TRUE(fs::exists(d.path / "resources/app/device/0x00710243/data/profile.json"));
    EXPECT_FALSE(fs::exists(d.path / "resources/app/index.html"));
}

TEST(AssetStore, FingerprintIsTheStoredFilesSizeAndCrcWithoutUnpacking) {
    auto bytes = Asset("resources/app/index.html");
    auto fp = AssetFingerprintOf("resources\\app\\index.html");
    ASSERT_TRUE(bytes.ok() && fp.ok()) << fp.error();
    EXPECT_EQ(fp->Size, bytes->size());
    // zlib's crc32 seeded with crc32(0, Z_NULL, 0) over the unpacked bytes must equal the stored
    // CRC, and Size is the unpacked length.
    EXPECT_EQ(fp->CRC32, ::crc32(::crc32(0L, Z_NULL, 0), bytes->data(), static_cast<uInt>(bytes->size())));
    EXPECT_EQ(AssetFingerprintOf("resources/app/missing.html").error(),
              "Asset resources/app/missing.html not found");
    // A folder has no fingerprint.
    EXPECT_FALSE(AssetFingerprintOf("resources/app").ok());
}

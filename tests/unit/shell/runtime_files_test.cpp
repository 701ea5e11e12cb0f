#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "assets/asset_store.h"
#include "assets/tar.h"
#include "platform/paths.h"
#include "shell/runtime_files.h"
#include "tests/unit/shell/shell_test_support.h"
#include "tests/unit/support/named_pipe.h"

namespace fs = std::filesystem;
using namespace tovi::shell;
using tovi::assets::AssetStore;
using tovi::assets::StoredEntry;

namespace {

using tovi::shell::test::TempDir;

std::string readText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A store of a few files built in memory, exposed as the shell's three operations.
struct MemoryStore {
    std::vector<Bytes> members;
    std::vector<std::string> paths;
    std::vector<StoredEntry> entries;
    std::unique_ptr<AssetStore> store;

    MemoryStore(const std::vector<std::pair<std::string, Bytes>>& files) {
        for (const auto& [path, data] : files) {
            paths.push_back(path);
            members.push_back(tovi::assets::gzipMember(data).value());
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            entries.push_back({paths[i], members[i].data(), members[i].size(),
                               static_cast<std::int64_t>(files[i].second.size()), 1600000000});
        }
        store = std::make_unique<AssetStore>(entries);
    }
    StoreOps ops() {
        StoreOps o;
        o.asset = [this](std::string_view n) { return store->asset(n); };
        o.assetDir = [this](std::string_view n) { return store->assetDir(n); };
        o.restoreAssets = [this](std::string_view t, std::string_view n) { return store->restoreAssets(t, n); };
        return o;
    }
};

Bytes tarOf(const std::vector<tovi::assets::TarFile>& files) { return tovi::assets::writeTar(files).value(); }

}  // namespace

TEST(RuntimeFiles, SyncRestoresOnlyWhatIsMissingOrDifferent) {
    MemoryStore s({{"resources/app/index.html", bytesOf("<html>")},
                   {"resources/app/res/app.js", bytesOf("var a;")},
                   {"resources/app/same-size.css", bytesOf("abcd")},
                   {"vendor/x.tar", bytesOf("not restored by the sync")}});
    TempDir d;
    ASSERT_TRUE(syncResources(s.ops(), d.path.string()).ok());
    EXPECT_EQ(readText(d.path / "resources/app/index.html"), "<html>");
    EXPECT_FALSE(fs::exists(d.path / "vendor"));

    // Unchanged: left alone (its time stays what we set); changed or missing: restored.
    const fs::path index = d.path / "resources/app/index.html";
    fs::last_write_time(index, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto untouched = fs::last_write_time(index);
    std::ofstream(d.path / "resources/app/same-size.css") << "abce";
    fs::remove(d.path / "resources/app/res/app.js");
    std::ofstream(d.path / "resources/app/extra.txt") << "mine";

    ASSERT_TRUE(syncResources(s.ops(), d.path.string()).ok());
    EXPECT_EQ(fs::last_write_time(index), untouched);
    EXPECT_EQ(readText(d.path / "resources/app/same-size.css"), "abcd");
    EXPECT_EQ(readText(d.path / "resources/app/res/app.js"), "var a;");
    EXPECT_EQ(readText(d.path / "resources/app/extra.txt"), "mine");
}

TEST(RuntimeFiles, UnpacksEachArchiveOnceAndFindsTheRuntime) {
    MemoryStore s({{kBridgeArchive, tarOf({{"bridge.js", bytesOf("// bridge"), 0644, 1}})},
                   {kRuntimeArchive, tarOf({{"Preferences", bytesOf("{}"), 0644, 1}})}});
    TempDir d;
    const std::string data = d.path.string();
    EXPECT_FALSE(loadBridgeScript(data, "0.58.0").ok());
    ASSERT_TRUE(unpackRuntime(s.ops(), data, "11.4.3", "0.58.0").ok());
    EXPECT_EQ(loadBridgeScript(data, "0.58.0").value(), "// bridge");

    // Already there: kept as it is.
    std::ofstream(fs::path(bridgeFolder(data, "0.58.0")) / "bridge.js") << "// edited";
    ASSERT_TRUE(unpackRuntime(s.ops(), data, "11.4.3", "0.58.0").ok());
    EXPECT_EQ(loadBridgeScript(data, "0.58.0").value(), "// edited");

    auto profile = prepareProfile(data, "11.4.3");
    ASSERT_TRUE(profile.ok()) << profile.error();
    // One for each host: machines that share a home never meet on one profile.
    EXPECT_EQ(profile.value(), browserProfileFolder(data));
    EXPECT_EQ(profile.value(), (fs::path(data) / "browsers" / tovi::platform::plainHostName()).string());
    // The defaults, with the settings the program owns.
    EXPECT_EQ(readText(fs::path(profile.value()) / "Default" / "Preferences"),
              R"({"browser":{"custom_chrome_frame":false},"download_restrictions":3,"printing":{"enabled":false}})");
}

TEST(RuntimeFiles, AnArchiveThatClimbsOutIsRefused) {
    Bytes evil = tarOf({{"bridge.js", bytesOf("x"), 0644, 1}});
    const std::string name = "../../escape.js";
    std::fill(evil.begin(), evil.begin() + 100, 0);
    std::copy(name.begin(), name.end(), evil.begin());
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : evil[i];
    std::snprintf(reinterpret_cast<char*>(evil.data() + 148), 8, "%06o", sum);
    evil[155] = ' ';
    MemoryStore s({{kBridgeArchive, evil}, {kRuntimeArchive, tarOf({})}});
    TempDir d;
    EXPECT_FALSE(unpackRuntime(s.ops(), (d.path / "data").string(), "", "").ok());
    EXPECT_FALSE(fs::exists(d.path / "escape.js"));
    EXPECT_FALSE(fs::exists(bridgeFolder((d.path / "data").string(), "")));
}

// The unpacked runtime and the browser profile's defaults are the program's own: a link, file
// or pipe where they belong is replaced, never written through or waited on, and the start
// after it works.
TEST(RuntimeFiles, WhateverStandsInTheRuntimesPlaceIsReplaced) {
    MemoryStore s({{kBridgeArchive, tarOf({{"bridge.js", bytesOf("// bridge"), 0644, 1}})},
                   {kRuntimeArchive, tarOf({{"Preferences", bytesOf("{}"), 0644, 1}})}});
    const std::string kPrefs =
        R"({"browser":{"custom_chrome_frame":false},"download_restrictions":3,"printing":{"enabled":false}})";
    const struct {
        const char* what;
        std::function<void(const fs::path& data, const fs::path& outside)> spoil;
    } cases[] = {
        {"a file in place of the vendor folder",
         [](const fs::path& d, const fs::path&) {
             fs::remove_all(d / "vendor");
             std::ofstream(d / "vendor") << "x";
         }},
        {"a file in place of the bridge's folder",
         [](const fs::path& d, const fs::path&) {
             fs::remove_all(bridgeFolder(d.string(), "0.58.0"));
             std::ofstream(bridgeFolder(d.string(), "0.58.0")) << "x";
         }},
        {"a link to a folder elsewhere in place of the bridge's folder",
         [](const fs::path& d, const fs::path& o) {
             fs::remove_all(bridgeFolder(d.string(), "0.58.0"));
             fs::create_directory_symlink(o, bridgeFolder(d.string(), "0.58.0"));
         }},
        {"a pipe in place of the bridge script",
         [](const fs::path& d, const fs::path&) {
             const fs::path script = fs::path(bridgeFolder(d.string(), "0.58.0")) / "bridge.js";
             fs::remove(script);
             tovi::test::makePipe(script);
         }},
        {"a pipe in place of the profile's defaults",
         [](const fs::path& d, const fs::path&) {
             fs::remove(fs::path(browserProfileFolder(d.string())) / "Default/Preferences");
             tovi::test::makePipe(fs::path(browserProfileFolder(d.string())) / "Default/Preferences");
         }},
        {"a link to a file elsewhere in place of the profile's defaults",
         [](const fs::path& d, const fs::path& o) {
             fs::remove(fs::path(browserProfileFolder(d.string())) / "Default/Preferences");
             fs::create_symlink(o / "victim", fs::path(browserProfileFolder(d.string())) / "Default/Preferences");
         }},
        {"a link that leads nowhere in place of the profile's defaults",
         [](const fs::path& d, const fs::path& o) {
             fs::remove(fs::path(browserProfileFolder(d.string())) / "Default/Preferences");
             fs::create_symlink(o / "nothing-here", fs::path(browserProfileFolder(d.string())) / "Default/Preferences");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const fs::path data = d.path / "data";
        const fs::path outside = d.path / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "victim") << "the user's own";
        const auto start = [&] {
            if (auto st = unpackRuntime(s.ops(), data.string(), "11.4.3", "0.58.0"); !st) return st;
            if (auto bridge = loadBridgeScript(data.string(), "0.58.0"); !bridge) return bridge.status();
            return prepareProfile(data.string(), "11.4.3").status();
        };
        ASSERT_TRUE(start().ok());
        c.spoil(data, outside);

        tovi::Status st = tovi::Status::Fail("did not return");
        EXPECT_TRUE(tovi::test::returnsWithoutWaitingOnPipesIn(data, [&] { st = start(); }));
        ASSERT_TRUE(st.ok()) << st.message();
        EXPECT_EQ(loadBridgeScript(data.string(), "0.58.0").value(), "// bridge");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(browserProfileFolder(data.string())) / "Default/Preferences")));
        EXPECT_EQ(readText(fs::path(browserProfileFolder(data.string())) / "Default/Preferences"), kPrefs);
        EXPECT_EQ(readText(outside / "victim"), "the user's own");
        EXPECT_FALSE(fs::exists(outside / "nothing-here"));
        EXPECT_FALSE(fs::exists(outside / "bridge.js"));
        EXPECT_TRUE(start().ok());
    }
}

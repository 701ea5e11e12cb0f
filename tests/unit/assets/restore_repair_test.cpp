// The restored front end and the restore manifest are the program's own files: whatever stands
// in a file's or folder's place (a link, a folder, a file, a pipe) is replaced, never written
// through or waited on, so every start restores the front end and the next one works.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/restore_manifest.h"
#include "memory_store.h"
#include "shell/runtime_files.h"
#include "temp_files.h"
#include "tests/unit/support/named_pipe.h"

namespace fs = std::filesystem;
using tovi::assets::test_files::MemoryStore;
using tovi::assets::test_files::readText;
using tovi::assets::test_files::TempDir;
using tovi::assets::test_files::writeText;

namespace {

// The language file lies two folders below app/res. This gives the spoils a deeper file and a
// folder holding only one file.
const std::vector<std::pair<std::string, std::string>> kRepaired = {
    {"resources/app/index.html", "<html>page</html>"},
    {"resources/app/res/js/app.js", "var app = 1;"},
    {"resources/app/res/lang/ovixui_tr.ovixl", "tray_menu_exit = Cikis"},
};

// The kind of each entry from root down to relative, links not followed: "d", "f", "l", "p".
std::string kindsBelow(const fs::path& root, const fs::path& relative) {
    // The walk goes one path component at a time. lstat reports a link in the last component as
    // "l" rather than following it.
    std::string kinds;
    fs::path at = root;
    for (const auto& part : relative) {
        at /= part;
        struct stat st {};
        // Walking stops at the first component that does not exist. For example, "d-" means the
        // top folder exists and the next component is missing.
        if (::lstat(at.c_str(), &st) != 0) return kinds + "-";
        // Any type other than folder, regular file or link is reported as "p", not only pipes.
        kinds += S_ISDIR(st.st_mode) ? "d" : S_ISREG(st.st_mode) ? "f" : S_ISLNK(st.st_mode) ? "l" : "p";
    }
    return kinds;
}

// Every file of the store restored as a regular file in real folders, with the store's content.
void expectRestored(const fs::path& data) {
    for (const auto& [name, text] : kRepaired) {
        const fs::path rel(name);
        // A name of n components must read as n-1 folders then a file. "resources/app/index.html"
        // must give "ddf", so a link, pipe or folder anywhere on the way fails.
        EXPECT_EQ(kindsBelow(data, rel), std::string(static_cast<std::size_t>(std::distance(rel.begin(), rel.end())) - 1, 'd') + "f")
            << name;
        EXPECT_EQ(readText(data / name), text) << name;
    }
}

struct Spoil {
    const char* what;
    std::function<void(const fs::path& data, const fs::path& outside)> make;
    // The manifest spoils belong only to the fingerprinted run, because the no-fingerprint run
    // does not check the manifest afterwards.
    bool ofTheManifest = false;  // kept only with a store that has fingerprints
};

const Spoil kSpoils[] = {
    {"a link to a file elsewhere in place of a file",
     [](const fs::path& d, const fs::path& o) {
         fs::remove(d / "resources/app/res/lang/ovixui_tr.ovixl");
         // If the restore wrote through this link, outside/victim would lose "the user's own",
         // which the test checks.
         fs::create_symlink(o / "victim", d / "resources/app/res/lang/ovixui_tr.ovixl");
     }},
    {"a link to a file holding the same content",
     [](const fs::path& d, const fs::path& o) {
         // If the link were read through, the content would match. The check must still replace
         // the link itself, not just compare what it reads.
         writeText(o / "same", "<html>page</html>");
         fs::remove(d / "resources/app/index.html");
         fs::create_symlink(o / "same", d / "resources/app/index.html");
     }},
    {"a link that leads nowhere",
     [](const fs::path& d, const fs::path& o) {
         fs::remove(d / "resources/app/index.html");
         // Writing through the dangling link would create outside/nothing-here, which the test
         // forbids.
         fs::create_symlink(o / "nothing-here", d / "resources/app/index.html");
     }},
    {"a link to a folder elsewhere in place of a folder",
     [](const fs::path& d, const fs::path& o) {
         fs::remove_all(d / "resources/app/res/js");
         // The link points at the folder holding outside/app.js. Restoring js/app.js through it
         // would overwrite that file.
         fs::create_directory_symlink(o, d / "resources/app/res/js");
     }},
    {"a link in place of the top folder",
     [](const fs::path& d, const fs::path& o) {
         // The linked-to copy holds correct content, so only the file types found by
         // expectRestored show the link was replaced.
         fs::copy(d / "resources", o / "copy", fs::copy_options::recursive);
         fs::remove_all(d / "resources");
         fs::create_directory_symlink(o / "copy", d / "resources");
     }},
    {"a folder in place of a file",
     [](const fs::path& d, const fs::path&) {
         fs::remove(d / "resources/app/index.html");
         // index.html becomes a non-empty folder, so replacing it means removing a whole tree
         // first.
         writeText(d / "resources/app/index.html/inner/file", "x");
     }},
    {"a file in place of a folder",
     [](const fs::path& d, const fs::path&) {
         fs::remove_all(d / "resources/app/res");
         // A plain file stands where res should be, which blocks both js/app.js and
         // lang/ovixui_tr.ovixl.
         writeText(d / "resources/app/res", "not a folder");
     }},
    {"a pipe in place of a file",
     [](const fs::path& d, const fs::path&) {
         fs::remove(d / "resources/app/index.html");
         // A named pipe has no reader. A restore that opened it would block, which
         // returnsWithoutWaitingOnPipesIn is there to catch.
         tovi::test::makePipe(d / "resources/app/index.html");
     }},
    {"a pipe in place of a folder",
     [](const fs::path& d, const fs::path&) {
         fs::remove_all(d / "resources/app/res/js");
         tovi::test::makePipe(d / "resources/app/res/js");
     }},
    {"a link to a file elsewhere in place of the manifest",
     [](const fs::path& d, const fs::path& o) {
         fs::remove(d / tovi::shell::kRestoreManifest);
         fs::create_symlink(o / "victim", d / tovi::shell::kRestoreManifest);
         writeText(d / "resources/app/index.html", "changed");  // so that the manifest is written
     },
     true},
    {"a pipe in place of the manifest",
     [](const fs::path& d, const fs::path&) {
         fs::remove(d / tovi::shell::kRestoreManifest);
         tovi::test::makePipe(d / tovi::shell::kRestoreManifest);
     },
     true},
    {"a folder in place of the manifest",
     [](const fs::path& d, const fs::path&) {
         fs::remove(d / tovi::shell::kRestoreManifest);
         writeText(d / tovi::shell::kRestoreManifest / "inner", "x");
     },
     true},
};

}  // namespace

TEST(RestoreRepair, WhateverStandsInAFilesPlaceIsReplacedAndNothingElsewhereIsTouched) {
    MemoryStore store(kRepaired);
    // Each spoil runs both with and without fingerprints, so the path that unpacks entries to
    // compare them is tested too.
    for (const bool fingerprints : {true, false}) {
        for (const Spoil& spoil : kSpoils) {
            if (spoil.ofTheManifest && !fingerprints) continue;
            SCOPED_TRACE(std::string(spoil.what) + (fingerprints ? "" : ", store without fingerprints"));
            TempDir d;
            const fs::path data = d.path / "data";
            const fs::path outside = d.path / "outside";
            // These outside files are what a followed link would overwrite. Their content is
            // checked after the second sync.
            writeText(outside / "victim", "the user's own");
            writeText(outside / "app.js", "the user's own");
            // The first sync lays down a correct tree and manifest for the spoil to damage.
            ASSERT_TRUE(tovi::shell::syncResources(store.ops(fingerprints), data.string()).ok());
            spoil.make(data, outside);

            // The failing start value means a call that never returns leaves st failed rather than
            // ok.
            tovi::Status st = tovi::Status::Fail("did not return");
            ASSERT_TRUE(tovi::test::returnsWithoutWaitingOnPipesIn(
                data, [&] { st = tovi::shell::syncResources(store.ops(fingerprints), data.string()); }));
            ASSERT_TRUE(st.ok()) << st.message();
            expectRestored(data);
            EXPECT_EQ(readText(outside / "victim"), "the user's own");
            EXPECT_EQ(readText(outside / "app.js"), "the user's own");
            EXPECT_FALSE(fs::exists(outside / "nothing-here"));
            EXPECT_FALSE(fs::exists(outside / "index.html"));
            if (fingerprints) {
                // "df" requires a real folder followed by a regular file, so a link, pipe or
                // folder left as the manifest fails.
                EXPECT_EQ(kindsBelow(data, tovi::shell::kRestoreManifest), "df");
                EXPECT_TRUE(tovi::assets::loadRestoreManifest(data / tovi::shell::kRestoreManifest).ok());
            }
            // And the next start finds everything in order.
            ASSERT_TRUE(tovi::shell::syncResources(store.ops(fingerprints), data.string()).ok());
            expectRestored(data);
        }
    }
}

// The store's own restore operation, called alone, replaces a link as well.
TEST(RestoreRepair, RestoringAFileReplacesALinkInItsPlace) {
    MemoryStore store(kRepaired);
    TempDir d;
    writeText(d.path / "victim", "the user's own");
    // Only the folders down to lang exist and hold the link. Every other file must be created by
    // restoreAssets itself.
    fs::create_directories(d.path / "data/resources/app/res/lang");
    fs::create_symlink(d.path / "victim", d.path / "data/resources/app/res/lang/ovixui_tr.ovixl");
    // This calls the store's restore directly, with no check or manifest around it, so the
    // replacement happens in the restore itself.
    ASSERT_TRUE(store.store->restoreAssets((d.path / "data").string(), "resources").ok());
    EXPECT_EQ(readText(d.path / "victim"), "the user's own");
    expectRestored(d.path / "data");
}

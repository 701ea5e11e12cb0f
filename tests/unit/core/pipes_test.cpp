// A named pipe where the program reads one of its files is no file: each reader refuses it at
// once, as missing or damaged, instead of waiting for someone to write into it.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "assets/restore_manifest.h"
#include "common/file_io.h"
#include "core/app_config.h"
#include "core/lang.h"
#include "core/model_data.h"
#include "core/settings.h"
#include "driver/bootv1/saved_block_store.h"
#include "temp_dir.h"
#include "tests/unit/support/named_pipe.h"

namespace tovi::core {
namespace {

namespace fs = std::filesystem;
using test::makePipe;
using test::returnsWithoutWaitingOn;
using test::TempDir;

TEST(Pipes, EveryReaderOfTheProgramsFilesRefusesAPipeAtOnce) {
    const struct {
        const char* what;
        fs::path file;  // below the data folder
        std::function<bool(const fs::path& data)> refused;
    } cases[] = {
        {"any file", "f", [](const fs::path& d) { return !readFile(d / "f").ok(); }},
        {"settings file", "AppConfig.json",
         [](const fs::path& d) {
             Settings settings;
             return !settings.loadAppConfig(d).has_value();
         }},
        {"settings file at start", "AppConfig.json",
         [](const fs::path& d) {
             AppConfig installed;
             installed.Version = "installed";
             return readStartupAppConfig(installed, getAppConfigPath(d), getDefaultAppConfigPath(d)).Version ==
                    "installed";
         }},
        {"default copy of the settings", "resources/app/config/AppConfig.json",
         [](const fs::path& d) { return loadDefaultAppConfig(getDefaultAppConfigPath(d)).Version == "1.2"; }},
        {"language file", "resources/app/res/lang/ovixui_en.ovixl",
         [](const fs::path& d) { return getMultLang(d, "en", "tray_menu_exit").empty(); }},
        {"model list", "resources/app/device/modellist.json",
         [](const fs::path& d) { return !getModelList(d).has_value(); }},
        {"restore manifest", "vendor/resources.manifest",
         [](const fs::path& d) { return !assets::loadRestoreManifest(d / "vendor/resources.manifest").ok(); }},
        {"saved block", "SavedBlock-6162.bin",  // the copy kept for the loader with serial "ab"
         [](const fs::path& d) { return !driver::SavedBlockStore(d).load("ab").ok(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir data;
        makePipe(data / c.file);
        bool refused = false;
        EXPECT_TRUE(returnsWithoutWaitingOn(data / c.file, [&] { refused = c.refused(data.path()); }));
        EXPECT_TRUE(refused);
    }
}

}  // namespace
}  // namespace tovi::core

// Arbitrary bytes as the settings file "AppConfig.json" and as its default copy, read the way a
// start reads them (readStartupAppConfig) and the way the ready step loads them. Nothing may
// crash or throw; a record that loads saves whole and reads back unchanged, at the next start
// and at the next load.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/app_config.h"
#include "core/settings.h"
#include "tests/unit/core/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tovi::core;


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tovi::test::TempDir folder;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path settingsFile = getAppConfigPath(folder.path());
    const fs::path defaultCopy = getDefaultAppConfigPath(folder.path());
    AppConfig installed;
    installed.AppName = "installed";

    // The file missing: the default copy, over the declared defaults.
    tovi::test::writeText(defaultCopy, text);
    std::error_code ec;
    fs::remove(settingsFile, ec);
    (void)readStartupAppConfig(installed, settingsFile, defaultCopy);

    // The file present: what it holds, or the installed default copy.
    tovi::test::writeText(settingsFile, text);
    (void)readStartupAppConfig(installed, settingsFile, defaultCopy);

    Settings settings;
    if (auto loaded = settings.loadAppConfig(folder.path())) {
        if (!settings.saveAppConfig(folder.path(), *loaded)) std::abort();
        if (readStartupAppConfig(installed, settingsFile, defaultCopy) != *loaded) std::abort();
        const auto again = settings.loadAppConfig(folder.path());
        if (!again || *again != *loaded) std::abort();
        if (!settings.current() || *settings.current() != *loaded) std::abort();
    }
    return 0;
}

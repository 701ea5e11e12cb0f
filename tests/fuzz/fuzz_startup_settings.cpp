// Arbitrary bytes as the settings file "AppConfig.json" and as its default copy, read the way a
// start reads them (readStartupAppConfig) and the way the ready step loads them. Nothing may
// crash or throw; a record that loads saves whole and reads back unchanged, at the next start
// and at the next load.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app_config.h"
#include "core/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace tovi::core;

struct DataFolder {
    fs::path root;
    DataFolder() {
        std::string tmpl = (fs::temp_directory_path() / "tovi-fuzz-settings-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root = tmpl;
        fs::create_directories(getDefaultAppConfigPath(root).parent_path());
    }
    ~DataFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void put(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static DataFolder folder;
    const fs::path settingsFile = getAppConfigPath(folder.root);
    const fs::path defaultCopy = getDefaultAppConfigPath(folder.root);
    AppConfig installed;
    installed.AppName = "installed";

    // The file missing: the default copy, over the declared defaults.
    put(defaultCopy, data, size);
    std::error_code ec;
    fs::remove(settingsFile, ec);
    (void)readStartupAppConfig(installed, settingsFile, defaultCopy);

    // The file present: what it holds, or the installed default copy.
    put(settingsFile, data, size);
    (void)readStartupAppConfig(installed, settingsFile, defaultCopy);

    Settings settings;
    if (auto loaded = settings.loadAppConfig(folder.root)) {
        if (!settings.saveAppConfig(folder.root, *loaded)) std::abort();
        if (readStartupAppConfig(installed, settingsFile, defaultCopy) != *loaded) std::abort();
        const auto again = settings.loadAppConfig(folder.root);
        if (!again || *again != *loaded) std::abort();
        if (!settings.current() || *settings.current() != *loaded) std::abort();
    }
    return 0;
}

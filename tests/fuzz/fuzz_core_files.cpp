// Arbitrary bytes as the core's own input files: the settings file, the model list, a model's
// configuration, key map and default profile, and a language file. Every reader must answer a
// value or none, never crash or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app_config.h"
#include "core/lang.h"
#include "core/model_data.h"

namespace fs = std::filesystem;
using namespace tovi::core;

namespace {

const fs::path& dataFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz_core_files.XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        fs::create_directories(fs::path(pattern) / "resources/app/device/0x00710243/data");
        fs::create_directories(fs::path(pattern) / "resources/app/res/lang");
        return fs::path(pattern);
    }();
    return folder;
}

void put(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& d = dataFolder();
    const std::string model = "0x00710243";

    put(getAppConfigPath(d), data, size);
    (void)loadDefaultAppConfig(getAppConfigPath(d));

    put(getModelListPath(d), data, size);
    (void)getModelList(d);
    put(getModelConfigPath(d, model), data, size);
    (void)getModelConfig(d, model);
    put(getModelKeyMapPath(d, model), data, size);
    (void)getModelKeyMap(d, model);
    put(getModelProfilePath(d, model), data, size);
    (void)getModelProfile(d, model);

    put(getOVIXMultLangFile(d, "en"), data, size);
    (void)getOVIXMultLang(d, "en", "message_title");
    return 0;
}

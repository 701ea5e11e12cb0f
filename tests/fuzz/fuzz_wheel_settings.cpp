// Arbitrary bytes as the wheel-settings file "mouse-wheel.json", read and written through the
// system mouse settings (over GSettings' keyfile backend in a folder of the run). Nothing may
// crash or throw; a value written reads back as written, and writing one value keeps the other
// whenever it read before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/mouse_settings.h"
#include "tests/unit/core/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tovi::platform::SystemMouseSettings;

struct World {
    tovi::test::TempDir root;
    std::optional<SystemMouseSettings> settings;
    fs::path wheelStore;

    World() {
        // GSettings reads its backend once, at its first use in the process.
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", (root / "desktop").c_str(), 1);
        auto opened = SystemMouseSettings::open({{"XDG_CONFIG_HOME", root.path().string()}});
        if (!opened) {
            std::fprintf(stderr, "fuzz_wheel_settings: %s\n", opened.error().c_str());
            std::abort();
        }
        settings.emplace(std::move(opened).value());
        wheelStore = root / "tovi" / "mouse-wheel.json";
        fs::create_directories(wheelStore.parent_path());
    }
    ~World() { settings.reset(); }
};

World* world = nullptr;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static World w;
    world = &w;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SystemMouseSettings& s = *world->settings;
    tovi::test::writeText(world->wheelStore, {reinterpret_cast<const char*>(data), size});

    const auto chars = s.wheelScrollChars();
    (void)s.wheelScrollLines();
    check(s.setWheelScrollLines(-1).ok());
    check(s.wheelScrollLines().ok() && s.wheelScrollLines().value() == -1);
    if (chars) check(s.wheelScrollChars().ok() && s.wheelScrollChars().value() == chars.value());
    check(s.setWheelScrollChars(7).ok());
    check(s.wheelScrollChars().ok() && s.wheelScrollChars().value() == 7);
    check(s.wheelScrollLines().ok() && s.wheelScrollLines().value() == -1);
    return 0;
}

#include "platform/linux/key_file.h"

#include "common/file_io.h"

namespace tovi::platform::xdg {

namespace {
// Far more than any desktop entry or theme index holds.
constexpr std::size_t kMaxKeyFile = 1 << 20;
}  // namespace

bool loadKeyFile(GKeyFile* into, const std::filesystem::path& path) {
    const auto text = readFile(path, kMaxKeyFile);
    if (!text) return false;
    return g_key_file_load_from_data(into, text->data(), text->size(), G_KEY_FILE_NONE, nullptr) == TRUE;
}

}  // namespace tovi::platform::xdg

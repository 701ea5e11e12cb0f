// Arbitrary text as the restore manifest a start finds in the data folder: decode, and what
// decodes must encode back to the same text. Nothing may crash or read out of bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assets/restore_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = tovi::assets::decodeRestoreManifest(text);
    if (!manifest) return 0;
    const std::string again = tovi::assets::encodeRestoreManifest(manifest.value());
    const auto back = tovi::assets::decodeRestoreManifest(again);
    if (!back || !(back.value() == manifest.value())) std::abort();
    return 0;
}

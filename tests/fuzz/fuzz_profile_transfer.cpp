// Arbitrary bytes through the profile and macro transfers of the store: as a file the user picks
// for an import, and as the record a page hands to an export (decoded as the page's payload is).
// Nothing may crash or throw; whatever is exported imports back as the same record (with the
// format version, model and name the export writes), and an import that succeeds exports and
// imports back unchanged.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/macros.h"
#include "core/profiles.h"
#include "tests/unit/core/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tovi::core::StoreContext;
using tovi::driver::Macrofile;
using tovi::driver::Profile;

constexpr const char* kModel = "0x00710243";

struct Folder {
    tovi::test::TempDir root;
    StoreContext ctx{root / "data", "en"};
};

template <class T>
bool same(const T& a, const T& b) {
    return tovi::json::encode(a) == tovi::json::encode(b);
}

// The export writes the record, which then imports as it was with the export's stamp.
void exportProfileBack(const Folder& f, Profile p) {
    const std::string out = (f.root / "exported.kpf").string();
    if (!tovi::core::exportProfile(f.ctx, kModel, "n", p, out)) std::abort();
    const auto back = tovi::core::importProfile(f.ctx, kModel, out);
    p.Version = tovi::core::kProfileVersion;
    p.ModelID = kModel;
    if (!back || !same(*back, p)) std::abort();
}

void exportMacroBack(const Folder& f, Macrofile m) {
    const std::string out = (f.root / "exported.kmf").string();
    if (!tovi::core::exportMacro(f.ctx, "m", m, out)) std::abort();
    const auto back = tovi::core::importMacro(f.ctx, out);
    m.Version = tovi::core::kMacroVersion;
    m.Name = "m";
    if (!back || !same(*back, m)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // A file the user picked.
    const fs::path picked = folder.root / "picked";
    tovi::test::writeText(picked, text);
    if (auto p = tovi::core::importProfile(folder.ctx, kModel, picked.string())) exportProfileBack(folder, *p);
    if (auto m = tovi::core::importMacro(folder.ctx, picked.string())) exportMacroBack(folder, *m);

    // A record the page sent for an export.
    Profile p;
    if (tovi::json::decode(text, p).ok()) exportProfileBack(folder, std::move(p));
    Macrofile m;
    if (tovi::json::decode(text, m).ok()) exportMacroBack(folder, std::move(m));
    return 0;
}

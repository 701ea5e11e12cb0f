// Arbitrary bytes as the content of a stored profile, a stored macro, "profile.json" and the
// files a user picks for an import, read through the store's own readers, and as the name of a
// file found in a category. Nothing may crash, throw or read out of bounds; an import answers
// only what its checks allow, whatever a reader answers writes out and reads back unchanged,
// and every name a listing shows takes every request.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/file_io.h"
#include "common/json.h"
#include "core/macros.h"
#include "core/profiles.h"
#include "core/storage_files.h"
#include "core/storage_paths.h"

namespace {

namespace fs = std::filesystem;
using tovi::core::StoreContext;

constexpr const char* kModel = "0x00010001";

// One data folder for the whole run, removed when the fuzzer exits normally.
struct DataFolder {
    fs::path root;
    StoreContext ctx;
    fs::path profile, macro, selected;

    DataFolder() {
        std::string tmpl = (fs::temp_directory_path() / "tovi-fuzz-storage-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root = tmpl;
        ctx = StoreContext{root, "en"};
        profile = tovi::core::getProfilePath(ctx, kModel, "profile.kpf").value();
        macro = tovi::core::getMacroPath(ctx, "C", "m").value();
        selected = tovi::core::getProfileConfigPath(root);
        fs::create_directories(profile.parent_path());
        fs::create_directories(macro.parent_path());
    }
    ~DataFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void put(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) std::abort();
}

template <class T>
void mustRoundTrip(const T& record) {
    const std::string once = tovi::json::encode(record);
    auto again = tovi::core::decodeRecordFile<T>(once);
    if (!again || tovi::json::encode(*again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static DataFolder folder;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    put(folder.profile, text);
    put(folder.macro, text);
    put(folder.selected, text);

    if (auto p = tovi::core::readProfile(folder.ctx, kModel, "profile.kpf")) mustRoundTrip(*p);
    if (auto p = tovi::core::importProfile(folder.ctx, kModel, folder.profile.string())) {
        if (p->Version != tovi::core::kProfileVersion || p->ModelID != kModel) std::abort();
        mustRoundTrip(*p);
    }
    if (auto m = tovi::core::readMacro(folder.ctx, "C", "m")) mustRoundTrip(*m);
    if (auto m = tovi::core::importMacro(folder.ctx, folder.macro.string())) {
        if (m->Version != tovi::core::kMacroVersion) std::abort();
        mustRoundTrip(*m);
    }

    // Filling macro steps from whatever the macro file holds never fails.
    tovi::driver::Profile bound;
    auto key = tovi::driver::KeyDefine{};
    key.Value = "0x8000";
    key.Macro = std::make_shared<tovi::driver::MacroDefine>();
    key.Macro->Category = "C";
    key.Macro->Name = "m";
    bound.KeySet.emplace();
    bound.KeySet->push_back(std::vector<tovi::driver::KeyDefine>{key});
    (void)tovi::core::processProfileMacros(folder.ctx, bound);

    (void)tovi::core::getSelectProfile(folder.ctx, kModel);
    const auto kept = tovi::core::decodeSelectedProfilesLenient(text);
    mustRoundTrip(kept);

    // The bytes as a name on disk (where the file system takes them as one): listed only when a
    // page can send it back, and then removable.
    const fs::path found = folder.root / "accounts" / "0" / "macros" / "N";
    fs::create_directories(found);
    const std::string name(text.substr(0, tovi::kMaxNameBytes));
    if (!name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == std::string::npos) {
        put(found / name, "{}");
        for (const std::string& listed : tovi::core::getMacros(folder.ctx, "N")) {
            if (!tovi::core::checkStoreName(folder.ctx, listed).ok()) std::abort();
            if (!tovi::core::delMacro(folder.ctx, "N", listed).ok()) std::abort();
        }
    }
    std::error_code ec;
    fs::remove_all(found, ec);
    return 0;
}

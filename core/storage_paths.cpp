#include "core/storage_paths.h"

#include "common/file_io.h"
#include "common/json.h"
#include "common/temporary_file.h"
#include "core/lang.h"

namespace tovi::core {
namespace {

// The refusal of a name that is too long, in the current language; the English text stands in
// for a front end of an earlier version, whose language files lack the key.
constexpr std::string_view kNameTooLongKey = "name_too_long";
constexpr std::string_view kNameTooLongText = "invalid name: longer than the file system takes (255 bytes as UTF-8)";
static_assert(kMaxNameBytes == 255, "the texts name the limit");

std::filesystem::path accountFolder(const std::filesystem::path& dataFolder) {
    return dataFolder / "accounts" / "0";
}

// Shows a refused name readably: control characters and bytes that are not UTF-8 as \xNN.
std::string quoteName(const std::string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    const bool utf8 = json::isValidUtf8(name);
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || (!utf8 && u >= 0x80)) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

bool isStoreName(std::string_view name) {
    return name.size() <= kMaxNameBytes && isPlainPathComponent(name) && json::isValidUtf8(name) &&
           !isTemporaryName(name);
}

Status checkStoreName(const StoreContext& ctx, const std::string& name) {
    if (isStoreName(name)) return Status::Ok();
    if (name.empty()) return Status::Fail("invalid name: the name is empty");
    if (auto st = checkNameLength(ctx, name); !st.ok()) return st;
    if (!isPlainPathComponent(name)) {
        return Status::Fail("invalid name " + quoteName(name) +
                            ": a name cannot be \".\" or \"..\" or hold \"/\", \"\\\" or control characters");
    }
    if (!json::isValidUtf8(name)) return Status::Fail("invalid name " + quoteName(name) + ": not UTF-8 text");
    return Status::Fail("invalid name " + quoteName(name) + ": names of that shape are the program's temporary files");
}

Status checkNameLength(const StoreContext& ctx, std::string_view name) {
    if (name.size() <= kMaxNameBytes) return Status::Ok();
    // Not quoted: the page shows the text in a notice, which a name this long would overrun.
    std::string text = getMultLang(ctx.dataFolder, ctx.language, kNameTooLongKey);
    return Status::Fail(text.empty() ? std::string(kNameTooLongText) : std::move(text));
}

Result<std::filesystem::path> getProfileDir(const StoreContext& ctx, const std::string& modelID) {
    if (auto st = checkStoreName(ctx, modelID); !st.ok()) return Error{st.message()};
    return accountFolder(ctx.dataFolder) / "devices" / modelID;
}

Result<std::filesystem::path> getProfilePath(const StoreContext& ctx, const std::string& modelID,
                                             const std::string& name) {
    auto dir = getProfileDir(ctx, modelID);
    if (!dir) return dir;
    if (auto st = checkStoreName(ctx, name); !st.ok()) return Error{st.message()};
    return *dir / name;
}

std::filesystem::path getProfileConfigPath(const std::filesystem::path& dataFolder) {
    return accountFolder(dataFolder) / "profile.json";
}

std::filesystem::path getMacroDir(const std::filesystem::path& dataFolder) {
    return accountFolder(dataFolder) / "macros";
}

Result<std::filesystem::path> getMacroCategoryDir(const StoreContext& ctx, const std::string& category) {
    if (auto st = checkStoreName(ctx, category); !st.ok()) return Error{st.message()};
    return getMacroDir(ctx.dataFolder) / category;
}

Result<std::filesystem::path> getMacroPath(const StoreContext& ctx, const std::string& category,
                                           const std::string& name) {
    auto dir = getMacroCategoryDir(ctx, category);
    if (!dir) return dir;
    if (auto st = checkStoreName(ctx, name); !st.ok()) return Error{st.message()};
    return *dir / name;
}

}  // namespace tovi::core

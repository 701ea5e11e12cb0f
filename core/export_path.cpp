#include "core/export_path.h"

#include <system_error>

namespace tovi::core {

ExportTarget exportTarget(const std::string& chosen, std::string_view extension) {
    std::filesystem::path path(chosen);
    if (chosen.empty() || path.filename().has_extension() || !path.has_filename()) return {path, false};
    path += ".";
    path += extension;
    // A link at that name counts, wherever it points; a name that cannot be looked at is left
    // to the write, which reports its own error.
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(path, ec).type();
    const bool taken = type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
    return {path, taken, ExistingFile::Keep};
}

}  // namespace tovi::core
